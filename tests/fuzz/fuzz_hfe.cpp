// Fuzz target: files through the HfeReader, the MFM track decoder and the controller.
#include "image/bitstream/hfe_reader.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const HfeReader reader;
    // Sectors come from the cells of at most a few hundred tracks.
    fuzz::fuzzReader(reader, data, size, kMaxImageBytes);
    return 0;
}
