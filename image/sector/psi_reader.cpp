// PCE sector images (.PSI): chunks of sector headers and data.
#include "image/sector/psi_reader.h"

#include <cstring>

#include "image/fault_place.h"
#include "image/io/byte_reader.h"
#include "image/io/pce_chunks.h"

namespace {

constexpr uint32_t kHeaderChunk = pceChunkId("PSI ");
constexpr uint32_t kEndChunk = pceChunkId("END ");
constexpr uint32_t kSectorChunk = pceChunkId("SECT");
constexpr uint32_t kDataChunk = pceChunkId("DATA");
constexpr uint32_t kIbmMfmChunk = pceChunkId("IBMM");
constexpr uint32_t kMacGcrChunk = pceChunkId("MACG");

// SECT flags.
constexpr uint8_t kFilled = 0x01;
// A SECT with this flag adds no sector to the map; it only makes the parser pass over the IBMM and
// DATA chunks up to the next SECT.
constexpr uint8_t kAlternate = 0x02;
constexpr uint8_t kDataCrcError = 0x04;
// IBMM flags.
constexpr uint8_t kIdCrcError = 0x01;
// The two chunk types number their flags separately: a data CRC error is 0x02 here but 0x04 in
// SECT, so the constants must not be mixed.
constexpr uint8_t kIbmDataCrcError = 0x02;
constexpr uint8_t kDeletedMark = 0x04;
constexpr uint8_t kNoDataMark = 0x08;
// The header's default encoding: high byte 1 is IBM FM.
constexpr uint8_t kFmFormat = 0x01;

constexpr std::size_t kMaxSectorBytes = 16384;
constexpr std::size_t kMaxSectorsPerTrack = 255;

// Codes 0 to 7 give 128 to 16384 bytes. An IBMM chunk can record any byte as size code, so larger
// ones get the overall maximum instead of an ever longer shift.
std::size_t largestFor(uint8_t sizeCode) {
    return sizeCode <= 7 ? std::size_t{128} << sizeCode : kMaxSectorBytes;
}

// The sector being filled in by the chunks after its SECT chunk.
struct Current {
    // Track and sector are indices rather than pointers, so they stay valid when the map's lists
    // grow.
    std::size_t track = 0;
    std::size_t sector = 0;
    // The size given by the SECT chunk, which caps the DATA chunk even if an IBMM chunk records
    // another size code.
    std::size_t declaredBytes = 0;
    bool present = false;
    bool alternate = false;  // an alternate copy: its chunks are skipped
};

// Builds the map one chunk at a time. SECT opens a sector, and the IBMM and DATA chunks after it
// amend that sector until the next SECT. The caller must call finish() once more after the last
// chunk, as no SECT follows to trigger the check.
class Parser {
  public:
    Parser(SectorMap& map, bool fm) : map_(map), fm_(fm) {}

    bool chunk(const PceChunk& chunk, std::string& error) {
        switch (chunk.id) {
            case kSectorChunk:
                // The previous sector is checked before the new one replaces it in current_.
                return finish(error) && sector(chunk, error);
            case kIbmMfmChunk:
                // Chunks of an alternate copy succeed without being looked at, which leaves the
                // first copy's ID and data untouched.
                return current_.alternate || ibmId(chunk, error);
            case kDataChunk:
                return current_.alternate || data(chunk, error);
            case kMacGcrChunk:
                error = pceChunkPlace(chunk) + ": a Macintosh GCR sector, not a PC diskette's";
                return false;
            default:
                return true;  // comments, positions and timing say nothing ksconv uses
        }
    }

    // Checks the sector the last chunks described.
    bool finish(std::string& error) {
        // When an alternate is current, the sector before it was already checked as the
        // alternate's SECT arrived.
        if (!current_.present || current_.alternate) {
            return true;
        }
        const Sector& s = sector();
        // The check waits until here because IBMM may change the size code before or after the
        // data arrives: 512 bytes with a recorded code of 1 are refused, since code 1 holds 256.
        if (s.data.size() > largestFor(s.sizeCode)) {
            error = sectorPlace(s.cylinder, s.head, s.sectorId) + ": " +
                    std::to_string(s.data.size()) + " bytes stored for size code " +
                    std::to_string(s.sizeCode);
            return false;
        }
        return true;
    }

  private:
    Sector& sector() { return map_.tracks[current_.track].sectors[current_.sector]; }

    bool needSector(const PceChunk& chunk, std::string& error) {
        if (!current_.present) {
            error = pceChunkPlace(chunk) + ": comes before any SECT chunk";
            return false;
        }
        return true;
    }

    bool sector(const PceChunk& chunk, std::string& error) {
        ByteReader r(chunk.data);
        uint16_t cylinder = 0;
        uint8_t head = 0;
        uint8_t id = 0;
        uint16_t bytes = 0;
        uint8_t flags = 0;
        uint8_t fill = 0;
        if (!r.u16be(cylinder) || !r.u8(head) || !r.u8(id) || !r.u16be(bytes) || !r.u8(flags) ||
            !r.u8(fill)) {
            error = pceChunkPlace(chunk) + ": " + bytesShort(8, chunk.data.size());
            return false;
        }
        // An alternate needs an earlier sector to stand for it. current_ keeps pointing at that
        // sector, so several alternates may follow one another.
        if ((flags & kAlternate) != 0) {
            if (!needSector(chunk, error)) {
                return false;
            }
            current_.alternate = true;
            return true;
        }
        const std::string place = sectorPlace(cylinder, head, id);
        // The cylinder is 16 bits wide in the chunk but is stored in 8, so this must come before
        // the casts below.
        if (cylinder > 255 || head > 1) {
            error = pceChunkPlace(chunk) + ": " + place + " is on no diskette";
            return false;
        }
        uint8_t sizeCode = 0;
        // Finds the smallest code that holds the declared bytes: 512 gives 2. For 500 the search
        // also stops at 2, but 512 is not 500, so the size is refused. Zero bytes pass with code 0
        // and make a sector without data.
        while (sizeCode < 7 && (std::size_t{128} << sizeCode) < bytes) {
            ++sizeCode;
        }
        if (bytes > kMaxSectorBytes || (bytes != 0 && (std::size_t{128} << sizeCode) != bytes)) {
            error = place + ": " + std::to_string(bytes) + " bytes is no sector size";
            return false;
        }
        // Sectors of one track need not be adjacent in the file, so the track is looked up by
        // cylinder and head and added at its first sector.
        std::size_t trackIndex = 0;
        while (trackIndex < map_.tracks.size() && (map_.tracks[trackIndex].cylinder != cylinder ||
                                                   map_.tracks[trackIndex].head != head)) {
            ++trackIndex;
        }
        if (trackIndex == map_.tracks.size()) {
            Track track;
            track.cylinder = static_cast<uint8_t>(cylinder);
            track.head = head;
            track.frequencyModulation = fm_;
            map_.tracks.push_back(std::move(track));
        }
        // Taken only after the possible push_back, which could have moved the tracks.
        Track& track = map_.tracks[trackIndex];
        if (track.sectors.size() >= kMaxSectorsPerTrack) {
            error = place + ": more than " + std::to_string(kMaxSectorsPerTrack) +
                    " sectors on the track";
            return false;
        }
        Sector s;
        s.cylinder = static_cast<uint8_t>(cylinder);
        s.head = head;
        s.sectorId = id;
        s.sizeCode = sizeCode;
        s.hasData = bytes != 0;
        s.dataError = (flags & kDataCrcError) != 0;
        // A compressed sector takes its bytes from the fill value, and a later DATA chunk would
        // replace them.
        if ((flags & kFilled) != 0 && bytes != 0) {
            if (!spend(bytes, error)) {
                return false;
            }
            s.data.assign(bytes, fill);
        }
        track.sectors.push_back(std::move(s));
        // Set last, once the sector is in the map. This also clears the alternate flag, so the
        // following chunks count again.
        current_ = {trackIndex, track.sectors.size() - 1, bytes, true, false};
        return true;
    }

    bool ibmId(const PceChunk& chunk, std::string& error) {
        if (!needSector(chunk, error)) {
            return false;
        }
        if (chunk.data.size() < 6) {
            error = pceChunkPlace(chunk) + ": " + bytesShort(6, chunk.data.size());
            return false;
        }
        Sector& s = sector();
        // Only the recorded ID changes. The sector stays on the physical track its SECT chunk
        // named, even if the two disagree.
        s.cylinder = chunk.data[0];
        s.head = chunk.data[1];
        s.sectorId = chunk.data[2];
        s.sizeCode = chunk.data[3];
        const uint8_t flags = chunk.data[4];
        s.idError = (flags & kIdCrcError) != 0;
        // Errors add up: one already reported by SECT is kept, and a bad ID also marks the data as
        // bad.
        s.dataError = s.dataError || s.idError || (flags & kIbmDataCrcError) != 0;
        s.deleted = (flags & kDeletedMark) != 0;
        if ((flags & kNoDataMark) != 0) {
            s.hasData = false;
        }
        // This flag belongs to the track, so one such sector switches the whole track from the
        // file's default.
        map_.tracks[current_.track].frequencyModulation = false;  // an IBM MFM sector
        return true;
    }

    bool data(const PceChunk& chunk, std::string& error) {
        if (!needSector(chunk, error)) {
            return false;
        }
        Sector& s = sector();
        // A shorter chunk is accepted; the sector then holds just the bytes given.
        if (chunk.data.size() > current_.declaredBytes) {
            error = pceChunkPlace(chunk) + ": " + std::to_string(chunk.data.size()) +
                    " bytes of data for " + sectorPlace(s.cylinder, s.head, s.sectorId) + " of " +
                    std::to_string(current_.declaredBytes);
            return false;
        }
        if (!spend(chunk.data.size(), error)) {
            return false;
        }
        s.data.assign(chunk.data.begin(), chunk.data.end());
        return true;
    }

    // Called before bytes are stored, so the limit holds before memory is used. A few file bytes
    // can declare a filled sector of 16384, so the file's own size sets no bound. The budget is
    // never given back, even when data is replaced.
    bool spend(std::size_t bytes, std::string& error) {
        if (bytes > budget_) {
            error = "the sectors would hold more than 16 MiB";
            return false;
        }
        budget_ -= bytes;
        return true;
    }

    SectorMap& map_;
    bool fm_;
    Current current_;
    std::size_t budget_ = kMaxImageBytes;
};

}  // namespace

bool PsiReader::recognises(std::span<const uint8_t> file) const {
    return file.size() >= 4 && std::memcmp(file.data(), "PSI ", 4) == 0;
}

bool PsiReader::read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const {
    map = SectorMap{};
    PceChunkReader chunks(file);
    PceChunk chunk;
    if (!readPceHeader(chunks, kHeaderChunk, "PSI", chunk, error)) {
        return false;
    }
    // Parsing goes into a separate map that is moved out only at the end, so a failure leaves the
    // caller's map empty rather than half filled.
    SectorMap parsed;
    // The default encoding is read now because the loop below reuses chunk.
    Parser parser(parsed, chunk.data[2] == kFmFormat);
    for (;;) {
        if (!chunks.next(chunk, error)) {
            return false;
        }
        if (chunk.id == kEndChunk) {
            break;
        }
        if (!parser.chunk(chunk, error)) {
            return false;
        }
    }
    // The last sector has no SECT after it, so its size is checked here.
    if (!parser.finish(error)) {
        return false;
    }
    map = std::move(parsed);
    return true;
}
