// The ImageDisk (.imd) reader: header, comment, then one record per track.
#pragma once

#include "image/image_reader.h"

class ImdReader final : public ImageReader {
  public:
    std::string_view formatName() const override { return "ImageDisk"; }
    std::string_view fileExtension() const override { return ".imd"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
};
