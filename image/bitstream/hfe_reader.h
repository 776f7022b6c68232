// HxC Floppy Emulator images: HFE revision 0/1 ("HXCPICFE") and HFE v3
// ("HXCHFEV3", whose track data may hold opcodes).
#pragma once

#include "image/image_reader.h"

// Each cylinder's two sides are interleaved in 256-byte halves of 512-byte
// blocks; the earliest cell is the least significant bit of each byte. The
// tracks are decoded as MFM, one revolution from the index.
class HfeReader final : public ImageReader {
  public:
    std::string_view formatName() const override { return "HFE"; }
    std::string_view fileExtension() const override { return ".hfe"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
};
