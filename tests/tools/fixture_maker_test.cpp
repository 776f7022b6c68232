// The fixture maker's options write the disks they claim, as ksconv's own
// readers see them: every boot sector and block where it belongs, with its
// numbered content and its marks, and nothing else.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "disk/layout.h"
#include "image/image_file.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/scenery_content.h"

namespace {

// One row of the test table: the options given to makeSceneryImage() and the disk they must
// produce. The defaults describe a complete disk without marks, so a row names only what its
// options change. expectedSectors() turns a row into sectors. Blocks are numbered from 0, boot
// sectors from 1.
struct Claim {
    const char* name;
    std::vector<std::string> options{};
    bool bootTrack = true;
    // The sector ID of the first boot sector; the others follow it consecutively. It moves only
    // the IDs: the content and bootDataErrors still go by the numbers 1 to 9.
    unsigned firstBootId = 1;
    std::set<unsigned> bootDataErrors{};  // boot sectors by number, 1 to 9
    // Blocks whose sectors must not be on the disk at all. A block listed here is skipped before
    // dataErrors and deleted are looked at.
    std::set<unsigned> absent{};
    std::set<unsigned> dataErrors{};
    std::set<unsigned> deleted{};
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// bytes, so it must stay in Claim's namespace.
void PrintTo(const Claim& claim, std::ostream* out) {
    *out << claim.name;
}

// The blocks from `first` to the disk's last, both included; empty when `first` is past the end.
std::set<unsigned> blocksFrom(unsigned first) {
    std::set<unsigned> blocks;
    for (unsigned b = first; b < scenery::kTotalBlocks; ++b) {
        blocks.insert(b);
    }
    return blocks;
}

// Names become part of the test names, so they must be unique and hold only letters, digits and
// underscores. --last-block names the last block kept, so 123 leaves 124 as the first absent one.
// Blank expects no sector whatever, so a single one found fails it.
const Claim kClaims[] = {
    {.name = "Good"},
    {.name = "UnreadableBoot",
     .options = {"--unreadable-boot"},
     .firstBootId = scenery::kUnfindableBootId},
    {.name = "BootDataError", .options = {"--boot-data-error", "8"}, .bootDataErrors = {8}},
    {.name = "MissingBlocks",
     .options = {"--missing-block", "17", "--missing-block", "254"},
     .absent = {17, 254}},
    {.name = "DataError", .options = {"--data-error-block", "42"}, .dataErrors = {42}},
    {.name = "Deleted", .options = {"--deleted-block", "200"}, .deleted = {200}},
    {.name = "EndsAtBlock123", .options = {"--last-block", "123"}, .absent = blocksFrom(124)},
    {.name = "Blank", .options = {"--blank"}, .bootTrack = false, .absent = blocksFrom(0)},
};

struct Expected {
    uint8_t sizeCode;
    std::vector<uint8_t> data;
    bool dataError;
    bool deleted;
};

using Key = std::tuple<unsigned, unsigned, unsigned>;  // physical cylinder, head, sector ID

// Builds the full list of sectors a claim allows, keyed by where they physically lie, so that
// differences() can look up each sector it reads.
std::map<Key, Expected> expectedSectors(const Claim& claim) {
    std::map<Key, Expected> sectors;
    if (claim.bootTrack) {
        for (unsigned s = 0; s < scenery::kBootSectors; ++s) {
            // The ID comes from firstBootId but the content and the error mark from 1 + s: with
            // unfindable IDs, the first sector must still hold the data of boot sector 1.
            sectors[{0, 0, claim.firstBootId + s}] = {
                scenery::kBootSizeCode, scenery::bootSectorData(1 + s),
                claim.bootDataErrors.count(1 + s) != 0, false};
        }
    }
    for (unsigned block = 0; block < scenery::kTotalBlocks; ++block) {
        if (claim.absent.count(block) != 0) {
            continue;
        }
        const scenery::Place place = scenery::blockPlace(block);
        sectors[{place.cylinder, place.head, place.sectorId}] = {
            scenery::kBlockSizeCode, scenery::blockData(block), claim.dataErrors.count(block) != 0,
            claim.deleted.count(block) != 0};
    }
    return sectors;
}

// What differs between the map and the claim, one line each.
std::vector<std::string> differences(const SectorMap& map, const Claim& claim) {
    // A working copy that shrinks: a sector that is found is erased, so what remains at the end is
    // missing, and a second sector with the same place and ID is reported as not expected.
    std::map<Key, Expected> expected = expectedSectors(claim);
    std::vector<std::string> found;
    for (const Track& track : map.tracks) {
        for (const Sector& sector : track.sectors) {
            const std::string where = "cylinder " + std::to_string(track.cylinder) + " head " +
                                      std::to_string(track.head) + " sector " +
                                      std::to_string(sector.sectorId);
            const auto it = expected.find({track.cylinder, track.head, sector.sectorId});
            if (it == expected.end()) {
                found.push_back(where + ": not expected");
                continue;
            }
            const Expected& want = it->second;
            // The ID field must repeat the physical cylinder and head of the track it was read
            // from.
            if (sector.cylinder != track.cylinder || sector.head != track.head ||
                sector.sizeCode != want.sizeCode || !sector.hasIdField) {
                found.push_back(where + ": wrong ID field");
            }
            // Compares length as well as content. A sector claimed to have a data error must still
            // deliver its numbered content in full.
            if (!sector.hasData || sector.data != want.data) {
                found.push_back(where + ": wrong data");
            }
            if (sector.dataError != want.dataError || sector.deleted != want.deleted) {
                found.push_back(where + ": wrong marks");
            }
            // Erased even when a check above failed, so a wrong sector isn't also reported as
            // missing.
            expected.erase(it);
        }
    }
    for (const auto& [key, want] : expected) {
        found.push_back("cylinder " + std::to_string(std::get<0>(key)) + " head " +
                        std::to_string(std::get<1>(key)) + " sector " +
                        std::to_string(std::get<2>(key)) + ": missing");
    }
    return found;
}

class FixtureMakerTest : public ::testing::TestWithParam<std::tuple<FixtureFormat, Claim>> {};

TEST_P(FixtureMakerTest, WritesWhatTheOptionsClaim) {
    const auto& [format, claim] = GetParam();
    ScratchDir folder;
    ASSERT_FALSE(folder.path().empty());
    const auto path = std::filesystem::path(folder / "disk");
    std::string error;
    ASSERT_TRUE(makeSceneryImage(format.type, claim.options, path, error)) << error;

    MountedDisk image;
    std::string message;
    ASSERT_EQ(loadImage(path.string(), image, message), LoadStatus::Loaded) << message;
    const std::vector<std::string> found = differences(everyTrack(image.tracks()), claim);
    std::string report;
    // Lists at most 12 lines, since a misplaced track layout can yield hundreds; the failure
    // message still gives the full count.
    for (std::size_t i = 0; i < found.size() && i < 12; ++i) {
        report += found[i] + "\n";
    }
    EXPECT_TRUE(found.empty()) << found.size() << " differences, first:\n" << report;
}

// Runs each claim in each fixture format. A format of type "tele" with the claim Good gives the
// name tele_Good.
INSTANTIATE_TEST_SUITE_P(Options, FixtureMakerTest,
                         ::testing::Combine(::testing::ValuesIn(fixtureFormats()),
                                            ::testing::ValuesIn(kClaims)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).type) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The fixtures put each block where the converter looks for it, and the
// content header maps places back to the same block numbers.
TEST(FixtureLayout, BlocksLieWhereTheConverterReadsThem) {
    // Only the converted blocks are compared with locateBlock(); the loop below covers the whole
    // disk.
    for (unsigned block = 0; block < scenery::kConvertedBlocks; ++block) {
        const scenery::Place place = scenery::blockPlace(block);
        const BlockAddress address = locateBlock(static_cast<BlockNumber>(block));
        EXPECT_EQ(place.cylinder, address.cylinder) << "block " << block;
        EXPECT_EQ(place.head, address.head) << "block " << block;
        EXPECT_EQ(place.sectorId, address.sectorId) << "block " << block;
    }
    // Two round trips for each block: from number to place and back, and from number to content
    // and back to the number in its label.
    for (unsigned block = 0; block < scenery::kTotalBlocks; ++block) {
        const scenery::Place place = scenery::blockPlace(block);
        EXPECT_EQ(scenery::blockAt(place.cylinder, place.head, place.sectorId),
                  static_cast<int>(block));
        EXPECT_EQ(scenery::labelledBlock(scenery::blockData(block)), static_cast<int>(block));
    }
    // The answer for a place without a block is -1, because 0 is itself a block number.
    EXPECT_EQ(scenery::blockAt(0, 0, 101), -1) << "the boot track holds no blocks";
    EXPECT_EQ(scenery::blockAt(1, 0, 106), -1);
}

}  // namespace
