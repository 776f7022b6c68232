// Writes ImageDisk files for tests, well-formed or deliberately odd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One track record's header and maps, written exactly as given: the caller
// sets the head byte's map flags (0x80 cylinder map, 0x40 head map) and size
// code 0xFF itself, so that a flag without its map can be written too.
struct ImdTrackHeader {
    uint8_t mode = 5;  // MFM, 250 kbps
    uint8_t cylinder = 0;
    uint8_t headByte = 0;
    uint8_t sizeCode = 2;  // 512 bytes
    std::vector<uint8_t> ids = {};
    std::vector<uint8_t> cylinderMap = {};
    std::vector<uint8_t> headMap = {};
    std::vector<uint16_t> sizeTable = {};
};

class ImdWriter {
  public:
    // The header line, CR LF, the comment and the closing 0x1A.
    explicit ImdWriter(const std::string& comment = "synthetic test image");

    // Starts a track record; its sector count is ids.size().
    ImdWriter& track(const ImdTrackHeader& header);
    // Sector data records: type, then the bytes (full data, or one fill byte).
    ImdWriter& record(uint8_t type, const std::vector<uint8_t>& bytes);
    ImdWriter& fillRecord(uint8_t type, uint8_t value) { return record(type, {value}); }
    ImdWriter& noDataRecord() { return record(0, {}); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // Offsets where a file may end and still be whole: after the comment and
    // after each complete track record.
    std::vector<std::size_t> wholeLengths() const;

  private:
    std::vector<uint8_t> bytes_;
    std::vector<std::size_t> trackStarts_;
};

// `size` bytes that differ from sector to sector: byte i is (seed * 31 + i * 7) & 0xFF.
std::vector<uint8_t> imdPattern(uint8_t seed, std::size_t size);
