// One image format: recognises its files and turns them into sector maps.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "image/sector_map.h"

class OnDemandTracks;

// The largest image file ksconv reads, and the most any decoder may produce.
inline constexpr std::size_t kMaxImageBytes = 16u * 1024u * 1024u;

class ImageReader {
  public:
    virtual ~ImageReader() = default;

    // A short name for messages and reports, such as "ImageDisk".
    virtual std::string_view formatName() const = 0;

    // The extension its files are usually given, such as ".imd".
    virtual std::string_view fileExtension() const = 0;

    // "Not my format": false lets the next reader try. Looks at the contents only.
    virtual bool recognises(std::span<const uint8_t> file) const = 0;

    // "My format, but damaged": false with `error` saying what is wrong and
    // where, worded as fault_place.h words it ("cylinder 4 head 1 sector
    // 103: ..."). Every length is checked before it is used, through
    // ByteReader or its checks. A refused file leaves `map` empty, never
    // the tracks read before the fault.
    virtual bool read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const = 0;

    // For a format whose tracks cost much to decode: checks the container
    // with every rule read() has that needs no decoding, refusing a damaged
    // file with the same message, and hands each track to `tracks`, to be
    // decoded from a copy of `file` when it is first asked for (a track that then
    // fails to decode is a damaged track, not a refused file). False without
    // an error from a reader that decodes everything in read().
    virtual bool mount(std::span<const uint8_t> /*file*/, OnDemandTracks& /*tracks*/,
                       std::string& /*error*/) const {
        return false;
    }
};
