// Builds small CPC DSK and extended DSK images in memory, for reader tests and fuzz seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

struct DskSectorSpec {
    uint8_t c = 0, h = 0, r = 1, n = 2;
    uint8_t st1 = 0, st2 = 0;
    // The bytes stored for the sector; their count is the stored length.
    std::vector<uint8_t> data;
};

inline DskSectorSpec dskSector(uint8_t c, uint8_t h, uint8_t r, uint8_t n,
                               std::vector<uint8_t> data, uint8_t st1 = 0, uint8_t st2 = 0) {
    return {c, h, r, n, st1, st2, std::move(data)};
}

struct DskTrackSpec {
    std::vector<DskSectorSpec> sectors;
    uint8_t sizeCode = 2;       // the track's own N (standard: every slot's size)
    uint8_t recordingMode = 2;  // 1 = FM, 2 = MFM
    // The cylinder and side bytes the block carries; default: its position.
    std::optional<uint8_t> cylinderByte, sideByte;
};

// Sector bytes that tell sector `r` of track `track` apart, `size` of them.
inline std::vector<uint8_t> dskPattern(unsigned track, unsigned r, std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(track * 31 + r * 7 + i * 3 + i / 256);
    }
    return bytes;
}

namespace dsk_builder_detail {

inline void putTrackHeader(std::vector<uint8_t>& out, std::size_t at, const DskTrackSpec& t,
                           unsigned cylinder, unsigned side, bool extended) {
    std::memcpy(out.data() + at, "Track-Info\r\n", 12);
    out[at + 0x10] = t.cylinderByte.value_or(static_cast<uint8_t>(cylinder));
    out[at + 0x11] = t.sideByte.value_or(static_cast<uint8_t>(side));
    out[at + 0x12] = 1;
    out[at + 0x13] = t.recordingMode;
    out[at + 0x14] = t.sizeCode;
    out[at + 0x15] = static_cast<uint8_t>(t.sectors.size());
    out[at + 0x16] = 0x4E;
    out[at + 0x17] = 0xE5;
    for (std::size_t i = 0; i < t.sectors.size() && 0x18 + i * 8 + 8 <= 0x100; ++i) {
        const DskSectorSpec& s = t.sectors[i];
        uint8_t* e = out.data() + at + 0x18 + i * 8;
        e[0] = s.c;
        e[1] = s.h;
        e[2] = s.r;
        e[3] = s.n;
        e[4] = s.st1;
        e[5] = s.st2;
        if (extended) {
            e[6] = static_cast<uint8_t>(s.data.size());
            e[7] = static_cast<uint8_t>(s.data.size() >> 8);
        }
    }
}

inline std::vector<uint8_t> header(const char* tag, unsigned tracks, unsigned sides) {
    std::vector<uint8_t> out(0x100, 0);
    std::memcpy(out.data(), tag, 34);
    std::memcpy(out.data() + 0x22, "ksconv tests", 12);
    out[0x30] = static_cast<uint8_t>(tracks);
    out[0x31] = static_cast<uint8_t>(sides);
    return out;
}

}  // namespace dsk_builder_detail

// An extended image; `tracks` holds cylinder 0 side 0, cylinder 0 side 1, ...;
// an empty optional is a track that is not stored (size 0 in the table).
inline std::vector<uint8_t> buildExtendedDsk(
    unsigned cylinders, unsigned sides, const std::vector<std::optional<DskTrackSpec>>& tracks) {
    std::vector<uint8_t> out =
        dsk_builder_detail::header("EXTENDED CPC DSK File\r\nDisk-Info\r\n", cylinders, sides);
    for (std::size_t index = 0; index < tracks.size() && index < 204; ++index) {
        if (!tracks[index]) {
            continue;
        }
        const DskTrackSpec& t = *tracks[index];
        std::size_t length = 0x100;
        for (const DskSectorSpec& s : t.sectors) {
            length += s.data.size();
        }
        length = (length + 255) / 256 * 256;
        out[0x34 + index] = static_cast<uint8_t>(length / 256);
        const std::size_t at = out.size();
        out.resize(at + length, 0);
        dsk_builder_detail::putTrackHeader(out, at, t, unsigned(index / sides),
                                           unsigned(index % sides), true);
        std::size_t data = at + 0x100;
        for (const DskSectorSpec& s : t.sectors) {
            std::copy(s.data.begin(), s.data.end(), out.begin() + std::ptrdiff_t(data));
            data += s.data.size();
        }
    }
    return out;
}

// A standard image: every block is `blockSize` bytes and each sector fills a
// slot of 128 << the track's size code (its data padded or cut to that).
inline std::vector<uint8_t> buildStandardDsk(unsigned cylinders, unsigned sides, unsigned blockSize,
                                             const std::vector<DskTrackSpec>& tracks) {
    std::vector<uint8_t> out =
        dsk_builder_detail::header("MV - CPCEMU Disk-File\r\nDisk-Info\r\n", cylinders, sides);
    out[0x32] = static_cast<uint8_t>(blockSize);
    out[0x33] = static_cast<uint8_t>(blockSize >> 8);
    for (std::size_t index = 0; index < tracks.size(); ++index) {
        const DskTrackSpec& t = tracks[index];
        const std::size_t at = out.size();
        out.resize(at + blockSize, 0);
        dsk_builder_detail::putTrackHeader(out, at, t, unsigned(index / sides),
                                           unsigned(index % sides), false);
        const std::size_t slot = std::size_t{128} << (t.sizeCode & 7);
        std::size_t data = at + 0x100;
        for (const DskSectorSpec& s : t.sectors) {
            const std::size_t n =
                std::min({s.data.size(), slot, out.size() - std::min(out.size(), data)});
            std::copy_n(s.data.begin(), n, out.begin() + std::ptrdiff_t(data));
            data += slot;
        }
    }
    return out;
}
