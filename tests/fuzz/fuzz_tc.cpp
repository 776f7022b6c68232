// Fuzz target: TransCopy images through the TC reader, the MFM track decoder and the controller.
#include "image/bitstream/tc_reader.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const TransCopyReader reader;
    fuzz::fuzzReader(reader, data, size, kMaxImageBytes);
    return 0;
}
