// Writes sector maps as MFM bitstream images (HFE v1, 86F), for fixtures.
#include "tools/bitstream_writer.h"

#include <zlib.h>

#include <algorithm>

#include "image/mfm/mfm_track_decoder.h"

namespace bitstream {
namespace {

// Turns sectors into MFM cells and wraps the cells in four container formats. encodeTrack() drives
// one MfmEncoder per track, and trackCells() gives the writers that result, or a blank track where
// the map has none. Each writer reserves its header and track table at the front, then appends the
// tracks and fills in table entries as it goes. An offset is the file's size before that track is
// appended, so it must be taken before the file grows.
class MfmEncoder {
  public:
    void byte(uint8_t value) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool data = ((value >> bit) & 1) != 0;
            // A clock cell is set only between two zero data bits, and previous_ carries the last
            // bit across bytes. 0x4E after a zero bit gives the cells 0x9254.
            cell(!data && !previous_);
            cell(data);
            previous_ = data;
        }
    }
    void bytes(uint8_t value, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            byte(value);
        }
    }
    void bytes(const std::vector<uint8_t>& values) {
        for (uint8_t value : values) {
            byte(value);
        }
    }
    // A1 or C2 with one clock cell left out: the raw 16 cells.
    void rawSync(uint16_t cells) {
        for (int bit = 15; bit >= 0; --bit) {
            cell(((cells >> bit) & 1) != 0);
        }
    }
    // Raw cells bypass previous_, so it is set by hand to the last data bit of A1, a 1. A
    // following byte that starts with 0 then gets no clock cell; syncC2() leaves 0, as C2 ends in
    // 0.
    void syncA1() {
        rawSync(0x4489);
        previous_ = true;
    }
    void syncC2() {
        rawSync(0x5224);
        previous_ = false;
    }
    std::size_t cells() const { return count_; }
    // Leaves count_ as it was, so this must be the last call on an encoder.
    std::vector<uint8_t> take() { return std::move(out_); }

  private:
    void cell(bool value) {
        // Every eighth cell opens a zeroed byte. Cell 10 lands in byte 1 as 0x20.
        if (count_ % 8 == 0) {
            out_.push_back(0);
        }
        if (value) {
            out_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
        }
        ++count_;
    }

    std::vector<uint8_t> out_;
    std::size_t count_ = 0;
    bool previous_ = false;
};

// The CRC covers the three A1 bytes and the mark as well as the body, although the A1s are sent as
// raw cells. A bad CRC has the lowest bit of both its bytes flipped, so it always differs from the
// right one.
void field(MfmEncoder& encoder, uint8_t mark, const std::vector<uint8_t>& body, bool badCrc) {
    encoder.bytes(0x00, 12);
    std::vector<uint8_t> covered = {0xA1, 0xA1, 0xA1, mark};
    covered.insert(covered.end(), body.begin(), body.end());
    uint16_t crc = mfmCrc(covered);
    if (badCrc) {
        crc ^= 0x0101;
    }
    encoder.syncA1();
    encoder.syncA1();
    encoder.syncA1();
    encoder.byte(mark);
    encoder.bytes(body);
    encoder.byte(static_cast<uint8_t>(crc >> 8));
    encoder.byte(static_cast<uint8_t>(crc));
}

// A track without sectors still gets the index mark and gaps that encodeTrack() puts at the start.
std::vector<uint8_t> blankLike(std::size_t cells) {
    Track none;
    return encodeTrack(none, cells);
}

}  // namespace

// The minimum only pads: a track with more sector data comes out longer and is never cut. Padding
// goes by whole bytes of 16 cells, so 100,000 cells are met exactly by 6,250 bytes, while a
// minimum of 100,001 gives 100,016.
std::vector<uint8_t> encodeTrack(const Track& track, std::size_t minimumCells) {
    MfmEncoder encoder;
    encoder.bytes(0x4E, 80);
    encoder.bytes(0x00, 12);
    encoder.syncC2();
    encoder.syncC2();
    encoder.syncC2();
    encoder.byte(0xFC);
    encoder.bytes(0x4E, 50);
    for (const Sector& sector : track.sectors) {
        if (sector.hasIdField) {
            field(encoder, 0xFE, {sector.cylinder, sector.head, sector.sectorId, sector.sizeCode},
                  sector.idError);
            encoder.bytes(0x4E, 22);
        }
        if (sector.hasData) {
            std::vector<uint8_t> data = sector.data;
            // The data field gets the length its size code implies, zero-filled or cut to fit:
            // code 2 gives 512 bytes. Codes above 7 are held at 16,384 bytes, though the ID field
            // keeps the code as given.
            data.resize(std::size_t{128} << std::min<unsigned>(sector.sizeCode, 7), 0);
            field(encoder, sector.deleted ? 0xF8 : 0xFB, data, sector.dataError);
        }
        encoder.bytes(0x4E, 40);
    }
    while (encoder.cells() < minimumCells) {
        encoder.byte(0x4E);
    }
    return encoder.take();
}

namespace {

// HFE keeps the first cell in the lowest bit, the encoder in the highest: 0x92 becomes 0x49.
uint8_t reversed(uint8_t byte) {
    uint8_t result = 0;
    for (int bit = 0; bit < 8; ++bit) {
        result = static_cast<uint8_t>(result << 1 | ((byte >> bit) & 1));
    }
    return result;
}

// Overwrites in place, low byte first, so the file must already reach past `at`; bits above the
// sixteenth are dropped.
void put16(std::vector<uint8_t>& file, std::size_t at, unsigned value) {
    file[at] = static_cast<uint8_t>(value);
    file[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t>& file, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        file[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The highest cylinder number plus one, so holes count: tracks 0 and 39 alone give 40. An empty
// map still gives one cylinder.
unsigned cylinderCount(const SectorMap& map) {
    unsigned cylinders = 1;
    for (const Track& track : map.tracks) {
        cylinders = std::max(cylinders, track.cylinder + 1u);
    }
    return cylinders;
}

std::vector<uint8_t> trackCells(const SectorMap& map, unsigned cylinder, unsigned head,
                                std::size_t cells) {
    const Track* track = map.track(static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head));
    return track != nullptr ? encodeTrack(*track, cells) : blankLike(cells);
}

}  // namespace

std::vector<uint8_t> writeHfe(const SectorMap& map, std::size_t cellsPerTrack) {
    const unsigned cylinders = cylinderCount(map);
    std::vector<uint8_t> file(1024, 0xFF);
    std::copy_n("HXCPICFE", 8, file.begin());
    file[8] = 0;
    file[9] = static_cast<uint8_t>(cylinders);
    file[10] = 2;
    file[11] = 0;  // ISO/IBM MFM
    put16(file, 12, 250);
    put16(file, 14, 0);
    file[16] = 7;  // generic Shugart DD
    file[17] = 1;
    put16(file, 18, 1);
    file[20] = 0xFF;
    file[21] = 0xFF;
    for (unsigned cylinder = 0; cylinder < cylinders; ++cylinder) {
        std::vector<uint8_t> sides[2] = {trackCells(map, cylinder, 0, cellsPerTrack),
                                         trackCells(map, cylinder, 1, cellsPerTrack)};
        // A table entry has one length for both sides, so the shorter side is filled up to the
        // longer.
        const std::size_t perSide = std::max(sides[0].size(), sides[1].size());
        for (auto& side : sides) {
            side.resize(perSide, 0x92);  // 4Eh's cells continue as filler
        }
        const std::size_t start = file.size();
        // Each 512-byte block holds 256 bytes of side 0, then 256 of side 1. With 12,500 bytes a
        // side that is 49 blocks, the last partly zero; byte 300 of side 1 lands at 512 + 256 + 44
        // = 812 from the start.
        const std::size_t blocks = (perSide + 255) / 256;
        file.resize(start + blocks * 512, 0);
        for (std::size_t i = 0; i < perSide; ++i) {
            for (unsigned side = 0; side < 2; ++side) {
                file[start + (i / 256) * 512 + side * 256 + i % 256] = reversed(sides[side][i]);
            }
        }
        put16(file, 512 + 4 * cylinder, static_cast<unsigned>(start / 512));
        // The length counts both sides but not the block's zero fill: 25,000 for 12,500 a side.
        put16(file, 512 + 4 * cylinder + 2, static_cast<unsigned>(perSide * 2));
    }
    return file;
}

std::vector<uint8_t> writeF86(const SectorMap& map, std::size_t cellsPerTrack) {
    const unsigned cylinders = cylinderCount(map);
    std::vector<uint8_t> file(8 + 2048, 0);
    std::copy_n("86BF", 4, file.begin());
    file[4] = 0x0C;
    file[5] = 0x02;
    put16(file, 6, 0x1088);  // two sides, a total cell count per track
    for (unsigned cylinder = 0; cylinder < cylinders; ++cylinder) {
        for (unsigned head = 0; head < 2; ++head) {
            const std::vector<uint8_t> cells = trackCells(map, cylinder, head, cellsPerTrack);
            const std::size_t count = cells.size() * 8;
            // Both thin tracks get a full copy of the cells with an offset of its own, not two
            // entries for one copy.
            for (unsigned copy = 0; copy < 2; ++copy) {
                const std::size_t start = file.size();
                const std::size_t stored = (count + 15) / 16 * 2;
                file.resize(start + 10 + stored, 0);
                put16(file, start, 0x000A);  // 250 kbit/s MFM, 300 rpm
                put32(file, start + 2, static_cast<uint32_t>(count));
                put32(file, start + 6, 0);
                std::copy(cells.begin(), cells.end(),
                          file.begin() + static_cast<std::ptrdiff_t>(start + 10));
                // Entries go by thin track, then head: cylinder 3, copy 1, head 1 is entry 15, at
                // byte 68. Entries of tracks not written stay zero.
                put32(file, 8 + 4 * ((2 * cylinder + copy) * 2 + head),
                      static_cast<uint32_t>(start));
            }
        }
    }
    return file;
}

std::vector<uint8_t> writeHxcMfm(const SectorMap& map, std::size_t cellsPerTrack) {
    const unsigned cylinders = cylinderCount(map);
    const std::size_t entries = std::size_t{cylinders} * 2;
    std::vector<uint8_t> file(19 + entries * 11, 0);
    // Seven bytes take in the string's closing zero.
    std::copy_n("HXCMFM", 7, file.begin());
    put16(file, 7, cylinders);
    file[9] = 2;
    put16(file, 10, 0);
    put16(file, 12, 250);
    file[14] = 7;
    put32(file, 15, 19);
    // Even indexes are side 0 and odd ones side 1, so index 3 is cylinder 1, side 1, with its
    // entry at byte 52.
    for (std::size_t index = 0; index < entries; ++index) {
        const std::vector<uint8_t> cells = trackCells(
            map, static_cast<unsigned>(index / 2), static_cast<unsigned>(index % 2), cellsPerTrack);
        const std::size_t entry = 19 + index * 11;
        put16(file, entry, static_cast<unsigned>(index / 2));
        file[entry + 2] = static_cast<uint8_t>(index % 2);
        put32(file, entry + 3, static_cast<uint32_t>(cells.size()));
        put32(file, entry + 7, static_cast<uint32_t>(file.size()));
        file.insert(file.end(), cells.begin(), cells.end());
    }
    return file;
}

std::vector<uint8_t> writeMfi(const SectorMap& map, std::size_t cellsPerTrack) {
    const unsigned cylinders = cylinderCount(map);
    const std::size_t entries = std::size_t{cylinders} * 2;
    std::vector<uint8_t> file(32 + entries * 16, 0);
    std::copy_n("MAMEFLOPPYIMAGE", 16, file.begin());
    put32(file, 16, cylinders);
    put32(file, 20, 2);
    std::copy_n("525 DSDD", 8, file.begin() + 24);
    for (std::size_t index = 0; index < entries; ++index) {
        const std::vector<uint8_t> cells = trackCells(
            map, static_cast<unsigned>(index / 2), static_cast<unsigned>(index % 2), cellsPerTrack);
        std::vector<uint8_t> flux;
        uint32_t since = 0;
        for (std::size_t i = 0; i < cells.size() * 8; ++i) {
            // Each value is the distance from the transition before, not from the track's start:
            // cells 1001 give 2000, then 6000.
            since += 2000;
            if (((cells[i / 8] >> (7 - i % 8)) & 1) != 0) {
                flux.resize(flux.size() + 4);
                put32(flux, flux.size() - 4, since);  // type 0: a transition
                since = 0;
            }
        }
        // compressBound() sizes the buffer for the worst case; compress() then replaces packedSize
        // with the length really used, and only that much is appended.
        uLongf packedSize = compressBound(static_cast<uLong>(flux.size()));
        std::vector<uint8_t> packed(packedSize);
        compress(packed.data(), &packedSize, flux.data(), static_cast<uLong>(flux.size()));
        const std::size_t entry = 32 + index * 16;
        put32(file, entry, static_cast<uint32_t>(file.size()));
        put32(file, entry + 4, static_cast<uint32_t>(packedSize));
        put32(file, entry + 8, static_cast<uint32_t>(flux.size()));
        file.insert(file.end(), packed.begin(),
                    packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
    }
    return file;
}

}  // namespace bitstream
