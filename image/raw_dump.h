// Raw sector dumps (.IMG): recognised by their size only, to say why they cannot be read.
#pragma once

#include <cstddef>
#include <string>

// "40 cylinders, 2 heads, 9 sectors of 512 bytes" for the size of a PC
// diskette's raw dump, or an empty string for any other size.
std::string rawDumpGeometry(std::size_t size);
