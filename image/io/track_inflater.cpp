// Inflating one zlib-compressed track of a MAME floppy image, through zlib.
#include "image/io/track_inflater.h"

#include <zlib.h>

// Inflates exactly `size` bytes from `compressed`: the output room is one
// byte more, so that a stream giving more than it states is caught there.
bool inflateTrack(std::span<const uint8_t> compressed, std::size_t size, std::vector<uint8_t>& out,
                  std::string& why) {
    out.assign(size + 1, 0);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        why = "the decompressor cannot start";
        return false;
    }
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int status = Z_OK;
    while (status == Z_OK) {
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const std::size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    out.resize(size);
    if (produced > size) {
        why = "its compressed data inflates to more than the stated " + std::to_string(size) +
              " bytes";
        return false;
    }
    if (status != Z_STREAM_END) {
        why = "its compressed data is damaged or cut short after " + std::to_string(produced) +
              " of the stated " + std::to_string(size) + " bytes";
        return false;
    }
    if (produced < size) {
        why = "its compressed data gives only " + std::to_string(produced) + " of the stated " +
              std::to_string(size) + " bytes";
        return false;
    }
    return true;
}
