// Fuzzes the page's own zip reader and its inflater bridge, zlib standing in
// for the browser's DecompressionStream: the listing, then every member
// inflated under the page's caps, each refusal one line.
#include <string>
#include <vector>

#include "image/flux/kryoflux_stream.h"
#include "image/io/byte_source.h"
#include "image/io/zip_archive.h"
#include "tests/fuzz/reader_harness.h"

namespace {

void requireOneLine(const std::string& error) {
    fuzz::require(!error.empty(), "a refusal without a message");
    fuzz::require(error.find('\n') == std::string::npos, "a refusal of more than one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const MemorySource source(std::span<const uint8_t>(data, size));
    std::vector<std::string> names;
    std::string error;
    if (!listZip(source, names, error)) {
        requireOneLine(error);
        return 0;
    }
    fuzz::require(names.size() <= kMaxArchiveEntries, "more members listed than the cap");
    std::size_t read = 0;
    std::uint64_t inflated = 0;
    // The filter accepts every name, which is what lets the final check demand as many members
    // read as listed.
    const bool whole = readZipEntries(
        source, [](const std::string&) { return true; }, kMaxStreamFileBytes,
        [&](const std::string& name, std::vector<uint8_t>& bytes, std::string&) {
            // Here read is still the index of the current member, so the third one must match
            // names[2]; the bound is tested first to keep that lookup inside the list.
            fuzz::require(read < names.size() && names[read] == name,
                          "a member read that the listing does not have at its place");
            fuzz::require(bytes.size() <= kMaxStreamFileBytes, "a member past its cap");
            // The size is added before the comparison, so the member that crosses the total cap
            // trips the check itself.
            inflated += bytes.size();
            fuzz::require(inflated <= kMaxArchiveBytes, "an archive inflated past its cap");
            ++read;
            return true;
        },
        error);
    // A refusal can come after some members were already delivered, so read is not compared with
    // the listing on this path.
    if (!whole) {
        requireOneLine(error);
        return 0;
    }
    fuzz::require(read == names.size(), "a listed member never read");
    return 0;
}
