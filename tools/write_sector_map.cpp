// write_sector_map IMAGE MAP: reads a disk image with ksconv's own readers
// and writes it as a flat sector map file, the form in which DISKETTE.COM
// serves it as a diskette drive under DOSBox.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "platform/host/images/image_file.h"
#include "tools/dosbox/sector_map_writer.h"

int main(int argc, char** argv) {
    std::string imagePath;
    std::string mapPath;
    CLI::App app{"Writes a disk image ksconv can mount as a flat sector map for DOSBox."};
    app.add_option("image", imagePath, "disk image (any format ksconv reads)")->required();
    app.add_option("map", mapPath, "sector map file to write")->required();
    CLI11_PARSE(app, argc, argv);

    LoadedImage image;
    std::string message;
    if (loadImage(imagePath, image, message) != LoadStatus::Loaded) {
        std::cerr << "write_sector_map: " << message << "\n";
        return 2;
    }
    std::vector<uint8_t> file;
    if (!encodeSectorMap(image.map, file, message)) {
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
