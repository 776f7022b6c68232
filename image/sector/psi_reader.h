// PCE sector images (.PSI): chunks of sector headers and data.
#pragma once

#include "image/image_reader.h"

// What the map records: each SECT chunk is a sector of the physical track it
// names, its ID that track's cylinder and head and the chunk's sector number
// unless an IBMM chunk gives the ID field as recorded, with its faults (ID or
// data CRC error, deleted mark, no data mark). A compressed sector is its
// fill byte repeated. An alternate copy of a sector (another read of the same
// place) is left out: the first copy stands for it. Chunks ksconv has no use
// for (comments, positions, timing) are checked and skipped. Refused: any
// CRC mismatch, a file without its END chunk, a sector larger than 16 KiB or
// whose size is no sector size, more than 255 sectors on a track.
class PsiReader final : public ImageReader {
  public:
    std::string_view formatName() const override { return "PCE sector image"; }
    std::string_view fileExtension() const override { return ".psi"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
};
