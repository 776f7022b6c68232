// Writes sector maps as PCE sector (PSI) and bitstream (PRI) images and as TransCopy (TC) images.
#include "tools/bitstream/pce_transcopy_writer.h"

#include <algorithm>
#include <span>

#include "image/io/byte_writer.h"
#include "image/io/pce_chunks.h"
#include "tools/mfm/mfm_track_encoder.h"

namespace bitstream {

namespace {

// Appends one chunk: four ID characters, the length and the data, then a checksum, with the
// numbers big-endian. `start` is needed because `out` already holds the earlier chunks, and the
// checksum covers only this one, up to but not including itself.
void chunk(std::vector<uint8_t>& out, const char (&id)[5], const std::vector<uint8_t>& data) {
    const std::size_t start = out.size();
    ByteWriter writer(out);
    writer.u32be(pceChunkId(id)).u32be(static_cast<uint32_t>(data.size())).bytes(data);
    writer.u32be(pceCrc(std::span(out).subspan(start)));
}

// False for empty data, so a caller that gets true can read data[0].
bool uniform(const std::vector<uint8_t>& data) {
    return !data.empty() &&
           std::all_of(data.begin(), data.end(), [&](uint8_t byte) { return byte == data[0]; });
}

}  // namespace

// Each sector becomes a SECT chunk, then an IBMM chunk if it needs one, then its DATA; the later
// two belong to the SECT before them, so the order matters.
std::vector<uint8_t> writePsi(const SectorMap& map) {
    std::vector<uint8_t> out;
    chunk(out, "PSI ", {0, 0, 2, 0});  // version 0, IBM MFM double density
    for (const Track& track : map.tracks) {
        for (const Sector& s : track.sectors) {
            // Size code 2 gives 512 bytes; the mask keeps the shift at 7 or less, 16,384 bytes at
            // most.
            const std::size_t bytes = s.hasData ? std::size_t{128} << (s.sizeCode & 7) : 0;
            // Data shorter than its size code says is not treated as filled, even if uniform, so
            // its real length survives in a DATA chunk.
            const bool filled = uniform(s.data) && s.data.size() == bytes;
            chunk(out, "SECT",
                  {0, track.cylinder, track.head, s.sectorId, static_cast<uint8_t>(bytes >> 8),
                   static_cast<uint8_t>(bytes),
                   static_cast<uint8_t>((filled ? 1 : 0) | (s.dataError ? 4 : 0)),
                   filled ? s.data[0] : uint8_t{0}});
            // Written only when SECT can't express the sector. The flag values differ between the
            // two: a data error is 4 in SECT but 2 here, so a deleted sector with one gets 6.
            if (s.cylinder != track.cylinder || s.head != track.head || s.idError || s.deleted ||
                !s.hasData) {
                chunk(out, "IBMM",
                      {s.cylinder, s.head, s.sectorId, s.sizeCode,
                       static_cast<uint8_t>((s.idError ? 1 : 0) | (s.dataError ? 2 : 0) |
                                            (s.deleted ? 4 : 0) | (s.hasData ? 0 : 8)),
                       0});
            }
            if (!filled && bytes != 0) {
                std::vector<uint8_t> data = s.data;
                // Cuts surplus bytes but never pads.
                data.resize(std::min(data.size(), bytes));
                chunk(out, "DATA", data);
            }
        }
    }
    chunk(out, "END ", {});
    return out;
}

std::vector<uint8_t> writePri(const SectorMap& map, std::size_t cellsPerTrack) {
    std::vector<uint8_t> out;
    chunk(out, "PRI ", {0, 0, 0, 0});
    // Only tracks in the map are written; none are made up as blanks.
    for (const Track& track : map.tracks) {
        const TrackTiming timing = trackTiming(track);
        const PackedCells cells =
            encodeMfmTrack(track, std::max(cellsPerTrack, timing.cellsPerTurn));
        std::vector<uint8_t> header;
        // MFM uses two cells per data bit, so 250 kbit/s gives 500,000.
        ByteWriter(header)
            .u32be(track.cylinder)
            .u32be(track.head)
            .u32be(static_cast<uint32_t>(cells.count()))
            .u32be(2 * 1000 * timing.kbps);  // cells a second
        chunk(out, "TRAK", header);
        chunk(out, "DATA", std::vector<uint8_t>(cells.bytes().begin(), cells.bytes().end()));
    }
    chunk(out, "END ", {});
    return out;
}

std::vector<uint8_t> writeTc(const SectorMap& map, std::size_t cellsPerTrack) {
    std::vector<uint8_t> out(0x800, 0);
    out[0] = 0x5A;
    out[1] = 0xA5;
    for (const Track& track : map.tracks) {
        const std::size_t index = std::size_t{track.cylinder} * 2 + track.head;
        // The tables are filled for 80 cylinders of two sides; tracks beyond that are left out.
        if (index >= 160) {
            continue;
        }
        const PackedCells encoded =
            encodeMfmTrack(track, std::max(cellsPerTrack, trackTiming(track).cellsPerTurn));
        const std::span<const uint8_t> cells = encoded.bytes();
        // Exact, because the header and each padded track end on a 256-byte boundary. The first
        // track is at unit 8; after 12,500 bytes of cells the next is at 57.
        const std::size_t units = out.size() / 256;
        ByteWriter writer(out);
        writer.u16beAt(0x305 + 2 * index, static_cast<uint16_t>(units));
        // The unpadded length, little-endian, unlike the big-endian position above.
        writer.u16leAt(0x505 + 2 * index, static_cast<uint16_t>(cells.size()));
        out.insert(out.end(), cells.begin(), cells.end());
        out.resize((out.size() + 255) / 256 * 256, 0);
    }
    return out;
}

}  // namespace bitstream
