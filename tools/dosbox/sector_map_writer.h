// Turns a sector map, as ksconv's image readers give it, into the bytes of a
// flat sector map file (sector_map_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/sector_map.h"

// False with `error` saying why when the map has more tracks or sectors than
// the DOSBox service can hold.
bool encodeSectorMap(const SectorMap& map, std::vector<uint8_t>& file, std::string& error);
