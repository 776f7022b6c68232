// MAME floppy images ("MAMEFLOPPYIMAGE", and the older "MESSFLOPPYIMAGE"):
// per track a zlib stream of flux transition positions over one revolution.
#pragma once

#include <cstddef>

#include "image/image_reader.h"

// No track inflates to more than this (a revolution of a DD track holds some
// 40,000 entries, 160 KiB); a larger stated size is refused before inflating.
inline constexpr std::size_t kMaxMfiTrackBytes = 4u * 1024u * 1024u;

// The flux becomes cells by a clock that follows the track's own rate, then
// the cells are decoded as MFM. Only whole-track positions are read when the
// image also holds half or quarter tracks.
class MfiReader final : public ImageReader {
  public:
    std::string_view formatName() const override { return "MAME MFI"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
};
