// The ImageDisk (.imd) reader: header, comment, then one record per track.
#include "image/sector/imd_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <utility>

#include "image/fault_place.h"
#include "image/io/byte_reader.h"

namespace {

// "IMD " opens every ImageDisk file; the header line and the free comment
// after it end at the first 0x1A byte, which a comment cannot contain.
constexpr std::array<uint8_t, 4> kSignature = {'I', 'M', 'D', ' '};
constexpr uint8_t kCommentEnd = 0x1A;
// Header and comment are a few lines of text; a file without 0x1A in this
// many bytes is not worth scanning further.
constexpr std::size_t kCommentSearchLimit = 64 * 1024;

// Mode byte: 0-2 are FM at 500/300/250 kbps, 3-5 MFM at the same rates.
constexpr uint8_t kHighestMode = 5;
constexpr uint8_t kHighestFmMode = 2;
// The data rate of each mode in kbit/s: FM then MFM at 500, 300 and 250.
constexpr uint16_t kModeRates[] = {500, 300, 250, 500, 300, 250};

// Head byte: bit 0 is the physical head, bit 7 announces a cylinder map,
// bit 6 a head map; the bits between are unused and must be clear.
constexpr uint8_t kHeadBit = 0x01;
constexpr uint8_t kCylinderMapFlag = 0x80;
constexpr uint8_t kHeadMapFlag = 0x40;
constexpr uint8_t kUnusedHeadBits = 0x3E;

// Size code: 128 << code bytes for codes 0-6; 0xFF means a table of 16-bit
// byte counts, one per sector, follows the maps.
constexpr uint8_t kHighestSizeCode = 6;
constexpr uint8_t kSizeTableFollows = 0xFF;
constexpr unsigned kSmallestTableSize = 128;
constexpr unsigned kLargestTableSize = 16384;

// Sector record types 1-8 are 1 + a set of three flags; 0 is "no data".
constexpr uint8_t kHighestRecordType = 8;
constexpr uint8_t kCompressedFlag = 0x01;
constexpr uint8_t kDeletedFlag = 0x02;
constexpr uint8_t kDataErrorFlag = 0x04;

// "cylinder 4 head 1 sector 103 (2 of 9)": a sector by its ID and its place in the record.
std::string sectorWhere(uint8_t cylinder, uint8_t head, std::size_t index, std::size_t count,
                        uint8_t sectorId) {
    return sectorPlace(cylinder, head, sectorId) + " (" + std::to_string(index + 1) + " of " +
           std::to_string(count) + ")";
}

// Finds the end of the header and comment; `dataStart` is the byte after 0x1A.
bool skipComment(std::span<const uint8_t> file, std::size_t& dataStart, std::string& error) {
    const std::size_t searched = std::min(file.size(), kCommentSearchLimit);
    const auto end = std::find(file.begin(), file.begin() + searched, kCommentEnd);
    if (end == file.begin() + searched) {
        error = searched == file.size()
                    ? "the header and comment never end: no 0x1A byte in the file"
                    : "the header and comment never end: no 0x1A byte in the first " +
                          std::to_string(kCommentSearchLimit) + " bytes";
        return false;
    }
    dataStart = static_cast<std::size_t>(end - file.begin()) + 1;
    return true;
}

// Byte counts from a 0xFF size table: a power of two from 128 to 16384.
bool sizeCodeOf(unsigned byteCount, uint8_t& sizeCode) {
    if (byteCount < kSmallestTableSize || byteCount > kLargestTableSize ||
        !std::has_single_bit(byteCount)) {
        return false;
    }
    sizeCode = static_cast<uint8_t>(std::countr_zero(byteCount) - 7);
    return true;
}

// Everything a track record says before its sector data.
struct TrackHeader {
    uint8_t mode = 0;
    uint8_t cylinder = 0;
    uint8_t headByte = 0;
    uint8_t sectorCount = 0;
    uint8_t sizeCode = 0;
};

class ImdParser {
  public:
    ImdParser(std::span<const uint8_t> file, std::size_t dataStart, SectorMap& map,
              std::string& error)
        : file_(file), cursor_(file, dataStart), map_(map), error_(error) {}

    bool parse() {
        while (!cursor_.atEnd()) {
            if (!parseTrack()) {
                return false;
            }
        }
        return true;
    }

  private:
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool parseTrack() {
        const std::size_t recordOffset = cursor_.offset();
        std::span<const uint8_t> bytes;
        if (!cursor_.take(5, bytes)) {
            std::string where = "track record " + std::to_string(map_.tracks.size() + 1) +
                                " at offset " + std::to_string(recordOffset);
            if (cursor_.remaining() >= 3) {
                where +=
                    ", " + trackPlace(file_[recordOffset + 1], file_[recordOffset + 2] & kHeadBit);
            }
            return fail(where + ": the file ends inside the 5-byte track header");
        }
        TrackHeader header{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
        const uint8_t head = header.headByte & kHeadBit;
        const std::string place = trackPlace(header.cylinder, head);

        if (header.mode > kHighestMode) {
            return fail(place + ": mode " + std::to_string(header.mode) +
                        " is not one of 0-5 (FM or MFM at 500, 300 or 250 kbps)");
        }
        if ((header.headByte & kUnusedHeadBits) != 0) {
            return fail(place + ": head byte " + hexValue(header.headByte) +
                        " has unused bits set (only bits 0, 6 and 7 may be)");
        }
        if (header.sizeCode > kHighestSizeCode && header.sizeCode != kSizeTableFollows) {
            return fail(place + ": sector size code " + std::to_string(header.sizeCode) +
                        " is not one of 0-6 or 0xFF");
        }
        const unsigned placeIndex = header.cylinder * 2u + head;
        if (seen_[placeIndex]) {
            return fail(place + ": the image has this track twice");
        }
        seen_[placeIndex] = true;

        Track track;
        track.cylinder = header.cylinder;
        track.head = head;
        track.frequencyModulation = header.mode <= kHighestFmMode;
        track.statedRateKbps = kModeRates[header.mode];
        track.sectors.resize(header.sectorCount);
        if (!readMaps(header, place, track)) {
            return false;
        }
        for (std::size_t i = 0; i < track.sectors.size(); ++i) {
            if (!readSectorRecord(track.cylinder, track.head, i, track.sectors.size(),
                                  track.sectors[i])) {
                return false;
            }
        }
        map_.tracks.push_back(std::move(track));
        return true;
    }

    // The numbering map, the optional cylinder and head maps, then the
    // optional size table, in that order.
    bool readMaps(const TrackHeader& header, const std::string& place, Track& track) {
        const std::size_t n = header.sectorCount;
        std::span<const uint8_t> numbers;
        if (!cursor_.take(n, numbers)) {
            return fail(place + ": the sector numbering map " + bytesShort(n, cursor_.remaining()));
        }
        std::span<const uint8_t> cylinders;
        if ((header.headByte & kCylinderMapFlag) != 0 && !cursor_.take(n, cylinders)) {
            return fail(place + ": the cylinder map " + bytesShort(n, cursor_.remaining()));
        }
        std::span<const uint8_t> heads;
        if ((header.headByte & kHeadMapFlag) != 0 && !cursor_.take(n, heads)) {
            return fail(place + ": the head map " + bytesShort(n, cursor_.remaining()));
        }
        std::span<const uint8_t> sizes;
        if (header.sizeCode == kSizeTableFollows && !cursor_.take(2 * n, sizes)) {
            return fail(place + ": the sector size table " +
                        bytesShort(2 * n, cursor_.remaining()));
        }
        for (std::size_t i = 0; i < n; ++i) {
            Sector& sector = track.sectors[i];
            sector.sectorId = numbers[i];
            sector.cylinder = cylinders.empty() ? track.cylinder : cylinders[i];
            sector.head = heads.empty() ? track.head : heads[i];
            if (sizes.empty()) {
                sector.sizeCode = header.sizeCode;
                continue;
            }
            const unsigned byteCount = sizes[2 * i] | (sizes[2 * i + 1] << 8);
            if (!sizeCodeOf(byteCount, sector.sizeCode)) {
                return fail(sectorWhere(track.cylinder, track.head, i, n, sector.sectorId) +
                            ": size table entry " + std::to_string(byteCount) +
                            " is not a power of two from 128 to 16384 bytes");
            }
        }
        return true;
    }

    bool readSectorRecord(uint8_t cylinder, uint8_t head, std::size_t index, std::size_t count,
                          Sector& sector) {
        std::span<const uint8_t> typeByte;
        if (!cursor_.take(1, typeByte)) {
            return fail(sectorWhere(cylinder, head, index, count, sector.sectorId) +
                        ": the file ends before the sector's data record");
        }
        const uint8_t type = typeByte[0];
        if (type > kHighestRecordType) {
            return fail(sectorWhere(cylinder, head, index, count, sector.sectorId) +
                        ": record type " + std::to_string(type) + " is not one of 0-8");
        }
        if (type == 0) {
            sector.hasData = false;
            return true;
        }
        const uint8_t flags = type - 1;
        sector.deleted = (flags & kDeletedFlag) != 0;
        sector.dataError = (flags & kDataErrorFlag) != 0;
        const std::size_t size = std::size_t{128} << sector.sizeCode;
        // A one-byte fill record can stand for 16 KiB; the total a file may
        // expand to is bounded like every other decoder's output.
        if (size > kMaxImageBytes - decodedBytes_) {
            return fail(sectorWhere(cylinder, head, index, count, sector.sectorId) +
                        ": the sectors so far expand to more than 16 MiB");
        }
        decodedBytes_ += size;
        const bool compressed = (flags & kCompressedFlag) != 0;
        std::span<const uint8_t> stored;
        if (!cursor_.take(compressed ? 1 : size, stored)) {
            return fail(
                sectorWhere(cylinder, head, index, count, sector.sectorId) + ": the " +
                (compressed ? std::string("fill byte") : std::to_string(size) + "-byte data") +
                " of record type " + std::to_string(type) + " " +
                bytesShort(compressed ? 1 : size, cursor_.remaining()));
        }
        if (compressed) {
            sector.data.assign(size, stored[0]);
        } else {
            sector.data.assign(stored.begin(), stored.end());
        }
        return true;
    }

    std::span<const uint8_t> file_;
    ByteReader cursor_;
    SectorMap& map_;
    std::string& error_;
    std::array<bool, 512> seen_{};  // by cylinder * 2 + head
    std::size_t decodedBytes_ = 0;
};

}  // namespace

bool ImdReader::recognises(std::span<const uint8_t> file) const {
    return file.size() >= kSignature.size() &&
           std::equal(kSignature.begin(), kSignature.end(), file.begin());
}

bool ImdReader::read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const {
    map = SectorMap{};
    if (!recognises(file)) {
        error = "the file does not begin with \"IMD \"";
        return false;
    }
    std::size_t dataStart = 0;
    if (!skipComment(file, dataStart, error)) {
        return false;
    }
    SectorMap parsed;
    if (!ImdParser(file, dataStart, parsed, error).parse()) {
        return false;
    }
    map = std::move(parsed);
    return true;
}
