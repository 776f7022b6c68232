// SuperCard Pro (.scp) flux files: a header, a table of track headers, and
// per track several revolutions of 16-bit big-endian flux intervals. The
// header and table are read when the file is opened, the flux one track at
// a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/flux/flux_track.h"
#include "image/io/byte_source.h"

// The largest .scp file read: 168 tracks of 20 double-density revolutions
// at two bytes an interval take about 270 MiB.
inline constexpr std::uint64_t kMaxScpFileBytes = 512ull * 1024 * 1024;

struct ScpOptions {
    // Read a file whose checksum does not match its contents.
    bool ignoreChecksum = false;
};

class ScpFile {
  public:
    struct Entry {
        unsigned cylinder = 0;
        unsigned head = 0;
        unsigned number = 0;       // the track number in the table
        std::uint32_t offset = 0;  // of its track header
    };

    // Whether `start` (the first bytes of a file) opens an .scp file.
    static bool recognises(std::span<const uint8_t> start);

    // Reads and checks the header, the table, the footer and the checksum.
    // False with `error` naming the place.
    bool open(const ByteSource& source, const ScpOptions& options, std::string& error);

    // The tracks the table lists, in table order.
    const std::vector<Entry>& tracks() const { return tracks_; }
    // Revolutions per track as the header gives them.
    unsigned revolutions() const { return revolutions_; }
    double tickNs() const { return tickNs_; }

    // Checks `entry`'s track header and that each revolution's flux lies
    // inside the file, without reading the flux: what mounting needs.
    bool checkTrack(const ByteSource& source, const Entry& entry, std::string& error) const;
    // The flux of `entry` with an index pulse between revolutions; beyond
    // checkTrack, an interval longer than a second is refused.
    bool readTrack(const ByteSource& source, const Entry& entry, FluxTrack& track,
                   std::string& error) const;

  private:
    struct Revolution {
        std::uint64_t start = 0;  // of its flux entries
        std::uint32_t count = 0;
        std::string place;  // for messages
    };
    bool readRevolutions(const ByteSource& source, const Entry& entry,
                         std::vector<Revolution>& revolutions, std::string& error) const;
    bool readTable(const ByteSource& source, std::string& error);
    bool checkFooter(const ByteSource& source, std::string& error) const;
    bool checkSum(const ByteSource& source, std::uint32_t stored, std::string& error) const;

    std::vector<Entry> tracks_;
    unsigned revolutions_ = 0;
    double tickNs_ = 25;
    double hintCellNs_ = 0;  // the cell the disk type stands for, 0 for none
    bool indexCued_ = true;
    uint8_t flags_ = 0;
    uint8_t heads_ = 0;
};
