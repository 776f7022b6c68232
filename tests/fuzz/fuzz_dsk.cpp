// Fuzz target: CPC DSK and extended DSK files through the DSK reader.
#include "image/sector/dsk_reader.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // A DSK image stores its sectors as they are: never more bytes than the file.
    fuzz::fuzzReader(dskReader(), data, size, size);
    return 0;
}
