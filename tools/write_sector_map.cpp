// write_sector_map IMAGE MAP: reads a disk image with ksconv's own readers
// and writes it as a flat sector map file, the form in which DISKETTE.COM
// serves it as a diskette drive under DOSBox.
#include <cstring>
#include <fstream>
#include <iostream>

#include "image/image_file.h"
#include "tools/dosbox/sector_map_writer.h"

int main(int argc, char** argv) {
    const char usage[] =
        "Writes a disk image ksconv can mount as a flat sector map for DOSBox.\n"
        "Usage: write_sector_map IMAGE MAP\n"
        "  IMAGE  disk image (any format ksconv reads)\n"
        "  MAP    sector map file to write\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << usage;
        return 0;
    }
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::cerr << "write_sector_map: an IMAGE and a MAP are needed\n" << usage;
        return 2;
    }
    const std::string imagePath = argv[1];
    const std::string mapPath = argv[2];

    MountedDisk image;
    std::string message;
    if (loadImage(imagePath, image, message) != LoadStatus::Loaded) {
        std::cerr << "write_sector_map: " << message << "\n";
        return 2;
    }
    std::vector<uint8_t> file;
    if (!encodeSectorMap(everyTrack(image.tracks()), file, message)) {
        std::cerr << "write_sector_map: " << imagePath << ": " << message << "\n";
        return 2;
    }
    std::ofstream out(mapPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
        std::cerr << "write_sector_map: cannot write " << mapPath << "\n";
        return 1;
    }
    return 0;
}
