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

// Sets the mode byte of every track of an ImageDisk file (its encoding and
// data rate: 3 is MFM at 500 kbit/s, 4 at 300, 5 at 250), which libdsk's
// writer does not take from the geometry; false with `error` when the file
// is not as expected.
bool setImdMode(std::vector<uint8_t>& file, uint8_t mode, std::string& error);
