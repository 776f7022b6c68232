// The emulated controller: what an INT 13h read returns for each kind of sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulated_pc/diskette/controller.h"
#include "image/image_file.h"
#include "tests/support/files.h"

namespace {

// Contents that tell sectors apart: another C, H or R shifts every byte.
std::vector<uint8_t> contents(uint8_t c, uint8_t h, uint8_t r, std::size_t size) {
    // The whole sum is cut to one byte. Since 7 * 256 is 0 modulo 256, i * 7 alone would repeat
    // every 256 bytes; i >> 8 adds one per block, so data moved by a multiple of 256 also shows.
    std::vector<uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        // For sector 0/0/3, byte 0 is 87 and byte 256 is 88: (87 + 1792 + 1) modulo 256.
        data[i] = static_cast<uint8_t>(c * 73 + h * 151 + r * 29 + i * 7 + (i >> 8));
    }
    return data;
}

// An intact sector whose ID agrees with its place. Its data length follows from the size code, 128
// << 2 = 512 by default and 1024 for code 3; fields not set here keep the defaults of Sector,
// which the good reads rely on.
Sector sectorAt(uint8_t c, uint8_t h, uint8_t r, uint8_t n = 2) {
    Sector s;
    s.cylinder = c;
    s.head = h;
    s.sectorId = r;
    s.sizeCode = n;
    s.data = contents(c, h, r, std::size_t{128} << n);
    return s;
}

// Cylinders 0 and 1, both heads, sectors 1-9 of 512 bytes in order.
SectorMap standardDisk() {
    // Each case changes its own copy of this disk. Cylinder 2 is left free for the scenery track,
    // and cylinder 5 is absent so that a read there meets an unformatted track.
    SectorMap disk;
    for (uint8_t c = 0; c < 2; ++c) {
        for (uint8_t h = 0; h < 2; ++h) {
            Track track;
            track.cylinder = c;
            track.head = h;
            for (uint8_t r = 1; r <= 9; ++r) {
                track.sectors.push_back(sectorAt(c, h, r));
            }
            disk.tracks.push_back(track);
        }
    }
    return disk;
}

// Looks up by the track's physical place plus the sector's R, not by the C and H in the sector's
// ID. The reference points into a vector, so adding or inserting sectors makes it invalid.
Sector& sectorOf(SectorMap& disk, uint8_t c, uint8_t h, uint8_t r) {
    for (Track& track : disk.tracks) {
        for (Sector& sector : track.sectors) {
            if (track.cylinder == c && track.head == h && sector.sectorId == r) {
                return sector;
            }
        }
    }
    // A case that names a sector the disk lacks stops here instead of testing an unchanged disk.
    throw std::logic_error("the test disk has no such sector");
}

// Finds a track by physical place, or appends an empty one, so a case can both edit and create
// tracks. A later call that appends may move the tracks and invalidate a reference obtained
// earlier.
Track& trackOf(SectorMap& disk, uint8_t c, uint8_t h) {
    for (Track& track : disk.tracks) {
        if (track.cylinder == c && track.head == h) {
            return track;
        }
    }
    Track empty;
    empty.cylinder = c;
    empty.head = h;
    disk.tracks.push_back(empty);
    return disk.tracks.back();
}

// A scenery-style track on cylinder 2 head 0: IDs 101-105 of 1024 bytes.
void addSceneryTrack(SectorMap& disk) {
    // The standard disk has no cylinder 2, so this creates the track on the first call; a second
    // call would append the same five IDs again.
    Track& track = trackOf(disk, 2, 0);
    for (uint8_t r = 101; r <= 105; ++r) {
        track.sectors.push_back(sectorAt(2, 0, r, 3));
    }
}

// What one sector-sized slot of the buffer must hold afterwards: the first
// `bytes` bytes of sector C/H/R's contents, zeros after them.
struct Slot {
    // With all defaults the slot takes no bytes of any sector, which makes it a slot of zeros.
    uint8_t c = 0, h = 0, r = 0;
    std::size_t bytes = 0;
};
Slot whole(uint8_t c, uint8_t h, uint8_t r) {
    // No byte index reaches SIZE_MAX, so the slot's length is set by the case's size code alone.
    return {c, h, r, SIZE_MAX};
}
Slot first(uint8_t c, uint8_t h, uint8_t r, std::size_t bytes) {
    return {c, h, r, bytes};
}
const Slot zeros{};

// The rows below fill this by position, so the order of the fields matters. Those after slots have
// defaults and are given only by cases that depart from them; to set a later one, a row must also
// spell out the ones before it.
struct ReadCase {
    const char* name;
    std::function<void(SectorMap&)> prepare;  // changes to the standard disk
    uint8_t cylinder, head, sectorId, count;
    const char* reason;  // empty for success
    uint8_t status;
    std::vector<Slot> slots;  // one per requested sector; none = buffer untouched
    uint8_t sizeCode = 2;
    uint8_t endOfTrack = 9;
    bool emptyDrive = false;
    std::size_t bufferBytes = 0;  // 0: the request plus a margin that must stay untouched
};

// Differs from the zeros expected after a failure, so a slot that was cleared can be told from one
// that was never written.
constexpr uint8_t kUntouched = 0xEE;

TEST(DisketteController, ReadsAsAnIbmBiosAndItsControllerWould) {
    // Failures come in two kinds. When the request itself is refused, as for a buffer too small, a
    // count of 0 or size code 8, the slot list is empty and the buffer must stay as it was. When
    // the read fails on the disk, the sectors already moved stay and the remaining slots must be
    // zeros.
    const ReadCase cases[] = {
        {"good read", nullptr, 0, 0, 3, 1, "", 0x00, {whole(0, 0, 3)}},
        {"good read on head 1 of cylinder 1", nullptr, 1, 1, 7, 1, "", 0x00, {whole(1, 1, 7)}},
        {"ID's N differs from the table's",
         [](SectorMap& d) { sectorOf(d, 0, 0, 3) = sectorAt(0, 0, 3, 3); },
         0,
         0,
         3,
         1,
         "size mismatch",
         0x04,
         {zeros}},
        {"no such R", nullptr, 0, 0, 10, 1, "no such ID on the track", 0x04, {zeros}},
        {"ID's C differs from the physical cylinder",
         [](SectorMap& d) {
             // The track still lies on physical cylinder 1, but all its IDs now say 0. A search
             // for C = 1 there matches none of them, although R and N fit.
             for (Sector& s : trackOf(d, 1, 0).sectors) s.cylinder = 0;
         },
         1,
         0,
         1,
         1,
         "no such ID on the track",
         0x04,
         {zeros}},
        {"ID's H differs from the physical head",
         [](SectorMap& d) {
             // The same for the head: the read selects head 1, where every ID now says head 0.
             for (Sector& s : trackOf(d, 1, 1).sectors) s.head = 0;
         },
         1,
         1,
         1,
         1,
         "no such ID on the track",
         0x04,
         {zeros}},
        {"data error keeps the bad data, zeros after it",
         [](SectorMap& d) { sectorOf(d, 0, 0, 4).dataError = true; },
         0,
         0,
         3,
         3,
         "data error",
         0x10,
         {whole(0, 0, 3), whole(0, 0, 4), zeros}},
        {"stored data shorter than the sector",
         [](SectorMap& d) { sectorOf(d, 0, 0, 2).data.resize(100); },
         0,
         0,
         2,
         1,
         "data error",
         0x10,
         {first(0, 0, 2, 100)}},
        {"no data",
         [](SectorMap& d) {
             // The ID remains and only the data is absent, which must give status 0x02. Data that
             // is merely too short, as in the case above, is a data error with status 0x10 and
             // keeps the bytes there are.
             sectorOf(d, 0, 0, 5).hasData = false;
             sectorOf(d, 0, 0, 5).data.clear();
         },
         0,
         0,
         5,
         1,
         "no data",
         0x02,
         {zeros}},
        {"deleted sector gives the next one",
         [](SectorMap& d) { sectorOf(d, 0, 0, 5).deleted = true; },
         0,
         0,
         5,
         1,
         "",
         0x00,
         {whole(0, 0, 6)}},
        {"deleted sector moves a multi-sector read up by one",
         [](SectorMap& d) { sectorOf(d, 0, 0, 5).deleted = true; },
         0,
         0,
         4,
         3,
         "",
         0x00,
         {whole(0, 0, 4), whole(0, 0, 6), whole(0, 0, 7)}},
        {"deleted sector's data error goes unnoticed",
         [](SectorMap& d) {
             // Both flags are set on sector 5, yet the read must succeed with sector 6: a skipped
             // sector's data error must not end the read.
             sectorOf(d, 0, 0, 5).deleted = true;
             sectorOf(d, 0, 0, 5).dataError = true;
         },
         0,
         0,
         5,
         1,
         "",
         0x00,
         {whole(0, 0, 6)}},
        {"deleted at EOT on head 0 goes on to head 1 sector 1",
         [](SectorMap& d) { sectorOf(d, 0, 0, 9).deleted = true; },
         0,
         0,
         9,
         1,
         "",
         0x00,
         {whole(0, 1, 1)}},
        {"deleted at EOT on head 1",
         [](SectorMap& d) { sectorOf(d, 0, 1, 9).deleted = true; },
         0,
         1,
         9,
         1,
         "past the end of track",
         0x04,
         {zeros}},
        {"unformatted track", nullptr, 5, 0, 1, 1, "track not formatted", 0x02, {zeros}},
        {"track present without sectors",
         [](SectorMap& d) { trackOf(d, 1, 0).sectors.clear(); },
         1,
         0,
         1,
         1,
         "track not formatted",
         0x02,
         {zeros}},
        {"empty drive", nullptr, 0, 0, 1, 2, "no disk", 0x80, {zeros, zeros}, 2, 9, true},
        {"scenery sector above EOT",
         addSceneryTrack,
         2,
         0,
         101,
         1,
         "",
         0x00,
         {whole(2, 0, 101)},
         3},
        {"sector without an ID field, numbered 101",
         [](SectorMap& d) {
             // The track must be filled first, since sectors[0], which is ID 101, is changed next.
             addSceneryTrack(d);
             trackOf(d, 2, 0).sectors[0].hasIdField = false;
         },
         2,
         0,
         101,
         1,
         "no such ID on the track",
         0x04,
         {zeros},
         3},
        {"sector without an ID field before a real 101",
         [](SectorMap& d) {
             // Carries the same C, H, R and N as the real sector 101 and a full 1024 bytes, so
             // only the missing ID field tells the two apart.
             Sector invented = sectorAt(2, 0, 101, 3);
             invented.hasIdField = false;
             invented.data.assign(1024, 0x5A);
             addSceneryTrack(d);
             auto& sectors = trackOf(d, 2, 0).sectors;
             // Placed ahead of the real one: a search that ignored hasIdField would meet it first
             // and return 0x5A bytes.
             sectors.insert(sectors.begin(), invented);
         },
         2,
         0,
         101,
         1,
         "",
         0x00,
         {whole(2, 0, 101)},
         3},
        {"first of two copies of an ID",
         [](SectorMap& d) {
             // The copy goes to the end of the track with 0xA5 as its data, so the expected
             // pattern proves that the earlier sector was taken.
             Sector copy = sectorAt(1, 0, 3);
             copy.data.assign(512, 0xA5);
             trackOf(d, 1, 0).sectors.push_back(copy);
         },
         1,
         0,
         3,
         1,
         "",
         0x00,
         {whole(1, 0, 3)}},
        {"FM track",
         [](SectorMap& d) { trackOf(d, 1, 0).frequencyModulation = true; },
         1,
         0,
         1,
         1,
         "FM track",
         0x02,
         {zeros}},
        {"boot track: 8 x 512 from ID 1, EOT 9",
         nullptr,
         0,
         0,
         1,
         8,
         "",
         0x00,
         {whole(0, 0, 1), whole(0, 0, 2), whole(0, 0, 3), whole(0, 0, 4), whole(0, 0, 5),
          whole(0, 0, 6), whole(0, 0, 7), whole(0, 0, 8)},
         2,
         9,
         false,
         4096},
        {"read across EOT continues on head 1",
         nullptr,
         0,
         0,
         8,
         4,
         "",
         0x00,
         {whole(0, 0, 8), whole(0, 0, 9), whole(0, 1, 1), whole(0, 1, 2)}},
        {"the table's EOT, not the track's length, ends the side",
         nullptr,
         0,
         0,
         8,
         2,
         "",
         0x00,
         {whole(0, 0, 8), whole(0, 1, 1)},
         2,
         8},
        {"read across EOT on head 1",
         nullptr,
         0,
         1,
         8,
         3,
         "past the end of track",
         0x04,
         {whole(0, 1, 8), whole(0, 1, 9), zeros}},
        {"last sector of head 1 is EOT", nullptr, 1, 1, 9, 1, "", 0x00, {whole(1, 1, 9)}},
        {"request larger than the buffer",
         nullptr,
         0,
         0,
         1,
         2,
         "request larger than the buffer",
         0x09,
         {},
         2,
         9,
         false,
         1023},
        {"no sectors requested", nullptr, 0, 0, 1, 0, "no sectors requested", 0x01, {}},
        {"size code 8 in the table", nullptr, 0, 0, 1, 1, "sector size code above 7", 0x01, {}, 8},
    };

    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because prepare changes it.
        SectorMap disk = standardDisk();
        // A nullptr in the table gives an empty std::function, which would throw if called.
        if (c.prepare) {
            c.prepare(disk);
        }
        // Only the size code, in byte 3, and the EOT, in byte 4, vary between cases.
        const std::array<uint8_t, kDisketteTableBytes> table = {
            0xDF, 0x02, 0x25, c.sizeCode, c.endOfTrack, 0x1B, 0xFF, 0x54, 0xF6, 0x0F, 0x08};
        // Code 8 has no valid size, so 0 is used: nothing is wanted and the buffer is just the
        // margin.
        const std::size_t size = c.sizeCode <= 7 ? std::size_t{128} << c.sizeCode : 0;
        const std::size_t wanted = c.count * size;
        // Eight sectors of 512 bytes give 4096 + 64 bytes, and a write past the request shows in
        // the last 64. A case with its own size gets exactly that: 1023 is one byte short of two
        // sectors.
        std::vector<uint8_t> buffer(c.bufferBytes != 0 ? c.bufferBytes : wanted + 64, kUntouched);

        // A null map stands for the empty drive.
        const ControllerResult result = readSectorsFromMap(
            c.emptyDrive ? nullptr : &disk, table, c.cylinder, c.head, c.sectorId, c.count, buffer);

        EXPECT_EQ(result.failed, c.reason[0] != '\0');
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.status, c.status);

        // Starts as untouched everywhere, so whatever no slot covers, including the margin, must
        // come back unchanged.
        std::vector<uint8_t> expected(buffer.size(), kUntouched);
        // A miscounted row would check the wrong bytes or write outside expected, so it ends the
        // test here.
        ASSERT_TRUE(c.slots.empty() || c.slots.size() == c.count);
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            const Slot& slot = c.slots[i];
            const std::vector<uint8_t> data = contents(slot.c, slot.h, slot.r, size);
            for (std::size_t b = 0; b < size; ++b) {
                // For the sector cut to 100 bytes, bytes 0 to 99 follow the pattern and 100 to 511
                // are zero.
                expected[i * size + b] = b < slot.bytes ? data[b] : 0;
            }
        }
        // Both vectors have the same length, so reaching the end of one means they are equal. With
        // 512-byte sectors a difference at byte 600 is reported as slot 1.
        const auto [got, want] = std::mismatch(buffer.begin(), buffer.end(), expected.begin());
        EXPECT_EQ(got, buffer.end())
            << "buffer differs first at byte " << (got - buffer.begin()) << " (slot "
            << (got - buffer.begin()) / (size ? size : 1) << ")";
    }
}

// A drive reading a real disk that stops answering: the read ends in the
// BIOS's time-out with the drive's reason, after what the side it could read
// gave, and the drive is told the read failed.
TEST(DisketteController, ADriveThatDoesNotAnswerTimesOut) {
    // Head 0 answers from a standard disk and head 1 never does.
    class Drive final : public TrackSource {
      public:
        // Remembers whether the last side asked for answered, because notReady() bases its reply
        // on that.
        const Track* track(uint8_t cylinder, uint8_t head) const override {
            answered_ = head == 0;
            return answered_ ? disk_.track(cylinder, head) : nullptr;
        }
        void readFailed(uint8_t cylinder, uint8_t head) const override {
            failed_.push_back({cylinder, head});
        }
        // Empty while the drive answers; otherwise this text must become the reason of the result.
        std::string notReady() const override { return answered_ ? "" : "the reader was lost"; }
        unsigned cylinders() const override { return 2; }

        SectorMap disk_ = standardDisk();
        // Mutable because the overridden methods that write these two fields are const.
        mutable bool answered_ = true;
        mutable std::vector<std::pair<uint8_t, uint8_t>> failed_;
    };
    const std::array<uint8_t, kDisketteTableBytes> table = {0xDF, 0x02, 0x25, 2,    9,   0x1B,
                                                            0xFF, 0x54, 0xF6, 0x0F, 0x08};
    struct Case {
        uint8_t head, sectorId, count;
        std::size_t bytesMoved;  // from head 0, before the side that did not answer
    };
    // The first case asks for head 1 at once, so nothing is moved. The second starts at sector 9,
    // which is the EOT: its 512 bytes arrive, then the read goes on to head 1 sector 1 and stops
    // there.
    const Case cases[] = {{1, 1, 1, 0}, {0, 9, 2, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "head " << unsigned{c.head} << " sector " << unsigned{c.sectorId});
        // A new drive for each case, so that failed_ holds the calls of one read only.
        Drive drive;
        std::vector<uint8_t> buffer(c.count * 512u, kUntouched);
        const ControllerResult result =
            readSectorsFromMap(&drive, table, 1, c.head, c.sectorId, c.count, buffer);
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(result.status, 0x80);
        EXPECT_EQ(result.reason, "the reader was lost");
        // With 0 bytes moved this compares an empty range and holds trivially; the check after it
        // then covers the whole buffer.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.bytesMoved,
                               contents(1, 0, 9, 512).begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + c.bytesMoved, buffer.end(),
                                [](uint8_t b) { return b == 0; }));
        // Exactly one report, naming the side that failed: head 1 even when the request began on
        // head 0.
        EXPECT_EQ(drive.failed_, (std::vector<std::pair<uint8_t, uint8_t>>{{1, 1}}));
    }
}

}  // namespace
