// Inflating one zlib-compressed track of a MAME floppy image in the browser.
#include "image/io/track_inflater.h"
#include "platform/web/browser_inflate.h"

bool inflateTrack(std::span<const uint8_t> compressed, std::size_t size, std::vector<uint8_t>& out,
                  std::string& why) {
    const Inflated result = browserInflate(compressed, DeflateWrapping::Zlib, size, out);
    // Answered before the resize below, which would ask for the very memory that was lacking.
    if (result == Inflated::OutOfMemory) {
        why = "there is not memory enough to inflate its " + std::to_string(size) + " bytes";
        return false;
    }
    // The count must be taken before the resize, which pads or cuts `out` to the stated size and
    // so hides how much was really inflated.
    const std::size_t produced = out.size();
    out.resize(size);
    if (result == Inflated::TooLarge) {
        why = "its compressed data inflates to more than the stated " + std::to_string(size) +
              " bytes";
        return false;
    }
    if (result == Inflated::Damaged) {
        why = "its compressed data is damaged or cut short after " + std::to_string(produced) +
              " of the stated " + std::to_string(size) + " bytes";
        return false;
    }
    // A stream can end properly and still be short: 6000 bytes where 6250 are stated are refused,
    // though `out` is padded with zeros by then.
    if (produced < size) {
        why = "its compressed data gives only " + std::to_string(produced) + " of the stated " +
              std::to_string(size) + " bytes";
        return false;
    }
    return true;
}
