// The web page has no libarchive: a zipped KryoFlux set is refused with a
// message; the set's files themselves can be given instead.
#include "image/io/zip_archive.h"

namespace {

const char* const kWhy =
    "a zipped KryoFlux set, which the web page cannot unpack (give the set's "
    "files, or use ksconv)";

}  // namespace

bool looksLikeZip(const std::vector<uint8_t>& start) {
    return start.size() >= 4 && start[0] == 'P' && start[1] == 'K' &&
           ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6));
}

bool listZip(const std::string&, std::vector<std::string>& names, std::string& error) {
    names.clear();
    error = kWhy;
    return false;
}

bool readZipEntries(
    const std::string&, const std::function<bool(const std::string&)>&, std::size_t,
    const std::function<bool(const std::string&, std::vector<uint8_t>&, std::string&)>&,
    std::string& error) {
    error = kWhy;
    return false;
}
