// How every image reader words the place of a fault and the numbers in it, so
// that a message reads the same whatever the format: "cylinder 4 head 1
// sector 103: ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// "cylinder 4 head 1": a physical track.
std::string trackPlace(unsigned cylinder, unsigned head);

// "cylinder 4 head 1 sector 103": a sector by its ID number on a physical track.
std::string sectorPlace(unsigned cylinder, unsigned head, unsigned sectorId);

// "0x1A", "0xCA6F": a value in hexadecimal with at least `digits` digits.
std::string hexValue(unsigned value, int digits = 2);

// "needs 512 bytes but the file has only 17 left".
std::string bytesShort(std::size_t needed, std::size_t remaining);
