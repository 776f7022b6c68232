// Writing SuperCard Pro files, and the resampling of flux from one tick to another.
#include "image/flux/scp_writer.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "image/io/byte_writer.h"

namespace {

// Builds a whole .scp file in memory from captured tracks. The header and a zeroed table of 168
// offsets go down first, then each track's own header and flux, resampled to 25 ns ticks, and last
// the footer. Offsets, lengths and the checksum are known only after the bytes they describe, so
// their places are filled with zeros and set later through the writer. The writer and the direct
// appends share one buffer, whose size is the current file position.
constexpr double kScpTickNs = 25.0;

// Flux intervals counted again in ticks of another length, each rounding
// remainder carried into the next interval so that no time is lost.
class Resampler {
  public:
    Resampler(double fromNs, double toNs) : fromNs_(fromNs), toNs_(toNs) {}

    uint32_t next(uint32_t interval) {
        const double ticks = interval * fromNs_ / toNs_ + carried_;
        // Halves up: the same as rounding to nearest for every interval the
        // clamp to one tick leaves, and one instruction where rounding is
        // a library call (WebAssembly).
        const double whole = std::max(1.0, std::floor(ticks + 0.5));
        carried_ = ticks - whole;
        return static_cast<uint32_t>(whole);
    }

  private:
    double fromNs_;
    double toNs_;
    double carried_ = 0;
};

uint32_t byteSum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    for (const uint8_t byte : bytes) {
        sum += byte;
    }
    return sum;
}

// Appends `track` to the file `out`: its table entry, its header of
// `revolutions` turns and each turn's entries, resampled to 25 ns ticks as
// they are written. Gives the sum of the bytes it appended, taken of the
// entries as they are written and of the header at the end. A function of its
// own, called a track at a time: in the web page's module the engine puts
// code compiled for speed in place only between calls, so a whole file's
// flux written in one call would run unoptimised throughout.
[[gnu::noinline]] uint32_t appendTrack(std::vector<uint8_t>& out, const FluxTrack& track,
                                       std::size_t revolutions) {
    ByteWriter writer(out);
    const std::size_t header = out.size();
    const unsigned number = track.cylinder * 2 + track.head;
    writer.u32leAt(0x10 + 4 * number, static_cast<uint32_t>(header));
    out.insert(out.end(), {'T', 'R', 'K', static_cast<uint8_t>(number)});
    out.resize(out.size() + 12 * revolutions, 0);
    Resampler resample(track.tickNs, kScpTickNs);
    // The flux before the first index still carries its remainder on.
    const std::size_t start = track.indexes.empty() ? 0 : track.indexes[0];
    for (std::size_t i = 0; i < start; ++i) {
        resample.next(track.intervals[i]);
    }
    uint32_t sum = 0;
    for (std::size_t r = 0; r + 1 < track.indexes.size() && r < revolutions; ++r) {
        const std::span<const uint32_t> turn = std::span(track.intervals)
                                                   .subspan(track.indexes[r])
                                                   .first(track.indexes[r + 1] - track.indexes[r]);
        // An interval of 65,536 ticks or more is as many zero entries
        // first, each 65,536 ticks: every interval takes one entry more
        // for each whole 65,536 in it. The turn is resampled twice, to
        // count its entries and to write them, the same way each time.
        const Resampler atTurn = resample;
        uint32_t entries = 0;
        for (const uint32_t interval : turn) {
            entries += 1 + resample.next(interval) / 0x10000;
        }
        resample = atTurn;
        const std::size_t dataAt = out.size();
        out.resize(dataAt + 2 * std::size_t{entries}, 0);
        uint8_t* at = out.data() + dataAt;
        uint64_t time = 0;
        for (const uint32_t interval : turn) {
            uint32_t value = resample.next(interval);
            time += value;
            at += 2 * (value / 0x10000);
            value %= 0x10000;
            if (value == 0) {  // an exact multiple of 65,536 ticks: one tick less
                value = 1;
            }
            at[0] = static_cast<uint8_t>(value >> 8);
            at[1] = static_cast<uint8_t>(value);
            sum += at[0] + at[1];
            at += 2;
        }
        const std::size_t slot = header + 4 + 12 * r;
        writer.u32leAt(slot, static_cast<uint32_t>(time));
        writer.u32leAt(slot + 4, entries);
        writer.u32leAt(slot + 8, static_cast<uint32_t>(dataAt - header));
    }
    return sum + byteSum(std::span<const uint8_t>(out).subspan(header, 4 + 12 * revolutions));
}

}  // namespace

FluxTrack resampleFlux(const FluxTrack& flux, double tickNs) {
    FluxTrack out;
    out.cylinder = flux.cylinder;
    out.head = flux.head;
    out.tickNs = tickNs;
    out.indexes = flux.indexes;
    out.intervals.reserve(flux.intervals.size());
    Resampler resample(flux.tickNs, tickNs);
    for (const uint32_t interval : flux.intervals) {
        out.intervals.push_back(resample.next(interval));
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

    // The whole file's room at once: four bytes a track's entry and twelve a
    // revolution at least, two a flux interval, the footer.
    std::size_t size = out.size() + 48;
    for (const FluxTrack* track : tracks) {
        size += 4 + 12 * revolutions + 2 * track->intervals.size();
    }
    out.reserve(size);

    uint32_t tracksSum = 0;
    for (const FluxTrack* track : tracks) {
        tracksSum += appendTrack(out, *track, revolutions);
    }
    // The footer: no strings, times 0, version bytes, "FPCS".
    out.resize(out.size() + 40, 0);
    out.insert(out.end(), {0x10, 0x00, 0x00, 0x16, 'F', 'P', 'C', 'S'});
    // The checksum: every byte after the first 16, the tracks' summed as written.
    const std::span<const uint8_t> file(out);
    const uint32_t sum = tracksSum + byteSum(file.subspan(0x10, 4 * 168)) + byteSum(file.last(48));
    writer.u32leAt(12, sum);
    return out;
}
