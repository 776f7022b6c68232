// Fuzz target: TeleDisk files, plain and compressed, through the TeleDisk reader and the
// controller.
#include "image/sector/td0_reader.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const TeleDiskReader reader;
    // Run-length blocks and decompression expand: the reader's own limit is the bound.
    fuzz::fuzzReader(reader, data, size, kMaxImageBytes);
    return 0;
}
