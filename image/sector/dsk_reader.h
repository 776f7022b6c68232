// CPC DSK images, standard ("MV - CPCEMU") and extended: header, track blocks, sector lists.
#pragma once

#include "image/image_reader.h"

// Reads both flavours; the flavour only changes where each sector's bytes lie.
//
// How the recorded controller status becomes a sector's flags:
// - ST2 DD (with or without ST1 DE): data CRC error; the stored bytes are kept.
// - ST1 DE without ST2 DD: a CRC error in the ID field. A controller that
//   finds that ID ends the read with DE, just as for bad data, so the sector
//   is marked as a data error (its stored bytes, if any, are kept).
// - ST2 MD, ST1 ND, ST1 MA together with ST2 MD, or a stored length of 0:
//   the ID was seen but the data field was not; the sector has no data.
// - ST1 MA without ST2 MD: the ID address mark was missing, so the entry
//   describes data no read can find; the sector has no ID field.
// - ST2 CM: deleted data address mark.
// Other bits are artefacts of how the sector was dumped and are ignored.
//
// An extended image may store k copies of a sector (k >= 2, a weak sector
// read several times); the first copy is kept. A stored length shorter than
// the sector keeps the bytes stored. Sectors keep their order in the list,
// duplicate sector numbers included: the first one passing the head wins.
// Each track block's place comes from its position in the file, not from the
// cylinder and side bytes it carries. An extended track whose size is 0 is
// present in the map as an unformatted track (no sectors). An extended
// track's own size code is not used (each sector has its own size and stored
// length); a standard track's fixes every slot and must be 0 to 7.
class DskReader : public ImageReader {
  public:
    std::string_view formatName() const override { return "DSK"; }
    std::string_view fileExtension() const override { return ".dsk"; }
    bool recognises(std::span<const uint8_t> file) const override;
    bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const override;
};

const ImageReader& dskReader();
