// TeleDisk (.TD0) images, plain and with advanced compression.
#pragma once

#include <cstddef>

#include "image/image_reader.h"

// More track records than two sides of 86 cylinders is no diskette.
inline constexpr std::size_t kMaxTeleDiskTracks = 2 * 86;

// Reads TeleDisk files into a sector map. What the map records:
// - sectors in file order, duplicates of an ID included (TeleDisk may capture
//   a track more than once); whoever reads by ID takes the first match;
// - a record TeleDisk invented for data it found without an ID field (flag
//   0x40) has hasIdField = false, whatever number TeleDisk gave it;
// - sectors without a data block (flags 0x10, 0x20, or size code 8 and more)
//   have hasData = false and no bytes.
// Advanced compression comes in two kinds, chosen by the format version: LZW
// before 2.0, LZHUF from 2.0 on. Refused: a later volume of a multi-volume
// set, any CRC mismatch, and any block that does not expand to exactly its
// sector.
class TeleDiskReader final : public ImageReader {
  public:
    std::string_view formatName() const override { return "TeleDisk"; }
    std::string_view fileExtension() const override { return ".td0"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
};
