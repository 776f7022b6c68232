// Writes sector maps as MFM bitstream images (HFE, 86F, HxC MFM, MAME MFI), for fixtures.
#include "tools/bitstream/bitstream_writer.h"

#include <zlib.h>

#include <algorithm>
#include <span>

#include "image/io/byte_writer.h"
#include "tools/mfm/mfm_track_encoder.h"

namespace bitstream {

namespace {

// Mirrors a byte's bits: bit 0 is taken first and ends up as bit 7, so 92h becomes 49h. writeHfe()
// needs it because the encoder packs the earliest cell in the top bit, while HFE reads a byte from
// its lowest bit.
uint8_t reversed(uint8_t byte) {
    uint8_t result = 0;
    for (int bit = 0; bit < 8; ++bit) {
        result = static_cast<uint8_t>(result << 1 | ((byte >> bit) & 1));
    }
    return result;
}

// The rate the disk's first track has, for headers that give one rate for all.
TrackTiming diskTiming(const SectorMap& map) {
    return map.tracks.empty() ? TrackTiming{} : trackTiming(map.tracks.front());
}

// One more than the highest cylinder number, not a count of tracks: a map holding only cylinder 39
// gives 40, and the gaps are written blank. An empty map gives 1.
unsigned cylinderCount(const SectorMap& map) {
    unsigned cylinders = 1;
    for (const Track& track : map.tracks) {
        cylinders = std::max(cylinders, track.cylinder + 1u);
    }
    return cylinders;
}

// The track at a place, or a track of gap bytes at the disk's rate where the map has none.
Track trackAt(const SectorMap& map, unsigned cylinder, unsigned head) {
    const Track* track = map.track(static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head));
    if (track != nullptr) {
        return *track;
    }
    Track blank;
    // The stated rate makes trackTiming() treat the blank like the disk's first track, so it gets
    // a matching number of cells.
    blank.statedRateKbps = static_cast<uint16_t>(diskTiming(map).kbps);
    return blank;
}

// The track's cells at its rate, at least `cells` of them.
PackedCells trackCells(const SectorMap& map, unsigned cylinder, unsigned head, std::size_t cells) {
    // The caller's minimum can lengthen a track but not cut it below one turn: a high-density turn
    // of 200,000 cells wins over the default of 100,000.
    const Track track = trackAt(map, cylinder, head);
    return encodeMfmTrack(track, std::max(cells, trackTiming(track).cellsPerTurn));
}

// The code of a data rate in an 86F track's flags, with MFM's bit and, for
// 300 kbit/s, the 360 rpm of the drive that reads a double-density disk so.
uint16_t f86TrackFlags(const TrackTiming& timing) {
    // The results are 0008h for 500 kbit/s, 0029h for 300 and 000Ah for any other rate, which is
    // thereby written as 250.
    constexpr uint16_t kMfm = 0x0008;
    constexpr uint16_t k360Rpm = 0x0020;
    switch (timing.kbps) {
        case 500:
            return kMfm;
        case 300:
            return kMfm | k360Rpm | 1;
        default:
            return kMfm | 2;
    }
}

}  // namespace

// Lays out a 512-byte header, a 512-byte track table and then the cylinders, each with its two
// sides interleaved. The first 1,024 bytes start as FFh, so header bytes and table entries not set
// below keep that value.
std::vector<uint8_t> writeHfe(const SectorMap& map, std::size_t cellsPerTrack) {
    const unsigned cylinders = cylinderCount(map);
    std::vector<uint8_t> file(1024, 0xFF);
    ByteWriter out(file);
    std::copy_n("HXCPICFE", 8, file.begin());
    file[8] = 0;
    file[9] = static_cast<uint8_t>(cylinders);
    file[10] = 2;
    file[11] = 0;  // ISO/IBM MFM
    out.u16leAt(12, diskTiming(map).kbps);
    out.u16leAt(14, 0);
    file[16] = 7;  // generic Shugart DD
    file[17] = 1;
    // The track table's position in 512-byte units: 1 means byte 512, where the entries at the end
    // of the loop go.
    out.u16leAt(18, 1);
    file[20] = 0xFF;
    file[21] = 0xFF;
    for (unsigned cylinder = 0; cylinder < cylinders; ++cylinder) {
        const PackedCells cells[2] = {trackCells(map, cylinder, 0, cellsPerTrack),
                                      trackCells(map, cylinder, 1, cellsPerTrack)};
        const std::span<const uint8_t> sides[2] = {cells[0].bytes(), cells[1].bytes()};
        const std::size_t perSide = std::max(sides[0].size(), sides[1].size());
        const std::size_t start = file.size();
        // Each 512-byte block carries 256 bytes of side 0, then 256 of side 1. A side of 100,000
        // cells is 12,500 bytes and takes 49 blocks; the unused tail stays zero.
        const std::size_t blocks = (perSide + 255) / 256;
        file.resize(start + blocks * 512, 0);
        for (std::size_t i = 0; i < perSide; ++i) {
            for (unsigned side = 0; side < 2; ++side) {
                // 4Eh's cells continue as filler past the shorter side's end.
                const uint8_t byte = i < sides[side].size() ? sides[side][i] : uint8_t{0x92};
                // Byte 300 of side 1, for example, lies in the second block at 512 + 256 + 44 =
                // 812 from the cylinder's start.
                file[start + (i / 256) * 512 + side * 256 + i % 256] = reversed(byte);
            }
        }
        // Whole blocks are added each time, so `start` divides evenly by 512; the first cylinder
        // gets 2. The length beside it counts both sides without the padding.
        out.u16leAt(512 + 4 * cylinder, static_cast<unsigned>(start / 512));
        out.u16leAt(512 + 4 * cylinder + 2, static_cast<unsigned>(perSide * 2));
    }
    return file;
}

// An 8-byte header and a table of 512 track offsets come first, then the tracks, whose offsets are
// filled in as they are appended. Entries of cylinders not written stay 0.
std::vector<uint8_t> writeF86(const SectorMap& map, std::size_t cellsPerTrack) {
    const unsigned cylinders = cylinderCount(map);
    std::vector<uint8_t> file(8 + 2048, 0);
    ByteWriter out(file);
    std::copy_n("86BF", 4, file.begin());
    file[4] = 0x0C;
    file[5] = 0x02;
    out.u16leAt(6, 0x1088);  // two sides, a total cell count per track
    for (unsigned cylinder = 0; cylinder < cylinders; ++cylinder) {
        for (unsigned head = 0; head < 2; ++head) {
            const PackedCells cells = trackCells(map, cylinder, head, cellsPerTrack);
            const uint16_t flags = f86TrackFlags(trackTiming(trackAt(map, cylinder, head)));
            const std::size_t count = cells.count();
            for (unsigned copy = 0; copy < 2; ++copy) {
                const std::size_t start = file.size();
                // Cells are stored in whole 16-bit words: 100,000 cells take 12,500 bytes, 100,001
                // take 12,502. The count in the track's header stays exact.
                const std::size_t stored = (count + 15) / 16 * 2;
                file.resize(start + 10 + stored, 0);
                out.u16leAt(start, flags);
                out.u32leAt(start + 2, static_cast<uint32_t>(count));
                out.u32leAt(start + 6, 0);
                std::copy(cells.bytes().begin(), cells.bytes().end(),
                          file.begin() + static_cast<std::ptrdiff_t>(start + 10));
                // Cylinder 3, head 1 fills entries 13 and 15: the two copies are two entries apart
                // because the heads alternate in the table.
                out.u32leAt(8 + 4 * ((2 * cylinder + copy) * 2 + head),
                            static_cast<uint32_t>(start));
            }
        }
    }
    return file;
}

// A 19-byte header, then one 11-byte entry per side, then the cells, copied unchanged as they are
// already in this format's bit order.
std::vector<uint8_t> writeHxcMfm(const SectorMap& map, std::size_t cellsPerTrack) {
    const unsigned cylinders = cylinderCount(map);
    const std::size_t entries = std::size_t{cylinders} * 2;
    std::vector<uint8_t> file(19 + entries * 11, 0);
    ByteWriter out(file);
    // Seven bytes, to include the terminating zero.
    std::copy_n("HXCMFM", 7, file.begin());
    out.u16leAt(7, cylinders);
    file[9] = 2;
    out.u16leAt(10, 0);
    out.u16leAt(12, diskTiming(map).kbps);
    file[14] = 7;
    out.u32leAt(15, 19);
    // Sides alternate within a cylinder: index 7 is cylinder 3, head 1.
    for (std::size_t index = 0; index < entries; ++index) {
        const PackedCells track = trackCells(map, static_cast<unsigned>(index / 2),
                                             static_cast<unsigned>(index % 2), cellsPerTrack);
        const std::span<const uint8_t> cells = track.bytes();
        const std::size_t entry = 19 + index * 11;
        out.u16leAt(entry, static_cast<unsigned>(index / 2));
        file[entry + 2] = static_cast<uint8_t>(index % 2);
        out.u32leAt(entry + 3, static_cast<uint32_t>(cells.size()));
        // Must be read before the insert below, while the file's size is still the place where
        // these cells will begin.
        out.u32leAt(entry + 7, static_cast<uint32_t>(file.size()));
        file.insert(file.end(), cells.begin(), cells.end());
    }
    return file;
}

// A 32-byte header and a 16-byte entry per side, followed by the compressed tracks. The variant
// name in the header follows the first track's rate, but the cell length is worked out per track.
std::vector<uint8_t> writeMfi(const SectorMap& map, std::size_t cellsPerTrack) {
    const unsigned cylinders = cylinderCount(map);
    const std::size_t entries = std::size_t{cylinders} * 2;
    std::vector<uint8_t> file(32 + entries * 16, 0);
    ByteWriter out(file);
    std::copy_n("MAMEFLOPPYIMAGE", 16, file.begin());
    out.u32leAt(16, cylinders);
    out.u32leAt(20, 2);
    std::copy_n(diskTiming(map).kbps == 500 ? "525 DSHD" : "525 DSDD", 8, file.begin() + 24);
    for (std::size_t index = 0; index < entries; ++index) {
        const unsigned cylinder = static_cast<unsigned>(index / 2);
        const unsigned head = static_cast<unsigned>(index % 2);
        const PackedCells cells = trackCells(map, cylinder, head, cellsPerTrack);
        // A revolution is 200,000,000 units, whatever the drive's speed.
        const uint32_t unitsPerCell = static_cast<uint32_t>(
            200'000'000 / trackTiming(trackAt(map, cylinder, head)).cellsPerTurn);
        std::vector<uint8_t> flux;
        // Time since the last transition, carried over cells that have none: double-density cells
        // 1 0 0 1 give 2,000 and then 6,000.
        uint32_t since = 0;
        for (std::size_t i = 0; i < cells.count(); ++i) {
            since += unitsPerCell;
            if (cells.cell(i)) {
                ByteWriter(flux).u32le(since);  // type 0: a transition
                since = 0;
            }
        }
        // Starts as the worst-case size for the buffer; compress() replaces it with the real one,
        // and only that many bytes go into the file.
        uLongf packedSize = compressBound(static_cast<uLong>(flux.size()));
        std::vector<uint8_t> packed(packedSize);
        compress(packed.data(), &packedSize, flux.data(), static_cast<uLong>(flux.size()));
        const std::size_t entry = 32 + index * 16;
        out.u32leAt(entry, static_cast<uint32_t>(file.size()));
        out.u32leAt(entry + 4, static_cast<uint32_t>(packedSize));
        out.u32leAt(entry + 8, static_cast<uint32_t>(flux.size()));
        file.insert(file.end(), packed.begin(),
                    packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
    }
    return file;
}

}  // namespace bitstream
