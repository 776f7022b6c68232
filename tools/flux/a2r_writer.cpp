// Writing Applesauce .a2r files.
#include "tools/flux/a2r_writer.h"

#include <string>

#include "image/flux/scp_writer.h"
#include "image/io/byte_writer.h"

namespace {

constexpr double kTickNs = 125;
constexpr uint32_t kTickPs = 125'000;
// A 5.25" disk of two sides and 80 tracks (version 3), a 3.5" disk of two
// sides (version 2): both placed by track × 2 + side.
constexpr uint8_t kVersion3DiskType = 3;
constexpr uint8_t kVersion2DiskType = 2;
constexpr uint8_t kTiming = 1;
constexpr uint8_t kExtendedTiming = 3;

void chunk(ByteWriter& out, const char* name, const std::vector<uint8_t>& body) {
    out.text(name).u32le(static_cast<uint32_t>(body.size())).bytes(body);
}

// The intervals from `from` to `to` as bytes, each 255 carrying into the next.
void fluxBytes(const FluxTrack& ticks, std::size_t from, std::size_t to,
               std::vector<uint8_t>& out) {
    for (std::size_t i = from; i < to; ++i) {
        uint32_t interval = ticks.intervals[i];
        while (interval >= 255) {
            out.push_back(255);
            interval -= 255;
        }
        out.push_back(static_cast<uint8_t>(interval));
    }
}

// The time in ticks before interval `position`.
uint32_t ticksBefore(const FluxTrack& ticks, std::size_t from, std::size_t position) {
    uint64_t time = 0;
    for (std::size_t i = from; i < position && i < ticks.intervals.size(); ++i) {
        time += ticks.intervals[i];
    }
    return static_cast<uint32_t>(time);
}

}  // namespace

std::vector<uint8_t> writeA2r(const std::vector<FluxTrack>& tracks, unsigned version) {
    std::vector<uint8_t> out;
    ByteWriter file(out);
    file.text(version == 2 ? "A2R2" : "A2R3").u8(0xff).u8(0x0a).u8(0x0d).u8(0x0a);

    std::vector<uint8_t> info;
    ByteWriter infoWriter(info);
    std::string creator = "ksconv fixtures";
    creator.resize(32, ' ');
    infoWriter.u8(1).text(creator).u8(version == 2 ? kVersion2DiskType : kVersion3DiskType);
    infoWriter.u8(1).u8(1);  // write protected, synchronized
    if (version != 2) {
        infoWriter.u8(0);  // no hard sectors
    }
    chunk(file, "INFO", info);

    std::vector<uint8_t> captures;
    ByteWriter capture(captures);
    if (version != 2) {
        capture.u8(1).u32le(kTickPs).fill(0, 11);
    }
    for (const FluxTrack& held : tracks) {
        const FluxTrack ticks = resampleFlux(held, kTickNs);
        const unsigned location = ticks.cylinder * 2 + ticks.head;
        // From the first index pulse.
        const std::size_t from = ticks.indexes.empty() ? 0 : ticks.indexes.front();
        if (version == 2) {
            // A capture per revolution, its loop point at its end, as a
            // timing capture holds one turn.
            for (std::size_t r = 0; r + 1 < ticks.indexes.size(); ++r) {
                const std::size_t start = ticks.indexes[r];
                const std::size_t end = ticks.indexes[r + 1];
                if (end <= start) {
                    continue;
                }
                std::vector<uint8_t> flux;
                fluxBytes(ticks, start, end, flux);
                capture.u8(static_cast<uint8_t>(location)).u8(kTiming);
                capture.u32le(static_cast<uint32_t>(flux.size()))
                    .u32le(ticksBefore(ticks, start, end))
                    .bytes(flux);
            }
            continue;
        }
        std::vector<uint8_t> flux;
        fluxBytes(ticks, from, ticks.intervals.size(), flux);
        capture.u8('C').u8(kExtendedTiming).u16le(static_cast<uint16_t>(location));
        capture.u8(static_cast<uint8_t>(ticks.indexes.size()));
        for (const std::size_t index : ticks.indexes) {
            capture.u32le(ticksBefore(ticks, from, index));
        }
        capture.u32le(static_cast<uint32_t>(flux.size())).bytes(flux);
    }
    capture.u8(version == 2 ? 0xff : 'X');
    chunk(file, version == 2 ? "STRM" : "RWCP", captures);
    return out;
}
