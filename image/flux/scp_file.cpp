// SuperCard Pro flux files.
#include "image/flux/scp_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "image/flux/cell_recovery.h"
#include "image/io/byte_reader.h"

namespace {

constexpr std::size_t kHeaderBytes = 0x10;
constexpr std::size_t kTableEntries = 168;  // tracks 0-167: 84 cylinders, 2 heads
// The table ends at byte 688 (16 + 4 × 168); `readTable` never reads past it and `checkFooter`
// looks for no footer in a file shorter than 688 + 48 bytes.
constexpr std::size_t kTableEnd = kHeaderBytes + 4 * kTableEntries;
constexpr std::size_t kTrackHeaderBytes = 4;  // "TRK" and the track number
constexpr std::size_t kRevolutionBytes = 12;  // index time, count, offset
constexpr std::size_t kFooterBytes = 48;

// Flag bits.
constexpr uint8_t kIndexCued = 0x01;
constexpr uint8_t kReadWrite = 0x10;  // an image meant for writing: no checksum
constexpr uint8_t kFooter = 0x20;

// Heads byte: 0 both sides, 1 side 0 only, 2 side 1 only.
constexpr uint8_t kHighestHeads = 2;
// One tick is 25 ns × (resolution + 1).
constexpr double kBaseTickNs = 25.0;

// A flux entry of 0 adds 65,536 ticks to the next one.
constexpr uint32_t kOverflow = 0x10000;

// The checksum is summed through a buffer of this size, so the memory it takes does not grow with
// the file.
constexpr std::size_t kChecksumChunk = 64 * 1024;

// The text takes two characters for the prefix, eight digits and a NUL, 11 bytes in all, so it is
// never cut short.
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The cell a PC disk type stands for (360K and 720K double density, 1.2M and
// 1.44M high density), a hint for a track too short to show its own; 0 for
// any other type.
double cellOfDiskType(uint8_t type) {
    switch (type) {
        case 0x30:
        case 0x31:
            return kDoubleDensityCellNs;
        case 0x32:
        case 0x33:
            return kHighDensityCellNs;
        default:
            return 0;
    }
}

// Takes the number of a table entry, where two entries share a cylinder: 5 gives "track 5
// (cylinder 2 head 1)".
std::string entryPlace(unsigned number) {
    return "track " + std::to_string(number) + " (cylinder " + std::to_string(number / 2) +
           " head " + std::to_string(number % 2) + ")";
}

}  // namespace

// The size is tested first, so a start shorter than three bytes is answered with false and never
// indexed.
bool ScpFile::recognises(std::span<const uint8_t> start) {
    return start.size() >= 3 && start[0] == 'S' && start[1] == 'C' && start[2] == 'P';
}

// Checks the header, the checksum, the track table and the footer in that order and stops at the
// first failure. It also sets the revolution count, tick length, index flag and cell hint that
// `checkTrack` and `readTrack` work from, so it has to succeed before either is called. No flux is
// decoded here.
bool ScpFile::open(const ByteSource& source, const ScpOptions& options, std::string& error) {
    // Emptied first because `readTable` only appends: a second `open` would otherwise add to the
    // earlier file's tracks.
    tracks_.clear();
    if (source.size() > kMaxScpFileBytes) {
        error = "larger than " + std::to_string(kMaxScpFileBytes >> 20) +
                " MiB, more than any disk's flux";
        return false;
    }
    std::array<uint8_t, kHeaderBytes> header{};
    if (!source.read(0, header)) {
        error = "the file ends inside the 16-byte header";
        return false;
    }
    revolutions_ = header[5];
    flags_ = header[8];
    heads_ = header[10];
    indexCued_ = (flags_ & kIndexCued) != 0;
    // The sum is done in int, so a resolution byte of 255 gives 256 and does not wrap to 0.
    // Resolution 0 gives 25 ns and 3 gives 100 ns.
    tickNs_ = kBaseTickNs * (header[11] + 1);
    hintCellNs_ = cellOfDiskType(header[3]);
    if (revolutions_ == 0 || revolutions_ > flux_limits::kMaxRevolutions) {
        error = "at byte 5: " + std::to_string(revolutions_) +
                " revolutions per track; ksconv reads 1 to " +
                std::to_string(flux_limits::kMaxRevolutions);
        return false;
    }
    // A width byte of 0 is accepted as meaning the same as 16; `readTrack` takes two bytes an
    // entry in either case.
    if (header[9] != 0 && header[9] != 16) {
        error = "at byte 9: flux entries of " + std::to_string(header[9]) +
                " bits; only 16-bit entries exist";
        return false;
    }
    if (heads_ > kHighestHeads) {
        error = "at byte 10: heads value " + std::to_string(heads_) + " (0, 1 or 2)";
        return false;
    }
    const uint32_t stored = ByteReader::u32leAt(header, 12);
    // A stored 0 alone does not excuse the file: without the read/write flag it is compared like
    // any other sum. With the flag, a stored sum that is not 0 is still checked.
    const bool noChecksum = stored == 0 && (flags_ & kReadWrite) != 0;
    // `checkSum` comes last in the condition because it reads the whole file; the two cheap tests
    // spare that pass when its result would not count.
    if (!options.ignoreChecksum && !noChecksum && !checkSum(source, stored, error)) {
        return false;
    }
    // The table needs `heads_`, set above, to tell how the tracks are numbered.
    return readTable(source, error) && checkFooter(source, error);
}

// Adds the bytes as unsigned 32-bit values, so a sum past 0xFFFFFFFF wraps around and is compared
// modulo 2^32.
bool ScpFile::checkSum(const ByteSource& source, std::uint32_t stored, std::string& error) const {
    // The sum of every byte after the header.
    std::vector<uint8_t> chunk(kChecksumChunk);
    uint32_t sum = 0;
    for (std::uint64_t offset = kHeaderBytes; offset < source.size(); offset += chunk.size()) {
        // The last piece is usually shorter than the buffer; only `length` bytes are read and
        // summed, so leftovers of the piece before do not count.
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), source.size() - offset));
        if (!source.read(offset, std::span(chunk).first(length))) {
            error = "the file cannot be read at byte " + std::to_string(offset);
            return false;
        }
        for (std::size_t i = 0; i < length; ++i) {
            sum += chunk[i];
        }
    }
    if (sum != stored) {
        error = "at byte 12: the checksum " + hex32(stored) +
                " does not match the file's contents (" + hex32(sum) +
                "); the file is damaged (--ignore-checksum reads it anyway)";
        return false;
    }
    return true;
}

// Finds how many entries the table really has, checks each offset used and then gives each track
// its cylinder and head. An offset of 0 marks an entry without a track.
bool ScpFile::readTable(const ByteSource& source, std::string& error) {
    // The table runs to the first track header: some writers make it shorter
    // than 168 entries.
    const std::size_t available =
        static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kTableEnd));
    // Room for one entry is the least accepted, so `table` below is never empty.
    if (available < kHeaderBytes + 4) {
        error = "the file ends inside the track table";
        return false;
    }
    std::vector<uint8_t> table(available - kHeaderBytes);
    if (!source.read(kHeaderBytes, table)) {
        error = "the track table cannot be read";
        return false;
    }
    // Rounds down: one to three bytes left over at the end of a short file are not taken for an
    // entry.
    std::size_t entries = table.size() / 4;
    uint32_t lowest = UINT32_MAX;
    for (std::size_t i = 0; i < entries; ++i) {
        const uint32_t offset = ByteReader::u32leAt(table, 4 * i);
        if (offset != 0) {
            lowest = std::min(lowest, offset);
        }
    }
    if (lowest == UINT32_MAX) {
        error = "the track table lists no track";
        return false;
    }
    // With the first track at byte 20 or later, the division below leaves at least one entry, and
    // the subtraction cannot wrap.
    if (lowest < kHeaderBytes + 4) {
        error = "at byte " + std::to_string(kHeaderBytes) +
                ": the track table points into the file header (offset " + std::to_string(lowest) +
                ")";
        return false;
    }
    // What lies from the lowest offset on is track data, not table. A first track at byte 688
    // leaves all 168 entries, (688 - 16) / 4; one at byte 336 leaves 80.
    entries = std::min<std::size_t>(entries, (lowest - kHeaderBytes) / 4);

    bool even = false;
    bool odd = false;
    std::vector<std::pair<unsigned, uint32_t>> listed;
    for (std::size_t i = 0; i < entries; ++i) {
        const uint32_t offset = ByteReader::u32leAt(table, 4 * i);
        if (offset == 0) {
            continue;
        }
        // The first test guards the second: with an offset past the end, the unsigned subtraction
        // would wrap to a huge number and pass.
        if (offset >= source.size() || kTrackHeaderBytes > source.size() - offset) {
            error = "at byte " + std::to_string(kHeaderBytes + 4 * i) + ": " +
                    entryPlace(static_cast<unsigned>(i)) + " starts at offset " +
                    std::to_string(offset) + ", past the end of the file (" +
                    std::to_string(source.size()) + " bytes)";
            return false;
        }
        (i % 2 ? odd : even) = true;
        // Collected first and numbered afterwards, since whether the entries are consecutive is
        // known only once all of them have been seen.
        listed.push_back({static_cast<unsigned>(i), offset});
    }
    // Older writers put the tracks of a one-sided image in consecutive
    // entries; the heads byte says one side and both kinds of entry are used.
    const bool consecutive = heads_ != 0 && even && odd;
    for (const auto& [number, offset] : listed) {
        Entry entry;
        // The table's own number is kept beside the cylinder and head, because `readRevolutions`
        // compares it with the number in the track header.
        entry.number = number;
        entry.offset = offset;
        // Entry 5 of a consecutive image with a heads byte of 2 is cylinder 5 head 1; in any other
        // image it is cylinder 2 head 1.
        entry.cylinder = consecutive ? number : number / 2;
        entry.head = consecutive ? (heads_ == 2 ? 1u : 0u) : number % 2;
        if (entry.cylinder > flux_limits::kMaxCylinder) {
            continue;  // beyond any drive's reach: not part of a diskette
        }
        tracks_.push_back(entry);
    }
    return true;
}

// Only checks that the strings lie where they should; none of their text is kept. A file without
// the flag or without the signature passes, as the footer is optional.
bool ScpFile::checkFooter(const ByteSource& source, std::string& error) const {
    // Read only when the flags announce it and the file ends with "FPCS".
    if ((flags_ & kFooter) == 0 || source.size() < kTableEnd + kFooterBytes) {
        return true;
    }
    std::array<uint8_t, kFooterBytes> footer{};
    const std::uint64_t footerAt = source.size() - kFooterBytes;
    if (!source.read(footerAt, footer)) {
        error = "the footer cannot be read";
        return false;
    }
    if (footer[44] != 'F' || footer[45] != 'P' || footer[46] != 'C' || footer[47] != 'S') {
        return true;
    }
    // Six strings (drive maker, model, serial, creator, application,
    // comments), each a 16-bit length, the text and a NUL, before the footer.
    for (std::size_t i = 0; i < 6; ++i) {
        const uint32_t offset = ByteReader::u32leAt(footer, 4 * i);
        // An offset of 0 means the string was not given.
        if (offset == 0) {
            continue;
        }
        std::array<uint8_t, 2> length{};
        const std::string place = "at byte " + std::to_string(footerAt + 4 * i) +
                                  ": footer string " + std::to_string(i + 1);
        // The comparisons run left to right, so `footerAt - offset` is taken only when it cannot
        // wrap, and the length is read only when both its bytes lie before the footer.
        if (offset > footerAt || 2 > footerAt - offset || !source.read(offset, length)) {
            error = place + " starts at byte " + std::to_string(offset) + ", outside the file";
            return false;
        }
        // The 3 is the two length bytes and the NUL: a text of 5 characters takes 8 bytes, which
        // must all fit before the footer.
        if (ByteReader::u16leAt(length, 0) + 3u > footerAt - offset) {
            error = place + " at byte " + std::to_string(offset) + " runs into the footer";
            return false;
        }
    }
    return true;
}

// Checks one track's header and lists where each revolution's flux lies, without reading the flux.
// `checkTrack` and `readTrack` both go through it, so they refuse the same headers. It can succeed
// with an empty list, when every revolution is empty.
bool ScpFile::readRevolutions(const ByteSource& source, const Entry& entry,
                              std::vector<Revolution>& revolutions, std::string& error) const {
    revolutions.clear();
    const std::string place =
        entryPlace(entry.number) + ", track header at byte " + std::to_string(entry.offset) + ": ";
    // The header's length follows from the file-wide revolution count: 5 revolutions make 4 + 12 ×
    // 5 = 64 bytes.
    std::vector<uint8_t> header(kTrackHeaderBytes + kRevolutionBytes * revolutions_);
    if (!source.read(entry.offset, header)) {
        error = place + "the file ends inside the track header";
        return false;
    }
    if (header[0] != 'T' || header[1] != 'R' || header[2] != 'K') {
        error = place + "no \"TRK\" signature";
        return false;
    }
    // A mismatch means the table entry leads to some other track's data.
    if (header[3] != entry.number) {
        error = place + "the header says track " + std::to_string(header[3]);
        return false;
    }
    std::size_t intervals = 0;
    for (unsigned r = 0; r < revolutions_; ++r) {
        const std::size_t at = kTrackHeaderBytes + kRevolutionBytes * r;
        const uint32_t indexTime = ByteReader::u32leAt(header, at);
        const uint32_t count = ByteReader::u32leAt(header, at + 4);
        const uint32_t offset = ByteReader::u32leAt(header, at + 8);
        if (count == 0 || indexTime == 0) {
            continue;  // an empty revolution some writers leave
        }
        Revolution revolution;
        revolution.place = place + "revolution " + std::to_string(r + 1) + ": ";
        // Entries may each be an overflow that makes no interval, but no
        // track holds more entries than the intervals allowed.
        if (count > flux_limits::kMaxIntervals - intervals) {
            error = revolution.place + "more than " + std::to_string(flux_limits::kMaxIntervals) +
                    " flux entries in one track";
            return false;
        }
        // The test above keeps this sum within the limit, so the subtraction there cannot wrap on
        // the next revolution.
        intervals += count;
        // Offsets count from the track header, not from the start of the file. The sum is made in
        // 64 bits, as two 32-bit offsets could wrap to a place inside the file.
        revolution.start = std::uint64_t{entry.offset} + offset;
        revolution.count = count;
        const std::uint64_t bytes = std::uint64_t{count} * 2;
        if (revolution.start > source.size() || bytes > source.size() - revolution.start) {
            error = revolution.place + std::to_string(count) + " entries at byte " +
                    std::to_string(revolution.start) + " run past the end of the file (" +
                    std::to_string(source.size()) + " bytes)";
            return false;
        }
        revolutions.push_back(std::move(revolution));
    }
    return true;
}

// Covers the header and the extent of each revolution only. The entries themselves are not read,
// so an interval longer than a second is found by `readTrack` alone.
bool ScpFile::checkTrack(const ByteSource& source, const Entry& entry, std::string& error) const {
    std::vector<Revolution> revolutions;
    return readRevolutions(source, entry, revolutions, error);
}

// Joins the revolutions into one run of intervals, with `indexes` holding the interval counts at
// which index pulses fall. On false, `track` may be partly filled.
bool ScpFile::readTrack(const ByteSource& source, const Entry& entry, FluxTrack& track,
                        std::string& error) const {
    // Starts from a fresh track, so intervals and indexes from an earlier read are not carried
    // over.
    track = FluxTrack{};
    track.cylinder = entry.cylinder;
    track.head = entry.head;
    track.tickNs = tickNs_;
    track.hintCellNs = hintCellNs_;
    std::vector<Revolution> revolutions;
    if (!readRevolutions(source, entry, revolutions, error)) {
        return false;
    }
    std::size_t total = 0;
    for (const Revolution& revolution : revolutions) {
        total += revolution.count;
    }
    // An upper bound: overflow entries are counted in `total` but add no interval.
    track.intervals.reserve(total);
    std::vector<uint8_t> raw;
    // The limit in ticks; at 25 ns a tick, one second is 40,000,000.
    const double longest = flux_limits::kMaxIntervalNs / tickNs_;
    for (const Revolution& revolution : revolutions) {
        raw.resize(std::size_t{revolution.count} * 2);
        if (!source.read(revolution.start, raw)) {
            error = revolution.place + "the flux cannot be read";
            return false;
        }
        // In an index-cued image the first revolution starts at a pulse; otherwise its start is no
        // index and only the later boundaries are marked. Two revolutions of 50,000 intervals give
        // 0, 50,000 and 100,000 when cued, and 50,000 and 100,000 when not, the last from the end
        // of the method.
        if (indexCued_ || !track.intervals.empty()) {
            track.indexes.push_back(track.intervals.size());
        }
        uint64_t value = 0;
        for (std::size_t i = 0; i < revolution.count; ++i) {
            // Flux entries are big-endian, unlike the little-endian numbers in the headers.
            const uint32_t entryValue = (uint32_t{raw[2 * i]} << 8) | raw[2 * i + 1];
            // The entries 0 and 100 make one interval of 65,636 ticks, and each further 0 before
            // the 100 adds another 65,536.
            value += entryValue == 0 ? kOverflow : entryValue;
            // Tested on overflow entries too, so a long run of zeros is stopped early and `value`
            // fits 32 bits when it is stored below.
            if (static_cast<double>(value) > longest) {
                error = revolution.place + "at byte " + std::to_string(revolution.start + 2 * i) +
                        ": an interval longer than a second";
                return false;
            }
            if (entryValue != 0) {
                track.intervals.push_back(static_cast<uint32_t>(value));
                value = 0;
            }
        }
    }
    // Marks the end of the last revolution, which no following revolution would mark.
    if (!track.intervals.empty()) {
        track.indexes.push_back(track.intervals.size());
    }
    return true;
}
