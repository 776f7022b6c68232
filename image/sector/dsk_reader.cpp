// CPC DSK images, standard ("MV - CPCEMU") and extended: header, track blocks, sector lists.
#include "image/sector/dsk_reader.h"

#include "image/fault_place.h"
#include "image/io/byte_reader.h"

namespace {

// Turns a DSK file into a SectorMap, one track block at a time. DskReader::read checks the
// information block, then walks the tracks in file order, the sides of a cylinder next to each
// other, moving one file offset on by each block's size. A TrackParser made for each non-empty
// block follows the sector list and the sector bytes in step, and applyStatus turns the recorded
// status bytes into flags. The first fault ends the read with a message, and the caller's map then
// stays empty.
constexpr std::size_t kInfoBlockSize = 0x100;
constexpr std::size_t kTrackHeaderSize = 0x100;
constexpr std::size_t kSectorListOffset = 0x18;
constexpr std::size_t kSectorEntrySize = 8;
constexpr unsigned kMaxSectorsPerTrack = 29;
constexpr unsigned kMaxSizeCode = 7;
constexpr unsigned kMaxTrackTable = 204;

constexpr char kStandardTag[] = "MV - CPC";
constexpr char kExtendedTag[] = "EXTENDED";
constexpr char kTrackTag[] = "Track-Info\r\n";

// Disk information block.
constexpr std::size_t kTrackCountAt = 0x30;
constexpr std::size_t kSideCountAt = 0x31;
constexpr std::size_t kBlockSizeAt = 0x32;
constexpr std::size_t kTrackTableAt = 0x34;

// Track information block.
constexpr std::size_t kRecordingModeAt = 0x13;
constexpr std::size_t kTrackSizeCodeAt = 0x14;
constexpr std::size_t kSectorCountAt = 0x15;
constexpr uint8_t kRecordingFm = 1;

// Controller status bits as recorded in the sector list.
constexpr uint8_t kSt1MissingAddressMark = 0x01;
constexpr uint8_t kSt1NoData = 0x04;
constexpr uint8_t kSt1CrcError = 0x20;
constexpr uint8_t kSt2MissingDataMark = 0x01;
constexpr uint8_t kSt2DataCrcError = 0x20;
constexpr uint8_t kSt2ControlMark = 0x40;

// One entry of the sector list; `storedLength` is in bytes, from the entry itself in an extended
// image and from the track's common slot size in a standard one.
struct SectorEntry {
    uint8_t c, h, r, n, st1, st2;
    unsigned storedLength;
};

// Sets the flags the recorded status bits stand for.
void applyStatus(const SectorEntry& entry, Sector& sector) {
    const bool dataCrc = (entry.st2 & kSt2DataCrcError) != 0;
    // The ST1 bit alone cannot tell the two CRC errors apart: 20h in both registers is a data
    // error, 20h in ST1 with ST2 clear is an ID error.
    const bool idCrc = (entry.st1 & kSt1CrcError) != 0 && !dataCrc;
    const bool missingDataMark = (entry.st2 & kSt2MissingDataMark) != 0;
    const bool missingIdMark = (entry.st1 & kSt1MissingAddressMark) != 0 && !missingDataMark;
    sector.dataError = dataCrc || idCrc;
    sector.deleted = (entry.st2 & kSt2ControlMark) != 0;
    sector.hasIdField = !missingIdMark;
    // Only the flag changes here; parse still copies whatever bytes the entry stores.
    if (missingDataMark || (entry.st1 & kSt1NoData) != 0) {
        sector.hasData = false;
    }
}

// Parses a single track block. It holds a view of the file's bytes, not a copy, so the file must
// outlive it, and its offsets count from the start of the block.
class TrackParser {
  public:
    TrackParser(std::span<const uint8_t> block, unsigned cylinder, unsigned head, bool extended)
        : block_(block), cylinder_(cylinder), head_(head), extended_(extended) {}

    // On failure `track` may be partly filled; the caller must drop it.
    bool parse(Track& track, std::string& error) {
        const std::string where = trackPlace(cylinder_, head_);
        if (block_.size() < kTrackHeaderSize || !ByteReader::startsWith(block_, kTrackTag)) {
            error = where + ": the track block does not start with \"Track-Info\"";
            return false;
        }
        track.cylinder = static_cast<uint8_t>(cylinder_);
        track.head = static_cast<uint8_t>(head_);
        track.frequencyModulation = block_[kRecordingModeAt] == kRecordingFm;

        const unsigned count = block_[kSectorCountAt];
        // The limit also bounds the list reads below: 29 entries of 8 bytes from 18h end exactly
        // at 100h, inside the header whose size was checked above.
        if (count > kMaxSectorsPerTrack) {
            error = where + ": " + std::to_string(count) + " sectors, more than the " +
                    std::to_string(kMaxSectorsPerTrack) + " a track block can list";
            return false;
        }
        std::size_t slot = 0;
        if (!extended_) {
            const unsigned trackSizeCode = block_[kTrackSizeCodeAt];
            if (trackSizeCode > kMaxSizeCode) {
                error = where + ": sector size code " + std::to_string(trackSizeCode) +
                        " is out of range (0 to 7)";
                return false;
            }
            slot = std::size_t{128} << trackSizeCode;
            // Size code 2 makes 512-byte slots, so nine sectors need 4608 bytes after the header.
            // The subtraction cannot wrap, since the block is at least a header long.
            if (count * slot > block_.size() - kTrackHeaderSize) {
                error = where + ": " + std::to_string(count) + " sectors of " +
                        std::to_string(slot) + " bytes do not fit in the " +
                        std::to_string(block_.size()) + "-byte track block";
                return false;
            }
        }

        // Sector bytes follow the header back to back in list order, so this offset must advance
        // with every entry.
        std::size_t offset = kTrackHeaderSize;
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t at = kSectorListOffset + i * kSectorEntrySize;
            const SectorEntry entry{
                block_[at],
                block_[at + 1],
                block_[at + 2],
                block_[at + 3],
                block_[at + 4],
                block_[at + 5],
                extended_ ? ByteReader::u16leAt(block_, at + 6) : unsigned(slot)};
            // The position in the list is part of the message because a sector number may occur
            // more than once on a track.
            const std::string sectorWhere =
                sectorPlace(cylinder_, head_, entry.r) + " (entry " + std::to_string(i + 1) +
                " of the list, ID " + std::to_string(entry.c) + "/" + std::to_string(entry.h) +
                "/" + std::to_string(entry.r) + "/" + std::to_string(entry.n) + ")";
            if (entry.n > kMaxSizeCode) {
                error = sectorWhere + ": size code " + std::to_string(entry.n) +
                        " is out of range (0 to 7)";
                return false;
            }
            const std::size_t size = std::size_t{128} << entry.n;
            const std::size_t stored = entry.storedLength;
            // Written as a subtraction that cannot wrap: `offset` starts within the block and
            // grows only by lengths that passed this check.
            if (stored > block_.size() - offset) {
                error = sectorWhere + ": its " + std::to_string(stored) +
                        " stored bytes run past the end of the " + std::to_string(block_.size()) +
                        "-byte track block";
                return false;
            }
            // Stored length: whole, absent, partial, or several copies of a weak sector.
            std::size_t kept = stored;
            // For a 512-byte sector, 1536 stored bytes are three copies and the first 512 are
            // kept; 1300 bytes are refused.
            if (extended_ && stored > size) {
                if (stored % size != 0) {
                    error = sectorWhere + ": a stored length of " + std::to_string(stored) +
                            " bytes is neither the sector size (" + std::to_string(size) +
                            ") nor a whole number of copies of it";
                    return false;
                }
                kept = size;
            }
            if (!extended_ && stored > size) {
                kept = size;  // the slot is larger than this sector's own size
            }

            Sector sector;
            sector.cylinder = entry.c;
            sector.head = entry.h;
            sector.sectorId = entry.r;
            sector.sizeCode = entry.n;
            applyStatus(entry, sector);
            if (stored == 0) {
                sector.hasData = false;
            }
            const uint8_t* from = block_.data() + offset;
            sector.data.assign(from, from + kept);
            track.sectors.push_back(std::move(sector));
            // Moves on by the stored length, not the kept one, to step over further copies or the
            // unused rest of a slot.
            offset += stored;
        }
        return true;
    }

  private:
    std::span<const uint8_t> block_;
    unsigned cylinder_;
    unsigned head_;
    bool extended_;
};

}  // namespace

// Looks at the tags alone; sizes and counts are left for read to check.
bool DskReader::recognises(std::span<const uint8_t> file) const {
    return ByteReader::startsWith(file, kStandardTag) || ByteReader::startsWith(file, kExtendedTag);
}

bool DskReader::read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const {
    // Cleared before the first check, so a refused file does not leave an earlier image's tracks
    // behind.
    map = SectorMap{};
    const bool extended = ByteReader::startsWith(file, kExtendedTag);
    // Must precede the reads at fixed offsets below, all of which lie within these 256 bytes.
    if (file.size() < kInfoBlockSize) {
        error = "the file is " + std::to_string(file.size()) +
                " bytes long, shorter than its 256-byte disk information block";
        return false;
    }
    const unsigned tracks = file[kTrackCountAt];
    const unsigned sides = file[kSideCountAt];
    if (tracks == 0) {
        error = "the disk information block gives 0 tracks";
        return false;
    }
    // This also keeps zero out of the division and remainder by `sides` below.
    if (sides != 1 && sides != 2) {
        error = "the disk information block gives " + std::to_string(sides) +
                " sides; a diskette has 1 or 2";
        return false;
    }
    // The table runs from 34h to the end of the information block, so 102 tracks of two sides just
    // fit.
    if (extended && tracks * sides > kMaxTrackTable) {
        error = std::to_string(tracks) + " tracks of " + std::to_string(sides) +
                " sides need more than the 204 entries of the track size table";
        return false;
    }
    const std::size_t standardBlock = ByteReader::u16leAt(file, kBlockSizeAt);
    if (!extended) {
        if (standardBlock < kTrackHeaderSize) {
            error = "the track block size " + std::to_string(standardBlock) +
                    " is smaller than a track information block (256 bytes)";
            return false;
        }
        // For example, 40 tracks on one side with 4864-byte blocks need 256 + 194560 = 194816
        // bytes.
        const std::size_t needed = kInfoBlockSize + tracks * sides * standardBlock;
        if (needed > file.size()) {
            error = std::to_string(tracks * sides) + " track blocks of " +
                    std::to_string(standardBlock) + " bytes need " + std::to_string(needed) +
                    " bytes, but the file has " + std::to_string(file.size());
            return false;
        }
    }

    // Tracks go into a map of their own: a refused file leaves `map` empty.
    SectorMap parsed;
    std::size_t offset = kInfoBlockSize;
    for (unsigned index = 0; index < tracks * sides; ++index) {
        // With two sides, index 5 is cylinder 2, head 1.
        const unsigned cylinder = index / sides;
        const unsigned head = index % sides;
        // An extended table entry counts units of 256 bytes: 13h means a block of 4864 bytes.
        const std::size_t blockSize =
            extended ? std::size_t{file[kTrackTableAt + index]} * 256 : standardBlock;
        Track track;
        track.cylinder = static_cast<uint8_t>(cylinder);
        track.head = static_cast<uint8_t>(head);
        // Only an extended image gets here, as a standard block size was checked above. The track
        // takes no bytes from the file, so `offset` stays put.
        if (blockSize == 0) {
            parsed.tracks.push_back(std::move(track));  // unformatted
            continue;
        }
        if (blockSize > file.size() - offset) {
            error = trackPlace(cylinder, head) + ": its " + std::to_string(blockSize) +
                    "-byte track block at offset " + std::to_string(offset) +
                    " runs past the end of the " + std::to_string(file.size()) + "-byte file";
            return false;
        }
        // The parser sees just this block, so a sector's stored length cannot reach into the next
        // track.
        TrackParser parser(file.subspan(offset, blockSize), cylinder, head, extended);
        if (!parser.parse(track, error)) {
            return false;
        }
        parsed.tracks.push_back(std::move(track));
        offset += blockSize;
    }
    map = std::move(parsed);
    return true;
}

// The one shared reader is built on the first call and lasts until the program ends, so callers
// may keep the reference.
const ImageReader& dskReader() {
    static const DskReader reader;
    return reader;
}
