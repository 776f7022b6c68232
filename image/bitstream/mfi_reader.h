// MAME floppy images ("MAMEFLOPPYIMAGE", and the older "MESSFLOPPYIMAGE"):
// per track a zlib stream of flux transition positions over one revolution.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/image_reader.h"

// No track inflates to more than this (a revolution of a DD track holds some
// 40,000 entries, 160 KiB); a larger stated size is refused before inflating.
inline constexpr std::size_t kMaxMfiTrackBytes = 4u * 1024u * 1024u;

// Each track's flux goes through the same clock recovery and search as a
// KryoFlux or SuperCard Pro track of one revolution. Only whole-track
// positions are read when the image also holds half or quarter tracks.
// Mounted, every track is inflated once to check it, and decoded (inflated
// again) when the drive first reaches it.
class MfiReader final : public ImageReader {
  public:
    std::string_view formatName() const override { return "MAME MFI"; }
    std::string_view fileExtension() const override { return ".mfi"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
    bool mount(std::span<const uint8_t> file, OnDemandTracks& tracks,
               std::string& error) const override;
};

// One track's entries as inflated (little-endian 32-bit words: a type in the
// top four bits, a position or a length in the rest), decoded into the
// sectors of the track at (cylinder, head); `hintCellNs` is the cell the
// image's variant stands for (0 when it names none), a hint only. False with
// `error` when the entries run past one revolution.
bool decodeMfiTrack(std::span<const uint8_t> entries, bool version2, unsigned cylinder,
                    unsigned head, Track& track, std::string& error, double hintCellNs = 0);
