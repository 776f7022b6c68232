// Writes TeleDisk (.TD0) images, plain or compressed, for fixtures and tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace td0 {

// Sector flags as TeleDisk records them.
inline constexpr uint8_t kDuplicate = 0x01;
inline constexpr uint8_t kDataError = 0x02;
inline constexpr uint8_t kDeleted = 0x04;
inline constexpr uint8_t kSkipped = 0x10;    // no data block follows
inline constexpr uint8_t kNoData = 0x20;     // no data block follows
inline constexpr uint8_t kNoIdField = 0x40;  // an invented ID for data found without one

// How a data block stores its sector.
enum class Encoding {
    Raw,           // method 0
    RepeatedPair,  // method 1: the sector must be one byte pair repeated
    Fragments,     // method 2: literal runs and runs of a repeated pair
    Smallest,      // whichever of the three is shortest
};

struct SectorRecord {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    uint8_t sectorId = 1;
    uint8_t sizeCode = 2;
    uint8_t flags = 0;
    std::vector<uint8_t> data;  // 128 << sizeCode bytes when a data block follows
    Encoding encoding = Encoding::Smallest;
};

struct TrackRecord {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    bool frequencyModulation = false;
    std::vector<SectorRecord> sectors;
};

struct Comment {
    std::string text;    // lines separated by NUL
    uint8_t year = 126;  // since 1900
    uint8_t month = 11;  // 0 = January
    uint8_t day = 16;
    uint8_t hour = 12;
    uint8_t minute = 0;
    uint8_t second = 0;
};

struct Header {
    bool advancedCompression = false;
    bool literalsOnly = false;  // with advanced compression: no back references
    uint8_t version = 21;       // 2.1
    uint8_t dataRate = 0;       // 250 kbps; bit 7 = the whole disk is FM
    uint8_t driveType = 1;      // 360K 5.25"
    uint8_t stepping = 0;       // bit 7 (comment follows) is set by the writer
    uint8_t dosAllocation = 0;
    uint8_t sides = 2;
};

struct Image {
    Header header;
    std::optional<Comment> comment;
    std::vector<TrackRecord> tracks;
};

// Whether a sector record is followed by a data block.
bool hasDataBlock(uint8_t sizeCode, uint8_t flags);

// A whole image file.
std::vector<uint8_t> write(const Image& image);

// The pieces, for building files with deliberate faults. The stream is what
// follows the 12-byte image header before any compression.
std::vector<uint8_t> imageHeader(const Header& header, bool withComment);
void appendComment(std::vector<uint8_t>& stream, const Comment& comment);
void appendTrackHeader(std::vector<uint8_t>& stream, uint8_t count, uint8_t cylinder,
                       uint8_t headByte);
// The 6-byte header with its CRC byte, and the data block when one follows.
void appendSector(std::vector<uint8_t>& stream, const SectorRecord& sector);
// Only the data block: length, method and encoded bytes.
void appendDataBlock(std::vector<uint8_t>& stream, std::span<const uint8_t> data,
                     Encoding encoding);
void appendEndRecord(std::vector<uint8_t>& stream);
// The image header followed by the stream, compressed if the header says so.
std::vector<uint8_t> finish(const Header& header, bool withComment,
                            std::span<const uint8_t> stream);

}  // namespace td0
