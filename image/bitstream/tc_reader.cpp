// TransCopy track images (.TC, magic 5AA5h): a table of tracks of raw MFM cells.
#include "image/bitstream/tc_reader.h"

#include "image/bitstream/track_extents.h"
#include "image/fault_place.h"
#include "image/io/byte_reader.h"
#include "image/mfm/mfm_track_decoder.h"

namespace {

// Walks the two parallel tables by one index, turning each used entry into a byte range that must
// lie in the file and clear of the tables and earlier tracks before its cells are decoded.
// Finished tracks replace the caller's emptied map only after the last entry passes.
constexpr std::size_t kOffsetTable = 0x305;
constexpr std::size_t kLengthTable = 0x505;
constexpr std::size_t kEntries = 160;  // 80 cylinders, 2 heads
// The length table lies after the offset table, so one size check against its end (1605) covers
// every table read.
constexpr std::size_t kTablesEnd = kLengthTable + 2 * kEntries;
constexpr std::size_t kOffsetUnit = 256;

}  // namespace

bool TransCopyReader::recognises(std::span<const uint8_t> file) const {
    return file.size() >= 2 && file[0] == 0x5A && file[1] == 0xA5;
}

bool TransCopyReader::read(std::span<const uint8_t> file, SectorMap& map,
                           std::string& error) const {
    map = SectorMap{};
    if (file.size() < kTablesEnd) {
        error = "the track tables end at offset " + std::to_string(kTablesEnd) + ", but the file " +
                "has only " + std::to_string(file.size()) + " bytes";
        return false;
    }
    TrackExtents extents(kTablesEnd);
    SectorMap parsed;
    for (std::size_t index = 0; index < kEntries; ++index) {
        // For example, bytes 01h 20h give 0120h units, which is offset 73,728.
        const std::size_t offset = (std::size_t{file[kOffsetTable + 2 * index]} << 8 |
                                    file[kOffsetTable + 2 * index + 1]) *
                                   kOffsetUnit;
        if (offset == 0) {
            continue;  // not copied
        }
        const std::size_t length = ByteReader::u16leAt(file, kLengthTable + 2 * index);
        // Heads alternate within a cylinder: index 5 is cylinder 2, head 1.
        const unsigned cylinder = static_cast<unsigned>(index / 2);
        const unsigned head = static_cast<unsigned>(index % 2);
        const std::string place = trackPlace(cylinder, head);
        // This must come before subspan, whose behaviour is undefined for a range outside the
        // file.
        if (!ByteReader::holds(file, offset, length)) {
            error = place + ": its " + std::to_string(length) + " bytes at offset " +
                    std::to_string(offset) + " run past the end of the " +
                    std::to_string(file.size()) + "-byte file";
            return false;
        }
        // The first unit clear of the tables is 7 (offset 1792); unit 6 (1536) is refused here.
        if (!extents.claim(offset, offset + length, place, error)) {
            return false;
        }
        const MfmCells cells{file.subspan(offset, length), length * 8};
        parsed.tracks.push_back(
            decodeMfmTrack(cells, static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head)));
    }
    map = std::move(parsed);
    return true;
}
