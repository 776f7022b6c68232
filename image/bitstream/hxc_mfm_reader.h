// HxC MFM images ("HXCMFM"): a header, a list of tracks, each track one
// revolution of cells from the index, earliest cell in the most significant bit.
#pragma once

#include "image/image_reader.h"

// The list's own track and side numbers must agree with its order
// (track-major), so that no track can be filed twice.
class HxcMfmReader final : public ImageReader {
  public:
    std::string_view formatName() const override { return "HxC MFM"; }
    std::string_view fileExtension() const override { return ".mfm"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
};
