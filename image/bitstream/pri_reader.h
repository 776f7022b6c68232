// PCE bitstream images (.PRI): chunks of track headers and MFM cells.
#pragma once

#include "image/image_reader.h"

// Each TRAK chunk names a physical track and its length in cells; the DATA
// chunk after it holds the cells, the first in the most significant bit,
// decoded as one revolution through the MFM layer. Chunks ksconv has no use
// for (comments, weak bits, clock changes) are checked and skipped. Refused:
// any CRC mismatch, a file without its END chunk, a track longer than its
// data or than any diskette's, the same track twice.
class PriReader final : public ImageReader {
  public:
    std::string_view formatName() const override { return "PCE bitstream image"; }
    std::string_view fileExtension() const override { return ".pri"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
};
