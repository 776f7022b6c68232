// Bytes as lower-case hexadecimal, two digits a byte: digests and raw names in reports.
#pragma once

#include <cstdint>
#include <span>
#include <string>

std::string toHex(std::span<const uint8_t> bytes);
