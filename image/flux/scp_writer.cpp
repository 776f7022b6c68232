// Writing SuperCard Pro files, and the resampling of flux from one tick to another.
#include "image/flux/scp_writer.h"

#include <algorithm>
#include <cmath>

#include "image/io/byte_writer.h"

namespace {

// Builds a whole .scp file in memory from captured tracks. The header and a zeroed table of 168
// offsets go down first, then each track's own header and flux, resampled to 25 ns ticks, and last
// the footer. Offsets, lengths and the checksum are known only after the bytes they describe, so
// their places are filled with zeros and set later through the writer. The writer and the direct
// appends share one buffer, whose size is the current file position.
constexpr double kScpTickNs = 25.0;

}  // namespace

FluxTrack resampleFlux(const FluxTrack& flux, double tickNs) {
    FluxTrack out;
    out.cylinder = flux.cylinder;
    out.head = flux.head;
    out.tickNs = tickNs;
    // Each interval yields exactly one interval, so the index positions stay right unchanged.
    out.indexes = flux.indexes;
    out.intervals.reserve(flux.intervals.size());
    double carried = 0;
    for (const uint32_t interval : flux.intervals) {
        // Three intervals of 3 ticks at 40 ns are 4.8 ticks of 25 ns each: they become 5, 5 and 4,
        // carrying -0.2, -0.4 and then 0.4.
        const double ticks = interval * flux.tickNs / tickNs + carried;
        // No interval may become 0, which in the file means 65,536 ticks and more to come. The
        // time added here is carried as a negative remainder and taken from the next interval.
        const double whole = std::max(1.0, std::round(ticks));
        carried = ticks - whole;
        out.intervals.push_back(static_cast<uint32_t>(whole));
    }
    return out;
}

std::vector<uint8_t> writeScp(const std::vector<FluxTrack>& tracks) {
    std::vector<const FluxTrack*> held;
    for (const FluxTrack& track : tracks) {
        held.push_back(&track);
    }
    return writeScp(held);
}

std::vector<uint8_t> writeScp(const std::vector<const FluxTrack*>& tracks) {
    std::size_t revolutions = 1;
    for (const FluxTrack* track : tracks) {
        // Index pulses bound revolutions, so 6 pulses give 5. Without the test for an empty list,
        // the unsigned subtraction would wrap.
        revolutions = std::max<std::size_t>(
            revolutions, track->indexes.size() - (track->indexes.empty() ? 0 : 1));
    }
    std::vector<uint8_t> out = {'S', 'C', 'P', 0x25, 0x30, static_cast<uint8_t>(revolutions)};
    ByteWriter writer(out);
    unsigned first = 167;
    unsigned last = 0;
    for (const FluxTrack* track : tracks) {
        first = std::min(first, track->cylinder * 2 + track->head);
        last = std::max(last, track->cylinder * 2 + track->head);
    }
    out.push_back(static_cast<uint8_t>(first));
    out.push_back(static_cast<uint8_t>(last));
    out.push_back(0x01 | 0x20 | 0x80);  // index-cued, footer, not made by the board's own software
    out.push_back(0);                   // 16-bit entries
    out.push_back(0);                   // both heads
    out.push_back(0);                   // 25 ns ticks
    writer.u32le(0);                    // checksum, set at the end
    out.resize(0x10 + 4 * 168, 0);

    for (const FluxTrack* original : tracks) {
        const FluxTrack track = resampleFlux(*original, kScpTickNs);
        const std::size_t header = out.size();
        writer.u32leAt(0x10 + 4 * (track.cylinder * 2 + track.head), static_cast<uint32_t>(header));
        out.insert(out.end(),
                   {'T', 'R', 'K', static_cast<uint8_t>(track.cylinder * 2 + track.head)});
        // Every track header gets the same number of 12-byte slots; those for revolutions this
        // track lacks stay zero.
        out.resize(out.size() + 12 * revolutions, 0);
        for (std::size_t r = 0; r + 1 < track.indexes.size() && r < revolutions; ++r) {
            const std::size_t dataAt = out.size();
            uint32_t entries = 0;
            uint64_t time = 0;
            for (std::size_t i = track.indexes[r]; i < track.indexes[r + 1]; ++i) {
                uint32_t value = track.intervals[i];
                time += value;
                // An entry holds 16 bits, so 70,000 ticks become a zero entry and then 4,464.
                while (value >= 0x10000) {
                    out.insert(out.end(), {0, 0});
                    ++entries;
                    value -= 0x10000;
                }
                if (value == 0) {  // an exact multiple of 65,536 ticks: one tick less
                    value = 1;
                }
                writer.u16be(static_cast<uint16_t>(value));
                ++entries;
            }
            const std::size_t slot = header + 4 + 12 * r;
            writer.u32leAt(slot, static_cast<uint32_t>(time));
            writer.u32leAt(slot + 4, entries);
            // Counted from the track header, unlike the table's offsets, which count from the
            // start of the file.
            writer.u32leAt(slot + 8, static_cast<uint32_t>(dataAt - header));
        }
    }
    // The footer: no strings, times 0, version bytes, "FPCS".
    out.resize(out.size() + 40, 0);
    out.insert(out.end(), {0x10, 0x00, 0x00, 0x16, 'F', 'P', 'C', 'S'});
    uint32_t sum = 0;
    // The sum skips the 16 header bytes, its own field among them, and takes in the footer, so it
    // must come after the last append.
    for (std::size_t i = 0x10; i < out.size(); ++i) {
        sum += out[i];
    }
    writer.u32leAt(12, sum);
    return out;
}
