// TransCopy track images (.TC, magic 5AA5h): a table of tracks of raw MFM cells.
#pragma once

#include "image/image_reader.h"

// The file begins with 5Ah A5h; a table at 305h gives each track's offset
// (big-endian, in 256-byte units, 0 for a track not copied) and one at 505h
// its length in bytes (little-endian), 160 entries each in the order
// cylinder 0 head 0, cylinder 0 head 1, ... Each track's bytes are MFM cells,
// the first in the most significant bit, one revolution from the index.
// Refused: a file too short for its tables, a track past the end of the file
// or reaching into the tables or into another track. (A length field of 16
// bits holds no track longer than any diskette's.)
class TransCopyReader final : public ImageReader {
  public:
    std::string_view formatName() const override { return "TransCopy"; }
    std::string_view fileExtension() const override { return ".tc"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
};
