// One small image of every format ksconv reads, made here.
#include "tests/image/small_images.h"

#include "image/flux/scp_writer.h"
#include "tests/support/dsk_builder.h"
#include "tools/bitstream/bitstream_writer.h"
#include "tools/bitstream/pce_transcopy_writer.h"
#include "tools/flux/flux_writer.h"
#include "tools/sector/td0_writer.h"

namespace {

// Builds small disk images in memory from fixed patterns, so that repeated calls give the same
// bytes. The helpers make sector contents; the functions after them arrange sectors into tracks,
// mixing ordinary and odd cases, and most pass the result to a format's writer. smallImd returns
// the writer itself and smallBitstreamMap a map that callers encode. The truncation tests work out
// expected cuts from these layouts, so changing sizes, order or the last record can move them.
DskSectorSpec patternedSector(uint8_t c, uint8_t h, uint8_t r, uint8_t n, std::size_t stored,
                              uint8_t st1 = 0, uint8_t st2 = 0) {
    return dskSector(c, h, r, n, dskPattern(c + h, r, stored), st1, st2);
}

// Neighbouring bytes differ by 13 or 14, so no byte or pair repeats back to back, unlike the
// output of teleDiskPairs, which is one pair over and over.
std::vector<uint8_t> teleDiskPattern(std::size_t length, unsigned seed) {
    std::vector<uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>(i * 13 + seed * 101 + (i >> 5));
    }
    return out;
}

std::vector<uint8_t> teleDiskPairs(std::size_t length, uint8_t a, uint8_t b) {
    std::vector<uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = i % 2 ? b : a;
    }
    return out;
}

}  // namespace

Sector bitstreamSector(uint8_t c, uint8_t h, uint8_t r, uint8_t n) {
    Sector s;
    s.cylinder = c;
    s.head = h;
    s.sectorId = r;
    s.sizeCode = n;
    s.data.resize(std::size_t{128} << n);
    for (std::size_t i = 0; i < s.data.size(); ++i) {
        // Wraps at 256; sector 1 starts 7, 8 and sector 2 starts 14, 15.
        s.data[i] = static_cast<uint8_t>(r * 7 + i);
    }
    return s;
}

std::vector<uint8_t> smallExtendedDsk() {
    DskTrackSpec first;
    // The stored length is independent of the size code: code 1 means 256 bytes, yet sector 2
    // stores 768 and sector 3 none. Sector 102 below stores 100 of its 1024.
    first.sectors = {patternedSector(0, 0, 1, 1, 256), patternedSector(0, 0, 2, 1, 3 * 256),
                     patternedSector(0, 0, 3, 1, 0, 0x01, 0x01)};
    DskTrackSpec second;
    second.sectors = {patternedSector(0, 1, 101, 3, 1024, 0, 0x40),
                      patternedSector(0, 1, 102, 3, 100)};
    // The tracks go by cylinder, then head: cylinder 1 head 0 is the unformatted one, and cylinder
    // 1 head 1 reuses `first`, whose IDs still say cylinder 0 head 0.
    return buildExtendedDsk(2, 2, {first, second, std::nullopt, first});
}

std::vector<uint8_t> smallStandardDsk() {
    DskTrackSpec track;
    track.sizeCode = 1;
    track.sectors = {patternedSector(0, 0, 1, 1, 256),
                     patternedSector(0, 0, 2, 1, 256, 0x20, 0x20)};
    // 0x300 is the size of each track block: a 256-byte header and two sectors of 256.
    return buildStandardDsk(2, 1, 0x300, {track, track});
}

// Each track needs one record per entry in `ids`, in the same order. Callers get the writer
// because they need wholeLengths() as well as bytes().
ImdWriter smallImd() {
    ImdWriter w;
    w.track({.mode = 5, .cylinder = 0, .headByte = 0, .sizeCode = 1, .ids = {1, 2, 3}})
        .record(1, imdPattern(1, 256))
        .fillRecord(2, 0xE5)
        .record(5, imdPattern(3, 256));
    w.track({.mode = 5,
             .cylinder = 0,
             .headByte = 0x81,
             .sizeCode = 3,
             .ids = {101, 102},
             .cylinderMap = {4, 4}})
        .record(3, imdPattern(4, 1024))
        .noDataRecord();
    // Size code 0xFF goes with a size table, so the first record must carry 128 bytes to match its
    // first entry.
    w.track({.mode = 2,
             .cylinder = 1,
             .headByte = 0xC1,
             .sizeCode = 0xFF,
             .ids = {7, 8},
             .cylinderMap = {1, 1},
             .headMap = {1, 1},
             .sizeTable = {128, 512}})
        .record(1, imdPattern(5, 128))
        .fillRecord(4, 0x00);
    return w;
}

std::vector<uint8_t> smallPsi() {
    SectorMap map;
    Track track;
    for (uint8_t id = 1; id <= 4; ++id) {
        Sector s;
        s.sectorId = id;
        s.sizeCode = 0;
        s.data.assign(128, id);
        if (id == 2) {
            // Breaks the uniform fill, so this sector cannot be stored as one repeated byte like
            // the others.
            s.data[5] = 0;
            s.dataError = true;
        }
        s.deleted = id == 3;
        // Sector 4 has an ID naming a cylinder other than its track's.
        s.cylinder = id == 4 ? 9 : 0;
        track.sectors.push_back(s);
    }
    map.tracks.push_back(track);
    return bitstream::writePsi(map);
}

std::vector<uint8_t> smallTeleDisk(bool advanced, bool comment) {
    td0::Image image;
    image.header.advancedCompression = advanced;
    if (comment) {
        image.comment = td0::Comment{"a comment"};
    }
    image.tracks.push_back(
        {0, 0, false, {{0, 0, 1, 2, 0, teleDiskPattern(512, 1), td0::Encoding::Smallest}}});
    // The last sector has no data, and its empty vector goes with kNoData.
    image.tracks.push_back({0,
                            1,
                            false,
                            {{0, 1, 101, 1, 0, teleDiskPairs(256, 1, 2), td0::Encoding::Smallest},
                             {0, 1, 102, 1, td0::kNoData, {}, td0::Encoding::Smallest}}});
    return td0::write(image);
}

SectorMap smallBitstreamMap() {
    SectorMap map;
    Sector deleted = bitstreamSector(0, 1, 2, 0);
    deleted.deleted = true;
    Track first;
    first.sectors = {bitstreamSector(0, 0, 1, 0), bitstreamSector(0, 0, 2, 1)};
    Track second;
    second.head = 1;
    second.sectors = {bitstreamSector(0, 1, 1, 0), deleted};
    map.tracks = {first, second};
    return map;
}

std::vector<uint8_t> smallScp() {
    std::vector<FluxTrack> tracks;
    // Places 0 and 3 become cylinder 0 head 0 and cylinder 1 head 1, leaving a gap between the
    // tracks.
    for (const unsigned place : {0u, 3u}) {
        FluxTrack flux;
        flux.cylinder = place / 2;
        flux.head = place % 2;
        flux.tickNs = 25;
        // At 25 ns a tick, 160 is 4 µs. The three hexadecimal values exceed 65535, the most a
        // 16-bit flux word can hold.
        flux.intervals = {160, 240, 320, 0x10001, 0x12345, 160, 0x20007, 160};
        // Positions in `intervals`: the first revolution has entries 0 to 2, the second 3 to 7
        // with the long ones, and 8 closes it.
        flux.indexes = {0, 3, 8};
        tracks.push_back(flux);
    }
    return writeScp(tracks);
}

std::vector<uint8_t> smallKryoFluxStream() {
    FluxTrack track;
    track.tickNs = 41.6;
    // 96 ticks of 41.6 ns are about 4 µs; the indexes split the 300 intervals into three
    // revolutions of 100.
    track.intervals = std::vector<uint32_t>(300, 96);
    track.indexes = {0, 100, 200, 300};
    return writeKryoFluxStream(track);
}
