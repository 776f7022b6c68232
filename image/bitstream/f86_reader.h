// 86Box floppy images ("86BF", version 2): tracks of cells at 96-tpi positions.
#pragma once

#include "image/image_reader.h"

// The table counts thin (96-tpi) tracks. A 48-tpi disk is stored twice per
// cylinder (thin tracks 2c and 2c+1 alike): such an image is read as one
// track per cylinder. Otherwise each thin track is a physical track of its
// own, and a 40-track disk captured in an 80-track drive is left to the
// double-step decision. Surface data (weak cells, holes) is not used.
// Refused: the LZF-compressed "86bf" build, zoned disks, other versions.
class F86Reader final : public ImageReader {
  public:
    std::string_view formatName() const override { return "86F"; }
    std::string_view fileExtension() const override { return ".86f"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
};
