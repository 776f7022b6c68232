// Applesauce .a2r flux files, versions 2 and 3: a signature, then chunks
// (INFO, the captures of STRM in version 2 or RWCP in version 3, META and
// others). Each capture is one read of a track: its intervals as bytes of
// ticks (255 carries into the next byte) and where the index pulses fell.
// The chunks are walked when the file is opened, the flux read one track at
// a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/flux/flux_track.h"
#include "image/io/byte_source.h"

class A2rFile {
  public:
    struct Capture {
        std::uint64_t start = 0;  // of its flux bytes in the file
        std::uint32_t length = 0;
        std::vector<std::uint32_t> indexTicks;  // ascending
    };
    struct Entry {
        unsigned cylinder = 0;
        unsigned head = 0;
        std::vector<Capture> captures;
    };

    // Whether `start` (the first bytes of a file) opens an .a2r file of
    // either version.
    static bool recognises(std::span<const uint8_t> start);
    static constexpr std::size_t kStartBytes = 8;

    // Walks the chunks and every capture's header. False with `error`
    // naming the place.
    bool open(const ByteSource& source, std::string& error);

    unsigned version() const { return version_; }
    double tickNs() const { return tickNs_; }
    // The tracks, by cylinder and head.
    const std::vector<Entry>& tracks() const { return tracks_; }

    // The flux of `entry`, its captures joined at index pulses.
    bool readTrack(const ByteSource& source, const Entry& entry, FluxTrack& track,
                   std::string& error) const;

  private:
    bool readInfo(const ByteSource& source, std::uint64_t start, std::uint32_t size,
                  std::string& error);
    bool readStream(const ByteSource& source, std::uint64_t start, std::uint32_t size,
                    std::string& error);
    bool readCaptures(const ByteSource& source, std::uint64_t start, std::uint32_t size,
                      std::string& error);
    bool add(unsigned location, Capture capture, std::uint64_t offset, std::string& error);

    std::vector<Entry> tracks_;
    unsigned version_ = 0;
    unsigned diskType_ = 0;
    double tickNs_ = 125;
    std::size_t captures_ = 0;
};
