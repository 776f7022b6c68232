// Raw sector dumps (.IMG): recognised by their size only, to say why they cannot be read.
#include "image/raw_dump.h"

namespace {

struct Geometry {
    unsigned cylinders;
    unsigned heads;
    unsigned sectors;
};

// The PC's diskette formats, 512-byte sectors throughout.
constexpr Geometry kGeometries[] = {
    {40, 1, 8}, {40, 1, 9},  {40, 2, 8},  {40, 2, 9},
    {80, 2, 9}, {80, 2, 15}, {80, 2, 18}, {80, 2, 36},
};

}  // namespace

std::string rawDumpGeometry(std::size_t size) {
    for (const Geometry& g : kGeometries) {
        if (size == std::size_t{g.cylinders} * g.heads * g.sectors * 512) {
            return std::to_string(g.cylinders) + " cylinders, " + std::to_string(g.heads) +
                   (g.heads == 1 ? " head, " : " heads, ") + std::to_string(g.sectors) +
                   " sectors of 512 bytes";
        }
    }
    return "";
}
