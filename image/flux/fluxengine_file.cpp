// FluxEngine's protobuf .flux files.
#include "image/flux/fluxengine_file.h"

#include <array>

#include "image/io/protobuf_wire.h"

namespace {

using Field = ProtobufFields::Field;
using Wire = ProtobufFields::Wire;

// The file's fields, and its track's.
constexpr std::uint32_t kMagicField = 1;
constexpr std::uint32_t kVersionField = 2;
constexpr std::uint32_t kTrackField = 3;
constexpr std::uint32_t kTrackCylinderField = 1;
constexpr std::uint32_t kTrackHeadField = 2;
constexpr std::uint32_t kTrackFluxField = 3;

// "Flux", the first field of every file.
constexpr std::uint64_t kMagic = 0x466c7578;
// Version 1 keeps a track's reads in one field, 0x00 between them; version 2
// gives each read a field.
constexpr std::uint64_t kJoinedVersion = 1;
constexpr std::uint64_t kLatestVersion = 2;

// The magic field: its tag, then the number as a varint.
constexpr std::array<uint8_t, FluxEngineFile::kStartBytes> kMagicBytes = {0x08, 0xf8, 0xea,
                                                                          0xb1, 0xb3, 0x04};

std::string at(std::uint64_t offset) {
    return "at byte " + std::to_string(offset) + ": ";
}

}  // namespace

// Wants the magic number as the very first field, while open() accepts it anywhere among the
// file's fields. A start shorter than six bytes is refused before any comparison.
bool FluxEngineFile::recognises(std::span<const uint8_t> start) {
    return start.size() >= kMagicBytes.size() &&
           std::equal(kMagicBytes.begin(), kMagicBytes.end(), start.begin());
}

bool FluxEngineFile::open(const ByteSource& source, std::string& error) {
    // A failed open keeps the entries found up to that point, so tracks() is to be used only after
    // a true result.
    tracks_.clear();
    if (source.size() > flux_limits::kMaxFileBytes) {
        error = "larger than " + std::to_string(flux_limits::kMaxFileBytes >> 20) +
                " MiB, more than any disk's flux";
        return false;
    }
    ProtobufFields fields(source, 0, source.size());
    Field field;
    // Without a version field the file counts as version 1, so its reads are split at 0x00.
    std::uint64_t version = kJoinedVersion;  // when the file does not say
    bool magic = false;
    while (fields.next(field, error)) {
        if (field.number == kMagicField) {
            // Each magic field is checked as it comes, so a wrong one fails the file even after a
            // right one.
            magic = field.wire == Wire::Varint && field.value == kMagic;
            if (!magic) {
                error = at(field.offset) + "the magic number is not FluxEngine's";
                return false;
            }
        } else if (field.number == kVersionField && field.wire == Wire::Varint) {
            // The last version field wins, and its value is judged only after the loop. One of
            // another wire type is passed over and leaves the value as it was.
            version = field.value;
        } else if (field.number == kTrackField) {
            if (field.wire != Wire::Bytes) {
                error = at(field.offset) + "a track that is not a message";
                return false;
            }
            // Only the places of the flux bytes are noted here, none are decoded, so it does not
            // matter whether the version comes before or after the tracks.
            if (!readEntry(source, field.start, field.length, error)) {
                return false;
            }
        }
    }
    // next() returns false both at the end of the message and on a failure, and the text in
    // `error` is all that tells them apart. The same test follows the loop in readEntry().
    if (!error.empty()) {
        return false;
    }
    if (!magic) {
        error = "no FluxEngine magic number";
        return false;
    }
    if (version != kJoinedVersion && version != kLatestVersion) {
        error = "a version " + std::to_string(version) +
                " FluxEngine file; ksconv reads versions 1 and 2";
        return false;
    }
    // Chosen once for the whole file and used by each readTrack().
    code_ = version == kJoinedVersion ? FluxEngineCode::SixBitJoined : FluxEngineCode::SixBit;
    if (tracks_.empty()) {
        error = "the file holds no track";
        return false;
    }
    return true;
}

bool FluxEngineFile::readEntry(const ByteSource& source, std::uint64_t start, std::uint64_t length,
                               std::string& error) {
    if (tracks_.size() >= flux_limits::kMaxTracks) {
        error = at(start) + "more than " + std::to_string(flux_limits::kMaxTracks) + " tracks";
        return false;
    }
    Entry entry;
    entry.offset = start;
    // A number that the message leaves out counts as 0, so a track with neither field is cylinder
    // 0, head 0. Both stay at 64 bits until the range check, so that a huge value cannot wrap into
    // a valid one.
    std::uint64_t cylinder = 0;
    std::uint64_t head = 0;
    // Covers the track's message alone, where 1, 2 and 3 mean cylinder, head and flux and not the
    // file's own fields.
    ProtobufFields fields(source, start, length);
    Field field;
    while (fields.next(field, error)) {
        if (field.number == kTrackCylinderField && field.wire == Wire::Varint) {
            cylinder = field.value;
        } else if (field.number == kTrackHeadField && field.wire == Wire::Varint) {
            head = field.value;
        } else if (field.number == kTrackFluxField) {
            if (field.wire != Wire::Bytes) {
                error = at(field.offset) + "flux that is not bytes";
                return false;
            }
            if (entry.reads.size() >= flux_limits::kMaxRevolutions) {
                error = at(field.offset) + "more than " +
                        std::to_string(flux_limits::kMaxRevolutions) + " reads of one track";
                return false;
            }
            // readTrack() sizes its buffer from this length, so the check keeps that buffer to 16
            // MiB.
            if (field.length > flux_limits::kMaxReadBytes) {
                error = at(field.offset) + "a read of " + std::to_string(field.length) +
                        " bytes, more than any track's flux";
                return false;
            }
            // A track message without flux adds nothing here but is still listed; readTrack() then
            // succeeds with no intervals and no index pulses.
            entry.reads.push_back({field.start, field.length});
        }
    }
    if (!error.empty()) {
        return false;
    }
    // Ints are stored as 64-bit varints: a negative number is huge here.
    if (cylinder > flux_limits::kMaxCylinder || head > 1) {
        // A stored -1 arrives as 18446744073709551615 and fails the test above; the signed cast
        // makes the message say -1 again.
        error = at(start) + "a track at cylinder " +
                std::to_string(static_cast<int64_t>(cylinder)) + " head " +
                std::to_string(static_cast<int64_t>(head)) +
                ", beyond any drive's reach (cylinders 0 to " +
                std::to_string(flux_limits::kMaxCylinder) + ", heads 0 and 1)";
        return false;
    }
    entry.cylinder = static_cast<unsigned>(cylinder);
    entry.head = static_cast<unsigned>(head);
    tracks_.push_back(std::move(entry));
    return true;
}

// Needs the source that open() was given, because an entry holds only positions in it. On failure
// the track may already hold the reads before the bad one.
bool FluxEngineFile::readTrack(const ByteSource& source, const Entry& entry, FluxTrack& track,
                               std::string& error) const {
    track = FluxTrack{};
    track.cylinder = entry.cylinder;
    track.head = entry.head;
    track.tickNs = kFluxEngineTickNs;
    // One buffer serves all the reads, resized to each in turn because its size tells
    // source.read() how much to fetch.
    std::vector<uint8_t> bytes;
    for (const Read& read : entry.reads) {
        bytes.resize(static_cast<std::size_t>(read.length));
        if (!source.read(read.start, bytes)) {
            error = at(read.start) + "the flux cannot be read";
            return false;
        }
        // Appends to what earlier reads left, so the interval limit covers the whole track. Two
        // reads of 50,000 intervals with no index marks inside give pulses at 0, 50,000 and
        // 100,000: the one that ends the first read also starts the second.
        if (!appendFluxEngineRead(bytes, code_, track, error)) {
            error = "cylinder " + std::to_string(entry.cylinder) + " head " +
                    std::to_string(entry.head) + ", read at byte " + std::to_string(read.start) +
                    ": " + error;
            return false;
        }
    }
    return true;
}
