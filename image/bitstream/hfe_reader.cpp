// HxC Floppy Emulator images: HFE revision 0/1 and HFE v3.
#include "image/bitstream/hfe_reader.h"

#include <algorithm>
#include <utility>

#include "image/bitstream/track_extents.h"
#include "image/fault_place.h"
#include "image/io/byte_reader.h"
#include "image/mfm/mfm_track_decoder.h"
#include "image/mfm/packed_cells.h"

namespace {

// Turns both generations of HFE file into decoded MFM tracks. read() checks the header and walks
// the track table; for each cylinder it checks the bytes' place in the file before sideBytes()
// gathers each side from its interleaved halves. From there the versions part: the older one only
// needs its bits reversed, while version 3 goes through opcodeCells(), which carries out the
// opcodes, builds the cells and finds the index. Tracks collect in a local map that is handed over
// only when all have succeeded.
constexpr char kVersion1[] = "HXCPICFE";
constexpr char kVersion3[] = "HXCHFEV3";
constexpr std::size_t kBlock = 512;
constexpr std::size_t kHalfBlock = 256;
constexpr uint8_t kHighestRevision = 1;

// HFE v3 opcodes, as they read once the byte's bits are reversed.
constexpr uint8_t kOpcodeNibble = 0xF0;
constexpr uint8_t kNop = 0xF0;
constexpr uint8_t kSetIndex = 0xF1;
constexpr uint8_t kSetBitRate = 0xF2;
constexpr uint8_t kSkipBits = 0xF3;
constexpr uint8_t kRandom = 0xF4;

// Weak cells: a fixed pseudo-random run, so that every read of the image
// sees the same cells.
class WeakCells {
  public:
    bool next() {
        // A linear congruential step that wraps at 32 bits. The cell is taken from bit 16 because
        // the lowest bits of such a generator repeat after very few steps.
        state_ = state_ * 1103515245u + 12345u;
        return ((state_ >> 16) & 1u) != 0;
    }

  private:
    // The fixed start makes the run repeatable; opcodeCells() makes a new generator per call, so
    // each side begins the same run.
    uint32_t state_ = 1;
};

// One side of a track: its bytes, gathered from the interleaved halves.
std::vector<uint8_t> sideBytes(std::span<const uint8_t> file, std::size_t start, std::size_t length,
                               unsigned side) {
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    // Each side owns one half of each block, so the step is a whole block even on a one-sided
    // disk. For 600 bytes of side 1 the pieces are 256 at start + 256, 256 at start + 768 and 88
    // at start + 1280. The caller must have checked that they lie in the file.
    for (std::size_t block = 0; bytes.size() < length; ++block) {
        const std::size_t from = start + block * kBlock + side * kHalfBlock;
        const std::size_t take = std::min(kHalfBlock, length - bytes.size());
        bytes.insert(bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(from),
                     file.begin() + static_cast<std::ptrdiff_t>(from + take));
    }
    return bytes;
}

// Version 3: bytes whose reversed high nibble is F are opcodes.
bool opcodeCells(std::span<const uint8_t> bytes, PackedCells& cells, std::size_t& indexCell,
                 std::string& why) {
    WeakCells weak;
    auto weakRun = [&](unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            cells.push(weak.next());
        }
    };
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // The earliest cell is the lowest bit in the file; reversing puts it at the top, and the
        // opcode values are compared in that form.
        const uint8_t value = reversedBits(bytes[at]);
        if ((value & kOpcodeNibble) != kOpcodeNibble) {
            cells.pushBits(value, 8);
            continue;
        }
        switch (value) {
            case kNop:
                break;
            case kSetIndex:
                // Counted in cells already produced, not in bytes, since opcodes add none and a
                // skip shortens a byte. A later index mark replaces an earlier one.
                indexCell = cells.count();
                break;
            case kSetBitRate:
                // The cell period does not change what the cells say; a
                // parameter cut off at the end of the track is tolerated.
                if (at + 1 < bytes.size() && reversedBits(bytes[at + 1]) == 0) {
                    why = "byte " + std::to_string(at) + ": a bit rate of 0";
                    return false;
                }
                // Steps over the parameter so that it is not taken for cells or for an opcode.
                ++at;
                break;
            case kSkipBits: {
                // Both the count and the byte it applies to must follow.
                if (at + 2 >= bytes.size()) {
                    why = "byte " + std::to_string(at) + ": SKIPBITS is cut off by the track's end";
                    return false;
                }
                const unsigned skip = reversedBits(bytes[at + 1]);
                // The limits leave 1 to 7 cells of the next byte; a larger count would make the
                // unsigned 8 - skip below wrap round.
                if (skip < 1 || skip > 7) {
                    why = "byte " + std::to_string(at) + ": SKIPBITS of " + std::to_string(skip) +
                          " cells (1 to 7 allowed)";
                    return false;
                }
                const uint8_t next = reversedBits(bytes[at + 2]);
                // The shortened byte may itself be the random opcode, which then yields that many
                // weak cells: a skip of 3 gives 5. Any other value is pushed as cells, not carried
                // out as an opcode.
                if (next == kRandom) {
                    weakRun(8 - skip);
                } else {
                    cells.pushBits(next, 8 - skip);
                }
                // Two bytes are used up here and the loop's own step passes the third.
                at += 2;
                break;
            }
            case kRandom:
                weakRun(8);
                break;
            default:
                why = "byte " + std::to_string(at) + ": reserved opcode " + hexValue(value);
                return false;
        }
    }
    return true;
}

}  // namespace

bool HfeReader::recognises(std::span<const uint8_t> file) const {
    return ByteReader::startsWith(file, kVersion1) || ByteReader::startsWith(file, kVersion3);
}

bool HfeReader::read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const {
    map = SectorMap{};
    if (!recognises(file)) {
        error = "the file does not begin with \"HXCPICFE\" or \"HXCHFEV3\"";
        return false;
    }
    const bool version3 = ByteReader::startsWith(file, kVersion3);
    if (file.size() < kBlock) {
        error = "the 512-byte header " + bytesShort(kBlock, file.size());
        return false;
    }
    const uint8_t revision = file[8];
    const unsigned cylinders = file[9];
    const unsigned sides = file[10];
    const unsigned bitRate = ByteReader::u16leAt(file, 12);
    if (revision > kHighestRevision) {
        error = "format revision " + std::to_string(revision) + " (0 and 1 are known)";
        return false;
    }
    if (cylinders == 0) {
        error = "the header gives 0 tracks";
        return false;
    }
    if (sides != 1 && sides != 2) {
        error = "the header gives " + std::to_string(sides) + " sides; a diskette has 1 or 2";
        return false;
    }
    // Only checked for zero; the decoding below does not use the header's rate.
    if (bitRate == 0) {
        error = "the header gives a bit rate of 0";
        return false;
    }
    // Positions in the header and the table count 512-byte blocks, so a value of 1 means offset
    // 512, just after the header.
    const std::size_t tableAt = std::size_t{ByteReader::u16leAt(file, 18)} * kBlock;
    const std::size_t tableBytes = std::size_t{cylinders} * 4;
    if (tableAt < kBlock || !ByteReader::holds(file, tableAt, tableBytes)) {
        error = "the track table at offset " + std::to_string(tableAt) + " (" +
                std::to_string(tableBytes) + " bytes) is not inside the file after the header";
        return false;
    }
    TrackExtents extents(tableAt + tableBytes);
    SectorMap parsed;
    for (unsigned cylinder = 0; cylinder < cylinders; ++cylinder) {
        const std::size_t start =
            std::size_t{ByteReader::u16leAt(file, tableAt + 4 * cylinder)} * kBlock;
        const std::size_t length = ByteReader::u16leAt(file, tableAt + 4 * cylinder + 2);
        // The table gives the length of both sides together, on a one-sided disk too.
        const std::size_t perSide = length / 2;
        const std::string place = "cylinder " + std::to_string(cylinder);
        // The halves of side 1 are the upper 256 bytes of each block.
        const std::size_t blocks = (perSide + kHalfBlock - 1) / kHalfBlock;
        // For 600 bytes a side there are 3 blocks and the last half holds 88. With two sides the
        // end is start + 1024 + 256 + 88 = start + 1368, exactly where the last piece of side 1
        // stops, so the final block need not be complete.
        const std::size_t lastHalf = perSide - (blocks == 0 ? 0 : (blocks - 1) * kHalfBlock);
        const std::size_t end =
            blocks == 0 ? start
                        : start + (blocks - 1) * kBlock + (sides - 1) * kHalfBlock + lastHalf;
        if (!ByteReader::holds(file, start, end - start)) {
            error = place + ": its " + std::to_string(length) + " bytes at offset " +
                    std::to_string(start) + " run past the end of the " +
                    std::to_string(file.size()) + "-byte file";
            return false;
        }
        if (!extents.claim(start, end, place, error)) {
            return false;
        }
        for (unsigned side = 0; side < sides; ++side) {
            std::vector<uint8_t> bytes = sideBytes(file, start, perSide, side);
            if (!version3) {
                // Older files have no opcodes: each byte is eight cells, and the reversal puts the
                // earliest one first for the decoder.
                for (uint8_t& byte : bytes) {
                    byte = reversedBits(byte);
                }
                parsed.tracks.push_back(decodeMfmTrack(MfmCells{bytes, bytes.size() * 8},
                                                       static_cast<uint8_t>(cylinder),
                                                       static_cast<uint8_t>(side)));
                continue;
            }
            PackedCells cells;
            // Stays 0 when the track has no index mark, and the cells are then used in stored
            // order.
            std::size_t indexCell = 0;
            std::string why;
            if (!opcodeCells(bytes, cells, indexCell, why)) {
                error = trackPlace(cylinder, side) + ": " + why;
                return false;
            }
            // The cells from the index on, when the track says where it is.
            const PackedCells turn = indexCell == 0 || indexCell >= cells.count()
                                         ? std::move(cells)
                                         : cells.rotated(indexCell);
            parsed.tracks.push_back(decodeMfmTrack(turn.view(), static_cast<uint8_t>(cylinder),
                                                   static_cast<uint8_t>(side)));
        }
    }
    map = std::move(parsed);
    return true;
}
