// Marks one sector of an image file libdsk wrote as read with a data CRC
// error or as carrying a deleted data mark: libdsk's writers cannot record either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SectorMarks {
    bool dataError = false;
    bool deleted = false;
};

// `file` is the whole image in the layout of libdsk driver `type` ("imd",
// "edsk" or "tele"). Finds the sector with ID `sectorId` on the physical
// track (cylinder, head) and sets the marks asked for; false with `error`
// when the file is not as expected or the sector is not there.
bool markSector(std::vector<uint8_t>& file, const std::string& type, unsigned cylinder,
                unsigned head, unsigned sectorId, SectorMarks marks, std::string& error);
