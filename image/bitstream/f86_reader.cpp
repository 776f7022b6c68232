// 86Box floppy images ("86BF", version 2).
#include "image/bitstream/f86_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/bitstream/track_extents.h"
#include "image/fault_place.h"
#include "image/io/byte_reader.h"
#include "image/mfm/mfm_track_decoder.h"

namespace {

// Turns an 86F file into decoded MFM tracks. read() checks the header and takes the disk flags,
// then has readRecord() measure each track in the table before a single cell is decoded, so a bad
// record refuses the whole file. It then compares neighbouring thin tracks to learn whether the
// disk is stored doubled, and passes each track it keeps through turnCells() to the MFM decoder.
// The disk flags shape each step: the table's size, the length of a record and the byte order of
// its cells.
constexpr char kSignature[] = "86BF";
constexpr std::size_t kHeaderBytes = 8;
constexpr uint8_t kMajorVersion = 2;
constexpr std::size_t kThinTracks = 256;

// Disk flags.
constexpr uint16_t kSurfaceData = 0x0001;
constexpr uint16_t kHoleMask = 0x0006;
constexpr unsigned kHoleShift = 1;
constexpr uint16_t kTwoSides = 0x0008;
constexpr uint16_t kRpmChangeMask = 0x0060;
constexpr unsigned kRpmChangeShift = 5;
constexpr uint16_t kExtraCells = 0x0080;
constexpr uint16_t kZoned = 0x0100;
constexpr uint16_t kSwapBytes = 0x0800;
constexpr uint16_t kSpeedUp = 0x1000;

// Track flags.
constexpr uint16_t kRateMask = 0x0007;
constexpr uint16_t kRpmMask = 0x00E0;
constexpr unsigned kRpmShift = 5;

// Words stored per track for each hole (DD, HD, ED, ED 2M), by RPM change:
// none, then 1, 1.5 and 2 % slowdown, then the same as speed-up.
constexpr unsigned kBaseWords[4] = {12500, 12500, 25000, 50000};
// Parts per thousand of the nominal length: a slower turn holds more cells. At 1 % slowdown,
// 12,500 words become 12,625, or 202,000 cells.
constexpr unsigned kSlowPerMille[4] = {1000, 1010, 1015, 1020};
constexpr unsigned kFastPerMille[4] = {1000, 990, 985, 980};

// What holds for the whole disk and is needed to measure any of its records.
struct Geometry {
    uint16_t diskFlags = 0;
    // True when a record's cell count word is the complete count; otherwise that word is a signed
    // correction to a count worked out from the flags.
    bool totalCount = false;
};

// Data rate in kbit/s for MFM, from a track's flags; 0 when unknown.
unsigned rateOf(uint16_t trackFlags) {
    switch (trackFlags & kRateMask) {
        case 0:
            return 500;
        case 1:
            return 300;
        case 2:
            return 250;
        case 3:
            return 1000;
        case 5:
            return 2000;
        default:
            return 0;
    }
}

// Where one track lies in the file. The offsets count from the start of the file, and the cells
// are not copied until turnCells().
struct TrackRecord {
    std::size_t begin = 0;
    std::size_t end = 0;  // past the cells and any surface data
    // Six bytes past begin, after the flags and the index position, or ten when a cell count word
    // stands between them.
    std::size_t cellsAt = 0;
    // The cells of one revolution, which can be fewer than the stored bytes have room for.
    std::size_t cells = 0;
    uint32_t indexCell = 0;
};

// Reads the record's fields in file order, works out how many bytes are stored and how many cells
// make a turn, and checks that those bytes are in the file. On failure why holds the reason
// without the track's name, which read() puts in front.
bool readRecord(std::span<const uint8_t> file, std::size_t offset, const Geometry& geometry,
                TrackRecord& record, std::string& why) {
    ByteReader reader(file, 0);
    uint16_t flags = 0;
    if (!reader.seek(offset) || !reader.u16le(flags)) {
        why = "its record at offset " + std::to_string(offset) + " lies past the end of the file";
        return false;
    }
    int32_t extra = 0;
    if ((geometry.diskFlags & kExtraCells) != 0) {
        uint32_t word = 0;
        if (!reader.u32le(word)) {
            why = "its cell count " + bytesShort(4, reader.remaining());
            return false;
        }
        // The word is signed, since a track may be shorter than nominal as well as longer.
        extra = static_cast<int32_t>(word);
    }
    if (!reader.u32le(record.indexCell)) {
        why = "its index position " + bytesShort(4, reader.remaining());
        return false;
    }
    std::size_t storedBytes = 0;
    if (geometry.totalCount) {
        if (extra < 0 || static_cast<std::size_t>(extra) > kMaxTrackCells) {
            why = "a total of " + std::to_string(extra) + " cells (0 to " +
                  std::to_string(kMaxTrackCells) + " allowed)";
            return false;
        }
        record.cells = static_cast<std::size_t>(extra);
        // Cells are stored in whole 16-bit words: 100,001 cells take 6,251 words, or 12,502 bytes.
        storedBytes = (record.cells + 15) / 16 * 2;
    } else {
        const unsigned hole = (geometry.diskFlags & kHoleMask) >> kHoleShift;
        const unsigned change = (geometry.diskFlags & kRpmChangeMask) >> kRpmChangeShift;
        const unsigned perMille =
            (geometry.diskFlags & kSpeedUp) != 0 ? kFastPerMille[change] : kSlowPerMille[change];
        // The data rate is needed only on this path; with a total count an unknown rate code does
        // no harm and is not looked at.
        const unsigned rate = rateOf(flags);
        const unsigned rpm = ((flags & kRpmMask) >> kRpmShift) == 1 ? 360 : 300;
        if (rate == 0) {
            why = "an unknown data rate code " + std::to_string(flags & kRateMask);
            return false;
        }
        if (extra < -32768 || extra > 32768) {
            why = std::to_string(extra) + " extra cells (at most 32,768 either way)";
            return false;
        }
        // The room set aside depends on the hole, not on the data rate. The division comes before
        // the factor 16, so the result is cut to whole words: 12,500 at 1.5 % slowdown gives
        // 12,687 words.
        const long long stored =
            static_cast<long long>(kBaseWords[hole]) * perMille / 1000 * 16 + extra;
        // The cells that pass in one turn, from 100,000 at 250 kbit/s and 300 rpm, cut to a
        // multiple of 16. At 500 kbit/s and 360 rpm this is 200,000, then 166,666, then 166,656.
        const long long turn =
            static_cast<long long>(100'000) * rate / 250 * 300 / rpm * perMille / 1000 / 16 * 16 +
            extra;
        if (stored <= 0 || turn <= 0) {
            why = "a negative cell count";
            return false;
        }
        storedBytes = static_cast<std::size_t>((stored + 15) / 16 * 2);
        // A turn may fill only part of the room, as 100,000 of 200,000 cells do at 250 kbit/s, but
        // must not reach beyond it: 1,000 kbit/s in the same room is held to 200,000.
        record.cells = std::min(static_cast<std::size_t>(turn), storedBytes * 8);
    }
    record.begin = offset;
    record.cellsAt = reader.offset();
    // Surface data is as long as the cells and follows them. It is not decoded, but it counts
    // towards the record's end.
    const std::size_t surface = (geometry.diskFlags & kSurfaceData) != 0 ? storedBytes : 0;
    if (!ByteReader::holds(file, record.cellsAt, storedBytes + surface)) {
        why = "its " + std::to_string(storedBytes + surface) + " bytes of cells at offset " +
              std::to_string(record.cellsAt) + " run past the end of the " +
              std::to_string(file.size()) + "-byte file";
        return false;
    }
    record.end = record.cellsAt + storedBytes + surface;
    return true;
}

// The record's cells from the index on, in the decoder's bit order.
std::vector<uint8_t> turnCells(std::span<const uint8_t> file, const TrackRecord& record,
                               bool swapBytes) {
    // The slice below is rounded up to an even number of bytes so that the swap sees whole words;
    // the stored size is even too, so the slice stays inside the record.
    const std::size_t bytes = (record.cells + 7) / 8;
    std::vector<uint8_t> stored(
        file.begin() + static_cast<std::ptrdiff_t>(record.cellsAt),
        file.begin() + static_cast<std::ptrdiff_t>(record.cellsAt + (bytes + 1) / 2 * 2));
    if (swapBytes) {
        for (std::size_t i = 0; i + 1 < stored.size(); i += 2) {
            std::swap(stored[i], stored[i + 1]);
        }
    }
    // An index at cell 0 needs no turning, and one beyond the last cell is ignored; the cells then
    // stay as stored, less the padding byte.
    if (record.indexCell == 0 || record.indexCell >= record.cells) {
        stored.resize(bytes);
        return stored;
    }
    std::vector<uint8_t> rotated(bytes, 0);
    for (std::size_t i = 0; i < record.cells; ++i) {
        // With 1,000 cells and the index at 100, cell 100 comes first and cell 0 lands at 900.
        // Going bit by bit lets the index fall inside a byte.
        const std::size_t from = (record.indexCell + i) % record.cells;
        if (((stored[from >> 3] >> (7 - (from & 7))) & 1u) != 0) {
            rotated[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
        }
    }
    return rotated;
}

}  // namespace

bool F86Reader::recognises(std::span<const uint8_t> file) const {
    return file.size() >= 4 && std::memcmp(file.data(), kSignature, 4) == 0;
}

bool F86Reader::read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const {
    // Emptied before the first check, so a refused file leaves no tracks from an earlier read.
    map = SectorMap{};
    if (!recognises(file)) {
        error = "the file does not begin with \"86BF\"";
        return false;
    }
    if (file.size() < kHeaderBytes) {
        error = "the 8-byte header " + bytesShort(kHeaderBytes, file.size());
        return false;
    }
    if (file[5] != kMajorVersion) {
        error = "version " + std::to_string(file[5]) + "." + std::to_string(file[4]) +
                " (version 2 is known)";
        return false;
    }
    Geometry geometry;
    geometry.diskFlags = ByteReader::u16leAt(file, 6);
    if ((geometry.diskFlags & kZoned) != 0) {
        error = "a zoned disk, which a PC drive cannot read";
        return false;
    }
    // With no RPM change both per-mille tables give 1,000, so the speed-up flag has no effect on
    // speed there; together with the cell count flag it marks a total count instead.
    geometry.totalCount = (geometry.diskFlags & kExtraCells) != 0 &&
                          (geometry.diskFlags & kSpeedUp) != 0 &&
                          (geometry.diskFlags & kRpmChangeMask) == 0;
    const unsigned sides = (geometry.diskFlags & kTwoSides) != 0 ? 2 : 1;
    // The table has its full size however few tracks are used: with two sides, 512 entries or
    // 2,048 bytes, so track data can begin at 2,056 at the earliest.
    const std::size_t entries = kThinTracks * sides;
    if (!ByteReader::holds(file, kHeaderBytes, entries * 4)) {
        error = "the track table of " + std::to_string(entries) + " entries " +
                bytesShort(entries * 4, file.size() - kHeaderBytes);
        return false;
    }
    TrackExtents extents(kHeaderBytes + entries * 4);
    std::vector<TrackRecord> records(entries);
    std::vector<bool> present(entries, false);
    for (std::size_t index = 0; index < entries; ++index) {
        const uint32_t offset = ByteReader::u32leAt(file, kHeaderBytes + 4 * index);
        if (offset == 0) {
            continue;
        }
        // Entries run side by side within a track: on a two-sided disk, entry 5 is thin track 2
        // head 1.
        const std::string place = "thin track " + std::to_string(index / sides) + " head " +
                                  std::to_string(index % sides);
        if (offset < kHeaderBytes + entries * 4) {
            error = place + ": its data at offset " + std::to_string(offset) +
                    " lies inside the header or the track table";
            return false;
        }
        std::string why;
        if (!readRecord(file, offset, geometry, records[index], why)) {
            error = place + ": " + why;
            return false;
        }
        if (!extents.claim(records[index].begin, records[index].end, place, error)) {
            return false;
        }
        present[index] = true;
    }
    if (!present[0]) {
        error = "thin track 0 head 0 is absent";
        return false;
    }
    // A 48-tpi image: every odd thin track repeats the even one before it.
    auto sameRecord = [&](std::size_t a, std::size_t b) {
        // Two absent tracks count as alike, so the unused end of the table does not spoil the
        // pairing. Present ones must match byte for byte, flags and index position included.
        if (present[a] != present[b]) {
            return false;
        }
        if (!present[a]) {
            return true;
        }
        const TrackRecord& x = records[a];
        const TrackRecord& y = records[b];
        return x.end - x.begin == y.end - y.begin &&
               std::equal(file.begin() + static_cast<std::ptrdiff_t>(x.begin),
                          file.begin() + static_cast<std::ptrdiff_t>(x.end),
                          file.begin() + static_cast<std::ptrdiff_t>(y.begin));
    };
    bool pairs = true;
    std::size_t lastPresent = 0;
    for (std::size_t thin = 0; thin < kThinTracks; ++thin) {
        for (unsigned side = 0; side < sides; ++side) {
            if (present[thin * sides + side]) {
                lastPresent = thin;
            }
        }
    }
    // A single differing pair on either side makes the whole disk count as unpaired.
    for (std::size_t thin = 1; thin < kThinTracks && pairs; thin += 2) {
        for (unsigned side = 0; side < sides && pairs; ++side) {
            pairs = sameRecord((thin - 1) * sides + side, thin * sides + side);
        }
    }
    pairs = pairs && lastPresent >= 1;
    SectorMap parsed;
    const bool swapBytes = (geometry.diskFlags & kSwapBytes) != 0;
    // On a paired disk only the even thin tracks are decoded and their numbers halved, so thin
    // track 78 becomes cylinder 39.
    for (std::size_t thin = 0; thin < kThinTracks; thin += pairs ? 2 : 1) {
        for (unsigned side = 0; side < sides; ++side) {
            const std::size_t index = thin * sides + side;
            // An absent entry adds no track to the map, not even an empty one.
            if (!present[index]) {
                continue;
            }
            const std::size_t place = pairs ? thin / 2 : thin;
            const std::vector<uint8_t> cells = turnCells(file, records[index], swapBytes);
            parsed.tracks.push_back(decodeMfmTrack(MfmCells{cells, records[index].cells},
                                                   static_cast<uint8_t>(place),
                                                   static_cast<uint8_t>(side)));
        }
    }
    map = std::move(parsed);
    return true;
}
