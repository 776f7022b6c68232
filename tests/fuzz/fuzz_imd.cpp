// Fuzz target: ImageDisk files through the ImageDisk reader and the controller.
#include "image/sector/imd_reader.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const ImdReader reader;
    // Fill records expand: the reader's own limit is the bound.
    fuzz::fuzzReader(reader, data, size, kMaxImageBytes);
    return 0;
}
