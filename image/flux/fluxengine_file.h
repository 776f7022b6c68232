// FluxEngine's .flux files. The newer form is one protobuf message: a magic
// number, a version, and per track its cylinder, head and one or more reads
// of FluxEngine's flux bytes. The older form is an SQLite database (see
// fluxengine_database.h). The message's fields are found when the file is
// opened, the flux read one track at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/flux/fluxengine_flux.h"
#include "image/io/byte_source.h"

class FluxEngineFile {
  public:
    struct Read {
        std::uint64_t start = 0;  // of its flux bytes in the file
        std::uint64_t length = 0;
    };
    struct Entry {
        unsigned cylinder = 0;
        unsigned head = 0;
        std::vector<Read> reads;
        std::uint64_t offset = 0;  // of the track's message, for messages
    };

    // Whether `start` (the first bytes of a file) opens a protobuf .flux file:
    // its first field is the magic number.
    static bool recognises(std::span<const uint8_t> start);
    // The bytes recognises() needs.
    static constexpr std::size_t kStartBytes = 6;

    // Finds every track's reads and checks the message's framing. False with
    // `error` naming the place.
    bool open(const ByteSource& source, std::string& error);

    // The tracks in file order.
    const std::vector<Entry>& tracks() const { return tracks_; }

    // The flux of `entry`, each read joined to the next at an index pulse.
    bool readTrack(const ByteSource& source, const Entry& entry, FluxTrack& track,
                   std::string& error) const;

  private:
    bool readEntry(const ByteSource& source, std::uint64_t start, std::uint64_t length,
                   std::string& error);

    std::vector<Entry> tracks_;
    FluxEngineCode code_ = FluxEngineCode::SixBitJoined;
};
