// The PC's read rules as DISKETTE.COM serves them, run on the host from the
// sector map file that write_sector_map writes: for every kind of sector and
// request, the status the table expects, and the same status and the same
// buffer as ksconv's emulated controller gives from the image's sector map.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulated_pc/diskette/controller.h"
#include "tools/dosbox/diskette_read.h"
#include "tools/dosbox/sector_map_file.h"
#include "tools/dosbox/sector_map_writer.h"

namespace {

// Builds a small disk in memory, damages it as a table row says, and performs one read through two
// readers: the service's, over the encoded map file, and the emulated controller's, over the map
// itself. Both start from equally filled buffers, so status and contents can be compared, and the
// controller's status is also checked against the row. A last test checks the encoder's sector
// limit. Of the two parameter tables, this one has size code 2 (512 bytes) and 9 as the last
// sector.
constexpr std::array<uint8_t, 11> kStandard = {0xCF, 0x02, 0x25, 0x02, 0x09, 0x2A,
                                               0xFF, 0x50, 0x83, 0x19, 0x04};
// Size code 3 gives 1024-byte sectors and the last sector is 5, although the disk also holds 101
// to 105.
constexpr std::array<uint8_t, 11> kScenery = {0xCF, 0x02, 0x25, 0x03, 0x05, 0x2A,
                                              0xFF, 0x50, 0x83, 0x13, 0x04};

// The contents depend on the sector's place, so that reading the wrong sector shows up as a
// difference in the buffers.
Sector sectorAt(uint8_t c, uint8_t h, uint8_t r, uint8_t n) {
    Sector s;
    s.cylinder = c;
    s.head = h;
    s.sectorId = r;
    s.sizeCode = n;
    s.data.resize(std::size_t{128} << n);
    for (std::size_t i = 0; i < s.data.size(); ++i) {
        // `i * 7` alone repeats every 256 bytes; adding `i >> 8` shifts each following 256 bytes
        // by one more. Byte 0 of cylinder 1, head 0, sector 101 is 73 + 2929 = 3002, stored as
        // 0xBA.
        s.data[i] = static_cast<uint8_t>(c * 73 + h * 151 + r * 29 + i * 7 + (i >> 8));
    }
    return s;
}

Track emptyTrack(uint8_t cylinder, uint8_t head) {
    Track track;
    track.cylinder = cylinder;
    track.head = head;
    return track;
}

// Cylinder 0 head 0: 512-byte sectors 1 to 9. Cylinders 1 and 2, both heads:
// 1024-byte sectors 1 to 5 and 101 to 105.
SectorMap disk() {
    SectorMap map;
    Track boot = emptyTrack(0, 0);
    for (uint8_t r = 1; r <= 9; ++r) {
        boot.sectors.push_back(sectorAt(0, 0, r, 2));
    }
    map.tracks.push_back(boot);
    for (uint8_t c = 1; c <= 2; ++c) {
        for (uint8_t h = 0; h < 2; ++h) {
            Track track = emptyTrack(c, h);
            for (uint8_t r : {1, 2, 3, 4, 5, 101, 102, 103, 104, 105}) {
                track.sectors.push_back(sectorAt(c, h, r, 3));
            }
            map.tracks.push_back(track);
        }
    }
    return map;
}

// Finds the sector by its track's place and its own number, and returns a reference into `map`, so
// a damage function changes the disk itself. A missing sector throws, so a mistyped case cannot
// pass undamaged.
Sector& sectorOf(SectorMap& map, uint8_t c, uint8_t h, uint8_t r) {
    for (Track& track : map.tracks) {
        for (Sector& sector : track.sectors) {
            if (track.cylinder == c && track.head == h && sector.sectorId == r) {
                return sector;
            }
        }
    }
    throw std::logic_error("no such sector in the test disk");
}

Track& trackOf(SectorMap& map, uint8_t c, uint8_t h) {
    for (Track& track : map.tracks) {
        if (track.cylinder == c && track.head == h) {
            return track;
        }
    }
    throw std::logic_error("no such track in the test disk");
}

// The map file's tables, as the service holds them, and its data read from the file.
struct FileMedia {
    const std::vector<uint8_t>& file;
    std::vector<uint8_t>& buffer;

    // Refuses a range outside the file or the buffer instead of copying part of it.
    bool copy(uint32_t dataOffset, uint16_t bytes, uint32_t bufferOffset) {
        if (dataOffset + bytes > file.size() || bufferOffset + bytes > buffer.size()) {
            return false;
        }
        std::memcpy(buffer.data() + bufferOffset, file.data() + dataOffset, bytes);
        return true;
    }
    void zero(uint32_t bufferOffset, uint32_t bytes) {
        std::fill_n(buffer.begin() + bufferOffset, bytes, uint8_t{0});
    }
};

struct Request {
    const std::array<uint8_t, 11>* table;
    uint8_t cylinder, head, sectorId, count;
    // Where the buffer starts in its 64 KiB bank, which limits how much can be read.
    uint16_t bankOffset = 0;
};

struct Case {
    const char* name;
    // Applied to a freshly built disk, so the cases do not affect one another.
    std::function<void(SectorMap&)> damage;
    Request request;
    uint8_t status;  // what both must answer
};

void none(SectorMap&) {}

// With the scenery table, four sectors from sector 4 on head 0 are 4 and 5, then 1 and 2 on head
// 1; from sector 4 on head 1 there is nothing to go on to after 5, which gives 0x04. At bank
// offset 0xFC00 one 1024-byte sector ends exactly at 0x10000 and is allowed, while 0xFC01 is one
// byte too far and gives 0x09.
const Case kCases[] = {
    {"OneBlock", none, {&kScenery, 1, 0, 101, 1}, 0x00},
    {"BootTrackEightSectors", none, {&kStandard, 0, 0, 1, 8}, 0x00},
    {"BlockReadWithTheStandardTable", none, {&kStandard, 1, 0, 101, 1}, 0x04},
    {"IdPastEndOfTrackStillFound", none, {&kScenery, 2, 1, 105, 1}, 0x00},
    {"MultiSector", none, {&kScenery, 1, 0, 101, 4}, 0x00},
    {"MultiTrackOnToHead1", none, {&kScenery, 1, 0, 4, 4}, 0x00},
    {"PastEndOfTrackOnHead1", none, {&kScenery, 1, 1, 4, 3}, 0x04},
    {"IdWithOtherCylinder",
     [](SectorMap& m) { sectorOf(m, 1, 0, 101).cylinder = 7; },
     {&kScenery, 1, 0, 101, 1},
     0x04},
    {"HeadByteTwo", none, {&kScenery, 1, 2, 101, 1}, 0x04},
    {"DeletedGivesTheNext",
     [](SectorMap& m) { sectorOf(m, 1, 0, 102).deleted = true; },
     {&kScenery, 1, 0, 102, 2},
     0x00},
    {"DeletedAtEndOfTrackHead0",
     [](SectorMap& m) { sectorOf(m, 1, 0, 5).deleted = true; },
     {&kScenery, 1, 0, 5, 1},
     0x00},
    {"DeletedAtEndOfTrackHead1",
     [](SectorMap& m) { sectorOf(m, 1, 1, 5).deleted = true; },
     {&kScenery, 1, 1, 5, 1},
     0x04},
    {"DeletedPastEndOfTrack",
     [](SectorMap& m) { sectorOf(m, 1, 0, 105).deleted = true; },
     {&kScenery, 1, 0, 105, 1},
     0x04},
    {"DataErrorKeepsWhatWasRead",
     [](SectorMap& m) { sectorOf(m, 0, 0, 3).dataError = true; },
     {&kStandard, 0, 0, 1, 8},
     0x10},
    {"StoredShort",
     [](SectorMap& m) { sectorOf(m, 1, 0, 103).data.resize(700); },
     {&kScenery, 1, 0, 102, 2},
     0x10},
    {"NoDataMark",
     [](SectorMap& m) { sectorOf(m, 2, 0, 101).hasData = false; },
     {&kScenery, 2, 0, 101, 1},
     0x02},
    {"NoIdField",
     [](SectorMap& m) { sectorOf(m, 2, 0, 101).hasIdField = false; },
     {&kScenery, 2, 0, 101, 1},
     0x04},
    {"FmTrack",
     [](SectorMap& m) { trackOf(m, 1, 0).frequencyModulation = true; },
     {&kScenery, 1, 0, 101, 1},
     0x02},
    {"EmptyTrack",
     [](SectorMap& m) { trackOf(m, 2, 1).sectors.clear(); },
     {&kScenery, 2, 1, 101, 1},
     0x02},
    {"NoTrack", none, {&kScenery, 9, 0, 101, 1}, 0x02},
    {"CountZero", none, {&kScenery, 1, 0, 101, 0}, 0x01},
    {"EndsAtA64KiBBoundary", none, {&kScenery, 1, 0, 101, 1, 0xFC00}, 0x00},
    {"Crosses64KiB", none, {&kScenery, 1, 0, 101, 1, 0xFC01}, 0x09},
};

class ServiceReads : public ::testing::TestWithParam<Case> {};

TEST_P(ServiceReads, SameAsTheEmulatedController) {
    const Case& c = GetParam();
    SectorMap map = disk();
    c.damage(map);
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(encodeSectorMap(map, file, error)) << error;

    // The header holds the counts as 16-bit little-endian numbers; the track table follows the
    // header and the sector table follows that.
    const uint16_t tracks = static_cast<uint16_t>(file[8] | file[9] << 8);
    const uint16_t sectors = static_cast<uint16_t>(file[10] | file[11] << 8);
    ASSERT_EQ(tracks, map.tracks.size());
    std::vector<sectormap::TrackEntry> trackTable(tracks);
    std::vector<sectormap::SectorEntry> sectorTable(sectors);
    std::memcpy(trackTable.data(), file.data() + sectormap::kHeaderBytes,
                tracks * sectormap::kTrackBytes);
    std::memcpy(sectorTable.data(),
                file.data() + sectormap::kHeaderBytes + tracks * sectormap::kTrackBytes,
                sectors * sectormap::kSectorBytes);
    const diskette::MapIndex index{trackTable.data(), tracks, sectorTable.data()};

    const Request& r = c.request;
    // The buffer reaches just to the end of the bank: 1024 bytes for offset 0xFC00, 1023 for
    // 0xFC01.
    const std::size_t room = 0x10000 - r.bankOffset;
    // Bytes a reader leaves alone stay 0xAA, so a write beyond what the other reader wrote is seen
    // too.
    std::vector<uint8_t> served(room, 0xAA);
    FileMedia media{file, served};
    const diskette::ReadResult result = diskette::readSectors(
        index, media, r.table->data(),
        {r.count, r.cylinder, r.sectorId, r.head, diskette::roomBeforeBoundary(r.bankOffset)});

    std::vector<uint8_t> emulated(room, 0xAA);
    const ControllerResult expected =
        readSectorsFromMap(&map, std::span<const uint8_t, 11>(*r.table), r.cylinder, r.head,
                           r.sectorId, r.count, emulated);

    // The controller is held to the table and the service to the controller, which tells which of
    // the two went wrong.
    EXPECT_EQ(expected.status, c.status) << expected.reason;
    EXPECT_EQ(result.status, expected.status);
    EXPECT_TRUE(served == emulated) << "the buffers differ";
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceReads, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SectorMapFile, RefusesMoreSectorsThanTheServiceHolds) {
    SectorMap map;
    for (uint8_t h = 0; h < 2; ++h) {
        Track track = emptyTrack(0, h);
        // The two tracks hold half the limit and half plus one, together one sector too many;
        // removing one below leaves exactly the limit, which must be accepted.
        track.sectors.resize(sectormap::kMaxSectors / 2 + h, sectorAt(0, h, 1, 0));
        map.tracks.push_back(track);
    }
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_FALSE(encodeSectorMap(map, file, error));
    EXPECT_NE(error.find(std::to_string(sectormap::kMaxSectors + 1) + " sectors"),
              std::string::npos)
        << error;
    map.tracks.back().sectors.pop_back();
    EXPECT_TRUE(encodeSectorMap(map, file, error)) << error;
}

}  // namespace
