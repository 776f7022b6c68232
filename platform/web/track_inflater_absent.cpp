// The web page has no zlib: MAME floppy images are refused with a message.
#include "image/io/track_inflater.h"

bool inflateTrack(std::span<const uint8_t>, std::size_t, std::vector<uint8_t>& out,
                  std::string& why) {
    out.clear();
    why = "its tracks are zlib-compressed, and the web page cannot inflate them (use ksconv)";
    return false;
}
