// Reads a diskette image through libdsk into a sector map: the independent
// reader ksconv's own image readers are compared with.
#pragma once

#include <string>

#include "image/sector_map.h"

// Copies `path` to a private temporary folder and reads the copy with libdsk
// driver `driver` ("imd", "tele", "edsk", ...), so libdsk never touches the
// original. Every track libdsk finds (cylinders 0 to 83, both heads) is
// listed with the sectors its ID list names, each read by its ID. Tracks
// libdsk reports with no sectors are left out. A sector libdsk reads with
// a CRC error keeps the data it returned and `dataError`; one it finds no
// data for has `hasData` false. libdsk's "deleted" answer is recorded as
// it gives it, which is not reliable. False with `error` when the file
// cannot be copied or libdsk will not open it.
bool readWithLibdsk(const std::string& path, const char* driver, SectorMap& map,
                    std::string& error);
