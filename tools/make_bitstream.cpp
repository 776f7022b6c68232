// Rewrites a sector image (any format ksconv reads) as an MFM bitstream
// image: make_bitstream IN OUT, where OUT ends in .hfe, .86f, .mfm or .mfi.
#include <cstdio>
#include <fstream>
#include <string>

#include "image/image_file.h"
#include "tools/bitstream/bitstream_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_bitstream IN OUT.hfe|OUT.86f|OUT.mfm|OUT.mfi\n");
        return 2;
    }
    const std::string in = argv[1];
    const std::string out = argv[2];
    MountedDisk image;
    std::string message;
    // The tracks stay where the image has them, double-stepped or not.
    if (loadImage(in, image, message, Stepping::Single) != LoadStatus::Loaded) {
        std::fprintf(stderr, "make_bitstream: %s\n", message.c_str());
        return 1;
    }
    const SectorMap map = everyTrack(image.tracks());
    std::vector<uint8_t> file;
    if (out.size() > 4 && out.substr(out.size() - 4) == ".hfe") {
        file = bitstream::writeHfe(map);
    } else if (out.size() > 4 && out.substr(out.size() - 4) == ".86f") {
        file = bitstream::writeF86(map);
    } else if (out.size() > 4 && out.substr(out.size() - 4) == ".mfm") {
        file = bitstream::writeHxcMfm(map);
    } else if (out.size() > 4 && out.substr(out.size() - 4) == ".mfi") {
        file = bitstream::writeMfi(map);
    } else {
        std::fprintf(stderr, "make_bitstream: %s: the name must end in .hfe, .86f, .mfm or .mfi\n",
                     out.c_str());
        return 2;
    }
    std::ofstream stream(out, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(file.data()),
                 static_cast<std::streamsize>(file.size()));
    if (!stream.good()) {
        std::fprintf(stderr, "make_bitstream: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
