// Flux for fixtures and fuzzing, and the two flux containers written.
#include "tools/flux/flux_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <span>

#include "image/io/byte_writer.h"

namespace {

constexpr double kKryoFluxMasterClock = 18'432'000.0 * 73.0 / 14.0 / 2.0;

// Gaussian noise from a generator whose sequence is the same everywhere:
// the two values of each Box-Muller pair in turn.
class Noise {
  public:
    explicit Noise(uint32_t seed) : engine_(seed) {}
    double next() {
        if (held_) {
            held_ = false;
            return second_;
        }
        const double u1 = (static_cast<double>(engine_()) + 1.0) / 4294967296.0;
        const double u2 = static_cast<double>(engine_()) / 4294967296.0;
        const double radius = std::sqrt(-2.0 * std::log(u1));
        const double angle = 2 * std::numbers::pi * u2;
        second_ = radius * std::sin(angle);
        held_ = true;
        return radius * std::cos(angle);
    }

  private:
    std::mt19937 engine_;
    double second_ = 0;
    bool held_ = false;
};

void oob(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& body) {
    ByteWriter(out).u8(0x0D).u8(type).u16le(static_cast<uint16_t>(body.size())).bytes(body);
}

// Each cell's length by its place in a turn of `count` cells, drift
// included: the same for every turn of that length and shape, so worked out
// once for the tracks that follow.
const std::vector<double>& cellLengths(std::size_t count, const FluxShape& shape) {
    struct Lengths {
        std::size_t count = 0;
        double cellNs = 0;
        double speed = 0;
        double drift = 0;
        std::vector<double> lengths;
    };
    thread_local Lengths held;
    if (held.count != count || held.cellNs != shape.cellNs || held.speed != shape.speed ||
        held.drift != shape.drift) {
        held = Lengths{count, shape.cellNs, shape.speed, shape.drift, std::vector<double>(count)};
        for (std::size_t i = 0; i < count; ++i) {
            const double turn = static_cast<double>(i) / static_cast<double>(count);
            held.lengths[i] = shape.cellNs / shape.speed *
                              (1 + shape.drift * std::sin(2 * std::numbers::pi * turn));
        }
    }
    return held.lengths;
}

}  // namespace

FluxTrack fluxFromCells(const std::vector<PackedCells>& revolutions, const FluxShape& shape) {
    FluxTrack flux;
    flux.tickNs = 1.0;
    std::size_t cellsInAll = 0;
    for (const PackedCells& cells : revolutions) {
        cellsInAll += cells.count();
    }
    // MFM has a transition at most every other cell.
    flux.intervals.reserve(cellsInAll / 2 + 1);
    flux.indexes.reserve(revolutions.size() + 1);
    Noise noise(shape.seed);
    double now = 0;      // the time of the current cell's end, without jitter
    double lastAt = 0;   // the time of the previous transition as read, in ns
    double carried = 0;  // rounding carried into the next interval
    for (const PackedCells& cells : revolutions) {
        flux.indexes.push_back(flux.intervals.size());
        const std::size_t count = cells.count();
        const std::vector<double>& lengths = cellLengths(count, shape);
        const std::span<const uint8_t> bytes = cells.bytes();
        for (std::size_t i = 0; i < count; ++i) {
            now += lengths[i];
            if (((bytes[i >> 3] >> (7 - (i & 7))) & 1u) == 0) {
                continue;
            }
            const double at = now + shape.jitterNs * noise.next();
            const double interval = std::max(1.0, at - lastAt + carried);
            const double whole = std::floor(interval);
            carried = interval - whole;
            flux.intervals.push_back(static_cast<uint32_t>(whole));
            lastAt = at;
        }
    }
    flux.indexes.push_back(flux.intervals.size());  // the pulse that ends the last turn
    return flux;
}

double kryoFluxSampleClock() {
    return kKryoFluxMasterClock / 2;
}

std::vector<uint8_t> writeKryoFluxStream(const FluxTrack& flux, bool streamInfo) {
    const double sampleClock = kryoFluxSampleClock();
    const FluxTrack ticks = resampleFlux(flux, 1e9 / sampleClock);
    std::vector<uint8_t> out;
    char info[160];
    std::snprintf(info, sizeof info, "name=ksconv tools, sck=%.7f, ick=%.7f", sampleClock,
                  kKryoFluxMasterClock / 16);
    std::vector<uint8_t> text(info, info + std::char_traits<char>::length(info) + 1);
    oob(out, 0x04, text);

    uint32_t position = 0;
    std::size_t nextIndex = 0;
    double elapsed = 0;  // in sample ticks, for the index counter
    const auto indexBlock = [&]() {
        std::vector<uint8_t> body;
        // The index counter runs at ick = sck / 8.
        ByteWriter(body).u32le(position).u32le(0).u32le(static_cast<uint32_t>(elapsed / 8));
        oob(out, 0x02, body);
    };
    for (std::size_t i = 0; i < ticks.intervals.size(); ++i) {
        while (nextIndex < ticks.indexes.size() && ticks.indexes[nextIndex] == i) {
            indexBlock();
            ++nextIndex;
        }
        if (streamInfo && i % 4096 == 0) {
            std::vector<uint8_t> body;
            ByteWriter(body).u32le(position).u32le(0);
            oob(out, 0x01, body);
        }
        uint32_t value = ticks.intervals[i];
        elapsed += value;
        const std::size_t before = out.size();
        while (value > 0xFFFF) {
            out.push_back(0x0B);
            value -= 0x10000;
        }
        if (value >= 0x0E && value <= 0xFF) {
            out.push_back(static_cast<uint8_t>(value));
        } else if (value <= 0x7FF && value != 0) {
            out.push_back(static_cast<uint8_t>(value >> 8));
            out.push_back(static_cast<uint8_t>(value));
        } else {
            out.push_back(0x0C);
            out.push_back(static_cast<uint8_t>(value >> 8));
            out.push_back(static_cast<uint8_t>(value));
        }
        position += static_cast<uint32_t>(out.size() - before);
    }
    while (nextIndex < ticks.indexes.size()) {
        indexBlock();
        ++nextIndex;
    }
    std::vector<uint8_t> end;
    ByteWriter(end).u32le(position).u32le(0);
    oob(out, 0x03, end);
    out.insert(out.end(), {0x0D, 0x0D, 0x0D, 0x0D});
    return out;
}

std::string streamFileName(unsigned cylinder, unsigned head) {
    char name[32];
    std::snprintf(name, sizeof name, "track%02u.%u.raw", cylinder % 100, head);
    return name;
}
