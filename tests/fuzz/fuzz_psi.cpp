// Fuzz target: PCE sector images through the PSI reader and the controller.
#include "image/sector/psi_reader.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const PsiReader reader;
    fuzz::fuzzReader(reader, data, size, kMaxImageBytes);
    return 0;
}
