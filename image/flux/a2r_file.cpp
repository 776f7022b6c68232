// Applesauce .a2r flux files.
#include "image/flux/a2r_file.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "image/io/byte_reader.h"

namespace {

// Reads a flux image in two stages, so that the flux itself is loaded a track at a time. open
// checks the signature, lists the chunks, takes the disk type from INFO and then walks the flux
// chunks, whose parser depends on the version. add files each kept capture under its cylinder and
// head, storing where its bytes lie. readTrack later loads those bytes and turns them into
// intervals, using the tick that open settled. A successful open therefore has to come before
// readTrack, with the same source and an entry of the file opened last.
constexpr std::size_t kChunkHeaderBytes = 8;  // name, size
// More chunks than this is no capture: a file has four or five.
constexpr std::size_t kMaxChunks = 1000;
// INFO: its version, the creator's name (32 bytes), then the disk type.
constexpr std::size_t kInfoDiskType = 33;
// Disk types: 1 is a 5.25" disk stepped in quarter tracks, one side, whose
// captures are placed by quarter track; the others (3.5" and 5.25" of two
// sides, 8") are placed by track × 2 + side.
constexpr unsigned kQuarterTrackDisk = 1;
constexpr unsigned kHighestDiskType[] = {0, 0, 2, 6};  // by version

// A version 2 capture: location, type, size of its flux, loop point.
constexpr std::size_t kStreamCaptureBytes = 10;
constexpr uint8_t kStreamEnd = 0xff;
// Version 3's RWCP chunk: its version, the tick in picoseconds, reserved.
constexpr std::size_t kRwcpHeaderBytes = 16;
constexpr uint8_t kRwcpCapture = 'C';
constexpr uint8_t kRwcpEnd = 'X';
// A capture's type, version 3's header: mark, type, location, pulses.
constexpr std::size_t kRwcpCaptureBytes = 5;
constexpr uint8_t kTiming = 1;
// These captures have their header and length checked like the others but are then stepped over,
// and do not reach add.
constexpr uint8_t kBits = 2;
constexpr uint8_t kExtendedTiming = 3;
// The tick a version 2 file counts in, and the range of version 3's.
constexpr double kVersion2TickNs = 125;
// The range keeps the tick between 1 and 1,000 ns, so readTrack does not divide by zero.
constexpr std::uint32_t kFinestTickPs = 1000;
constexpr std::uint32_t kCoarsestTickPs = 1'000'000;
// A flux byte of 255 carries into the next.
constexpr uint8_t kCarry = 255;

std::string at(std::uint64_t offset) {
    return "at byte " + std::to_string(offset) + ": ";
}

std::string chunkName(std::span<const uint8_t> name) {
    std::string text;
    for (const uint8_t c : name) {
        text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return text;
}

}  // namespace

bool A2rFile::recognises(std::span<const uint8_t> start) {
    return start.size() >= kStartBytes && start[0] == 'A' && start[1] == '2' && start[2] == 'R' &&
           (start[3] == '2' || start[3] == '3') && start[4] == 0xff && start[5] == 0x0a &&
           start[6] == 0x0d && start[7] == 0x0a;
}

// Clearing first lets one object open several files in turn. After a failure tracks_ may hold the
// captures filed before the fault, so the tracks count only when this returns true.
bool A2rFile::open(const ByteSource& source, std::string& error) {
    tracks_.clear();
    captures_ = 0;
    if (source.size() > flux_limits::kMaxFileBytes) {
        error = "larger than " + std::to_string(flux_limits::kMaxFileBytes >> 20) +
                " MiB, more than any disk's flux";
        return false;
    }
    std::array<uint8_t, kStartBytes> start{};
    if (!source.read(0, start) || !recognises(start)) {
        error = "no A2R signature";
        return false;
    }
    version_ = start[3] == '2' ? 2 : 3;
    // readCaptures replaces this with the tick of a version 3 file; setting it here also drops the
    // tick of a file opened before.
    tickNs_ = kVersion2TickNs;
    struct Chunk {
        std::string name;
        std::uint64_t start = 0;
        std::uint32_t size = 0;
    };
    std::vector<Chunk> chunks;
    std::uint64_t offset = kStartBytes;
    // Each chunk is checked before offset moves over it, so the unsigned subtraction does not
    // wrap. Fewer than eight bytes left at the end are ignored.
    while (source.size() - offset >= kChunkHeaderBytes) {
        std::array<uint8_t, kChunkHeaderBytes> header{};
        if (!source.read(offset, header)) {
            error = at(offset) + "the file cannot be read";
            return false;
        }
        Chunk chunk{chunkName(std::span(header).first(4)), offset + kChunkHeaderBytes,
                    ByteReader::u32leAt(header, 4)};
        // Compared with what is left rather than by adding: in a file of 100 bytes, a header at 80
        // puts the start at 88 and leaves room for at most 12.
        if (chunk.size > source.size() - chunk.start) {
            error = at(offset) + "the " + chunk.name + " chunk says it holds " +
                    std::to_string(chunk.size) + " bytes, past the end of the file (" +
                    std::to_string(source.size()) + " bytes)";
            return false;
        }
        if (chunks.size() >= kMaxChunks) {
            error = at(offset) + "more than " + std::to_string(kMaxChunks) + " chunks";
            return false;
        }
        chunks.push_back(chunk);
        offset = chunk.start + chunk.size;
    }
    // INFO is found before any capture is read, wherever it stands in the file, because add needs
    // the disk type. The first INFO counts.
    const auto info = std::find_if(chunks.begin(), chunks.end(),
                                   [](const Chunk& chunk) { return chunk.name == "INFO"; });
    if (info == chunks.end()) {
        error = "no INFO chunk, which says how the captures are placed";
        return false;
    }
    if (!readInfo(source, info->start, info->size, error)) {
        return false;
    }
    const std::string flux = version_ == 2 ? "STRM" : "RWCP";
    // Several flux chunks add to the same tracks. Chunks of other names, including the other
    // version's flux chunk, are passed over.
    for (const Chunk& chunk : chunks) {
        if (chunk.name == flux &&
            !(version_ == 2 ? readStream(source, chunk.start, chunk.size, error)
                            : readCaptures(source, chunk.start, chunk.size, error))) {
            return false;
        }
    }
    // Also reached when there were captures but none was kept: bits only, places between tracks,
    // or cylinders out of range.
    if (tracks_.empty()) {
        error = "no " + flux + " chunk with a timing capture of a track";
        return false;
    }
    // Left until the end, since add appends tracks in the order it meets them. Captures within a
    // track keep their file order.
    std::sort(tracks_.begin(), tracks_.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.cylinder, a.head) < std::tie(b.cylinder, b.head);
    });
    return true;
}

bool A2rFile::readInfo(const ByteSource& source, std::uint64_t start, std::uint32_t size,
                       std::string& error) {
    std::array<uint8_t, kInfoDiskType + 1> info{};
    if (size < info.size() || !source.read(start, info)) {
        error = at(start) + "the INFO chunk is too short to name the disk type";
        return false;
    }
    diskType_ = info[kInfoDiskType];
    // Zero is refused as well as a type above the version's highest, so type 3 passes in version 3
    // but not in version 2.
    if (diskType_ == 0 || diskType_ > kHighestDiskType[version_]) {
        error = at(start + kInfoDiskType) + "disk type " + std::to_string(diskType_) +
                ", which version " + std::to_string(version_) + " files do not have (1 to " +
                std::to_string(kHighestDiskType[version_]) + ")";
        return false;
    }
    return true;
}

// False means a limit was broken; a capture that is merely unwanted is dropped with true, so the
// walk goes on.
bool A2rFile::add(unsigned location, Capture capture, std::uint64_t offset, std::string& error) {
    // Dropped captures count too, as the increment comes before the placing.
    if (captures_ >= flux_limits::kMaxTracks * flux_limits::kMaxRevolutions) {
        error = at(offset) + "more than " +
                std::to_string(flux_limits::kMaxTracks * flux_limits::kMaxRevolutions) +
                " captures";
        return false;
    }
    ++captures_;
    unsigned cylinder = location >> 1;
    unsigned head = location & 1;
    if (diskType_ == kQuarterTrackDisk) {
        // Location 16 is cylinder 4 on such a disk, while 17 to 19 lie between it and cylinder 5.
        // On the other types, location 9 is cylinder 4, head 1.
        if (location % 4 != 0) {
            return true;  // between two tracks
        }
        cylinder = location / 4;
        head = 0;
    }
    if (cylinder > flux_limits::kMaxCylinder) {
        return true;  // beyond any drive's reach: not part of a diskette
    }
    auto entry = std::find_if(tracks_.begin(), tracks_.end(), [&](const Entry& e) {
        return e.cylinder == cylinder && e.head == head;
    });
    if (entry == tracks_.end()) {
        // push_back may move the vector's storage, so the iterator is taken anew afterwards.
        tracks_.push_back(Entry{cylinder, head, {}});
        entry = tracks_.end() - 1;
    }
    if (entry->captures.size() >= flux_limits::kMaxRevolutions) {
        error = at(offset) + "more than " + std::to_string(flux_limits::kMaxRevolutions) +
                " captures of cylinder " + std::to_string(cylinder) + " head " +
                std::to_string(head);
        return false;
    }
    entry->captures.push_back(std::move(capture));
    return true;
}

// Version 2: captures one after another, a location of 255 after the last.
bool A2rFile::readStream(const ByteSource& source, std::uint64_t start, std::uint32_t size,
                         std::string& error) {
    const std::uint64_t end = start + size;
    std::uint64_t offset = start;
    while (offset < end) {
        std::array<uint8_t, kStreamCaptureBytes> header{};
        // One byte is read first because the end mark stands alone: it may be the chunk's last
        // byte, where a whole header would not fit.
        if (!source.read(offset, std::span(header).first(1))) {
            error = at(offset) + "the file cannot be read";
            return false;
        }
        if (header[0] == kStreamEnd) {
            return true;
        }
        if (end - offset < kStreamCaptureBytes || !source.read(offset, header)) {
            error = at(offset) + "the STRM chunk ends inside a capture's header";
            return false;
        }
        Capture capture;
        capture.start = offset + kStreamCaptureBytes;
        capture.length = ByteReader::u32leAt(header, 2);
        const std::uint32_t loop = ByteReader::u32leAt(header, 6);
        if (capture.length > end - capture.start) {
            error = at(offset) + "a capture says it holds " + std::to_string(capture.length) +
                    " bytes, past the end of the STRM chunk";
            return false;
        }
        if (capture.length > flux_limits::kMaxReadBytes) {
            error = at(offset) + "a capture of " + std::to_string(capture.length) +
                    " bytes, more than any track's flux";
            return false;
        }
        const uint8_t type = header[1];
        if (type != kTiming && type != kBits && type != kExtendedTiming) {
            error = at(offset + 1) + "capture type " + std::to_string(type) +
                    " (1 timing, 2 bits, 3 extended timing)";
            return false;
        }
        // The capture starts at an index pulse; the loop point is the next.
        if (loop != 0) {
            capture.indexTicks.push_back(loop);
        }
        // Worked out before the capture is moved away, and used for bits captures as well, so the
        // walk lands on the next header either way.
        const std::uint64_t next = capture.start + capture.length;
        if (type != kBits && !add(header[0], std::move(capture), offset, error)) {
            return false;
        }
        offset = next;
    }
    // Leaving the loop means the mark was missing, even if each capture was whole; an empty chunk
    // fails here too.
    error = at(end) + "the STRM chunk ends without its end mark";
    return false;
}

// Version 3: the tick, then captures each marked 'C', an 'X' after the last.
bool A2rFile::readCaptures(const ByteSource& source, std::uint64_t start, std::uint32_t size,
                           std::string& error) {
    std::array<uint8_t, kRwcpHeaderBytes> header{};
    if (size < header.size() || !source.read(start, header)) {
        error = at(start) + "the RWCP chunk ends inside its header";
        return false;
    }
    const std::uint32_t tickPs = ByteReader::u32leAt(header, 1);
    if (tickPs < kFinestTickPs || tickPs > kCoarsestTickPs) {
        error = at(start + 1) + "a tick of " + std::to_string(tickPs) +
                " picoseconds; ksconv reads 1,000 to 1,000,000";
        return false;
    }
    const double tickNs = tickPs / 1000.0;
    // The object keeps one tick for the whole file, so a new one would change the meaning of
    // captures already filed. The exact comparison works because equal picosecond counts give
    // equal doubles.
    if (captures_ != 0 && tickNs != tickNs_) {
        error = at(start + 1) + "a tick of " + std::to_string(tickPs) +
                " picoseconds where an earlier chunk has another";
        return false;
    }
    tickNs_ = tickNs;
    const std::uint64_t end = start + size;
    std::uint64_t offset = start + kRwcpHeaderBytes;
    while (offset < end) {
        std::array<uint8_t, kRwcpCaptureBytes> head{};
        if (!source.read(offset, std::span(head).first(1))) {
            error = at(offset) + "the file cannot be read";
            return false;
        }
        if (head[0] == kRwcpEnd) {
            return true;
        }
        if (head[0] != kRwcpCapture) {
            error = at(offset) + "neither a capture ('C') nor the end ('X')";
            return false;
        }
        if (end - offset < kRwcpCaptureBytes || !source.read(offset, head)) {
            error = at(offset) + "the RWCP chunk ends inside a capture's header";
            return false;
        }
        const uint8_t type = head[1];
        const unsigned location = ByteReader::u16leAt(head, 2);
        // One byte, so at most 255 pulses and 1,024 bytes in the buffer below. With 3 pulses it is
        // 16 bytes, and the size of the flux sits at 12.
        const std::size_t pulses = head[4];
        // The pulses' places, then the size of the flux.
        std::vector<uint8_t> more(4 * pulses + 4);
        const std::uint64_t moreAt = offset + kRwcpCaptureBytes;
        if (more.size() > end - moreAt || !source.read(moreAt, more)) {
            error = at(offset) + "the RWCP chunk ends inside a capture's index list";
            return false;
        }
        Capture capture;
        for (std::size_t i = 0; i < pulses; ++i) {
            const std::uint32_t tick = ByteReader::u32leAt(more, 4 * i);
            // readTrack goes through the pulses once, forward, and would place one that is out of
            // order too late. Equal ticks pass.
            if (!capture.indexTicks.empty() && tick < capture.indexTicks.back()) {
                error = at(moreAt + 4 * i) + "the index pulses are not in order";
                return false;
            }
            capture.indexTicks.push_back(tick);
        }
        capture.start = moreAt + more.size();
        capture.length = ByteReader::u32leAt(more, 4 * pulses);
        if (capture.length > end - capture.start) {
            error = at(offset) + "a capture says it holds " + std::to_string(capture.length) +
                    " bytes, past the end of the RWCP chunk";
            return false;
        }
        if (capture.length > flux_limits::kMaxReadBytes) {
            error = at(offset) + "a capture of " + std::to_string(capture.length) +
                    " bytes, more than any track's flux";
            return false;
        }
        if (type != kTiming && type != kBits && type != kExtendedTiming) {
            error = at(offset + 1) + "capture type " + std::to_string(type) +
                    " (1 timing, 2 bits, 3 extended timing)";
            return false;
        }
        const std::uint64_t next = capture.start + capture.length;
        if (type != kBits && !add(location, std::move(capture), offset, error)) {
            return false;
        }
        offset = next;
    }
    error = at(end) + "the RWCP chunk ends without its end mark";
    return false;
}

bool A2rFile::readTrack(const ByteSource& source, const Entry& entry, FluxTrack& track,
                        std::string& error) const {
    track = FluxTrack{};
    track.cylinder = entry.cylinder;
    track.head = entry.head;
    track.tickNs = tickNs_;
    // Counted in ticks, as the flux bytes are. A second is at most 1,000,000,000 of the finest
    // ticks, so an interval within it fits the 32-bit cast below.
    const auto longest = static_cast<std::uint64_t>(flux_limits::kMaxIntervalNs / tickNs_);
    std::vector<uint8_t> bytes;
    for (const Capture& capture : entry.captures) {
        // The length was limited when the file was opened, which bounds this allocation.
        bytes.resize(capture.length);
        if (!source.read(capture.start, bytes)) {
            error = at(capture.start) + "the flux cannot be read";
            return false;
        }
        // A byte or so an interval.
        track.intervals.reserve(
            std::min(flux_limits::kMaxIntervals, track.intervals.size() + bytes.size()));
        // Each capture is opened and closed with a pulse, so the seam between two joined captures
        // is an index position.
        addIndexPulse(track);
        std::uint64_t time = 0;
        std::uint64_t pending = 0;
        std::size_t pulse = 0;
        // One pass beyond the last byte adds no time but settles what is left: bytes ending in 255
        // still give their last interval there.
        for (std::size_t i = 0; i <= bytes.size(); ++i) {
            if (i < bytes.size()) {
                pending += bytes[i];
                // Tested on each byte, so a long run of 255s is stopped as soon as it passes the
                // limit.
                if (pending > longest) {
                    error = at(capture.start + i) + "an interval longer than a second";
                    return false;
                }
                // Bytes 100, 255, 10 give intervals of 100 and 265 ticks, while 255, 0 gives
                // exactly 255.
                if (bytes[i] == kCarry) {
                    continue;
                }
            }
            // A pulse counts before the interval during which it fell.
            time += pending;
            // With intervals of 100 and 265 ticks, a pulse at 50 comes before the first and one at
            // 100 before the second. A pulse at or after the capture's full time is not added
            // here; the closing pulse stands for it.
            while (pulse < capture.indexTicks.size() && capture.indexTicks[pulse] < time) {
                addIndexPulse(track);
                ++pulse;
            }
            if (pending == 0) {
                continue;  // the end, or a transition at the same moment
            }
            if (track.intervals.size() >= flux_limits::kMaxIntervals) {
                error = at(capture.start + i) + "more than " +
                        std::to_string(flux_limits::kMaxIntervals) +
                        " flux transitions in one track";
                return false;
            }
            track.intervals.push_back(static_cast<uint32_t>(pending));
            // Only the interval starts again; time runs on, as pulse places are counted from the
            // start of the capture.
            pending = 0;
        }
        addIndexPulse(track);
    }
    return true;
}
