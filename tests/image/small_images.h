// One small image of every format ksconv reads, made here from synthetic
// content: the base that tests cut, patch or mangle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/sector_map.h"
#include "tests/support/imd_writer.h"

// Sector images. The DSK files hold short, long and unreadable sectors and
// an unformatted track; the ImageDisk file compressed, missing and
// per-sector-sized records; the PCE file filled, damaged and deleted sectors.
std::vector<uint8_t> smallExtendedDsk();
std::vector<uint8_t> smallStandardDsk();
ImdWriter smallImd();
std::vector<uint8_t> smallPsi();
// Two tracks, with `advanced` compression or none and with a comment or
// none; the old compression is asLzwTeleDisk() of the plain file.
std::vector<uint8_t> smallTeleDisk(bool advanced, bool comment);

// What the small bitstream images hold: two tracks of small sectors, one deleted.
SectorMap smallBitstreamMap();
// A sector of those images: at (c, h), ID `r`, 128 << `n` bytes of a pattern
// that differs from sector to sector.
Sector bitstreamSector(uint8_t c, uint8_t h, uint8_t r, uint8_t n);
// The cells per track the small bitstream images are padded to.
inline constexpr std::size_t kSmallBitstreamCells = 8000;

// Flux: an .scp file of two tracks with long intervals, and a KryoFlux
// stream of three revolutions.
std::vector<uint8_t> smallScp();
std::vector<uint8_t> smallKryoFluxStream();
