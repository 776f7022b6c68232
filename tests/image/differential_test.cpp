// ksconv's image readers against libdsk on the same fixture files: the same
// tracks, the same ID fields in the same order, the same readable data, and
// that data is the numbered content the fixture was written with.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "image/image_file.h"
#include "tests/support/libdsk_image.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/scenery_content.h"

namespace {

// Each test writes a fixture disk into a scratch folder, reads it once through loadImage and once
// through readWithLibdsk, and brings both results to a SectorMap. compareMaps then sets reader
// against reader, while checkContent sets loadImage's result against the numbered bytes the
// fixture should hold, which catches a mistake both readers share. Both return lists of text
// lines, empty on success, so one run can show many differences. Loading and the count of tracks
// are asserted before the comparisons, because empty maps would give them nothing to check.
struct Variant {
    const char* name;
    std::vector<std::string> options;
};

const Variant kVariants[] = {
    {"Good", {}},
    {"MissingBlock", {"--missing-block", "77"}},
    {"DataEndsMidTrack", {"--last-block", "212"}},
    {"UnreadableBoot", {"--unreadable-boot"}},
    {"DataError", {"--data-error-block", "3", "--data-error-block", "254"}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Variant's namespace;
// without it a failed case would print the struct as raw bytes.
void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

// Tracks that hold at least one sector, by physical place: an image may
// list a track with no sectors, or leave it out.
std::map<std::pair<unsigned, unsigned>, const Track*> tracksWithSectors(const SectorMap& map) {
    // The pointers lead into map.tracks, so the map must outlive the result and its track list
    // must not change meanwhile.
    std::map<std::pair<unsigned, unsigned>, const Track*> tracks;
    for (const Track& track : map.tracks) {
        if (!track.sectors.empty()) {
            tracks[{track.cylinder, track.head}] = &track;
        }
    }
    return tracks;
}

std::string describe(const Track& track, std::size_t index) {
    return "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head) +
           " sector #" + std::to_string(index) + " (ID " +
           std::to_string(track.sectors[index].sectorId) + ")";
}

// Differences between the two readers. Deleted marks are not compared:
// libdsk reports them wrongly.
std::vector<std::string> compareMaps(const SectorMap& ours, const SectorMap& theirs) {
    std::vector<std::string> found;
    const auto ourTracks = tracksWithSectors(ours);
    const auto theirTracks = tracksWithSectors(theirs);
    // This pass reports only places our reader lacks; the loop below starts from our tracks, so it
    // finds the opposite case and compares each shared place once.
    for (const auto& [place, track] : theirTracks) {
        if (ourTracks.count(place) == 0) {
            found.push_back("track at cylinder " + std::to_string(place.first) + " head " +
                            std::to_string(place.second) + " only libdsk finds");
        }
    }
    for (const auto& [place, ourTrack] : ourTracks) {
        const auto theirs_ = theirTracks.find(place);
        if (theirs_ == theirTracks.end()) {
            found.push_back("track at cylinder " + std::to_string(place.first) + " head " +
                            std::to_string(place.second) + " only ksconv finds");
            continue;
        }
        const Track& theirTrack = *theirs_->second;
        // The sector loop indexes both lists with one counter, so unequal counts have to end the
        // comparison here: with 5 sectors against 4, index 4 would run past libdsk's list.
        if (ourTrack->sectors.size() != theirTrack.sectors.size()) {
            found.push_back("cylinder " + std::to_string(place.first) + " head " +
                            std::to_string(place.second) + ": " +
                            std::to_string(ourTrack->sectors.size()) + " sectors, libdsk " +
                            std::to_string(theirTrack.sectors.size()));
            continue;
        }
        // Pairing is by position, not by ID: IDs 1, 3, 2 against 1, 2, 3 give two differences, at
        // index 1 and index 2.
        for (std::size_t i = 0; i < ourTrack->sectors.size(); ++i) {
            const Sector& a = ourTrack->sectors[i];
            const Sector& b = theirTrack.sectors[i];
            // At most one finding per sector, the ID fields first. By the data test, hasData and
            // dataError are known to be equal on both sides, so checking them in a alone is
            // enough; bytes under a data error are not compared.
            if (a.cylinder != b.cylinder || a.head != b.head || a.sectorId != b.sectorId ||
                a.sizeCode != b.sizeCode) {
                found.push_back(describe(*ourTrack, i) + ": ID fields differ");
            } else if (a.hasData != b.hasData || a.dataError != b.dataError) {
                found.push_back(describe(*ourTrack, i) + ": readability differs");
            } else if (a.hasData && !a.dataError && a.data != b.data) {
                found.push_back(describe(*ourTrack, i) + ": data differs");
            }
        }
    }
    return found;
}

// Readable sectors whose bytes are not the fixture content for their place.
std::vector<std::string> checkContent(const SectorMap& map) {
    std::vector<std::string> found;
    for (const Track& track : map.tracks) {
        for (std::size_t i = 0; i < track.sectors.size(); ++i) {
            const Sector& sector = track.sectors[i];
            // A sector without good data has no content to judge here; compareMaps covers whether
            // the two readers agree that it is unreadable.
            if (!sector.hasData || sector.dataError) {
                continue;
            }
            std::vector<uint8_t> want;
            if (track.cylinder == 0 && track.head == 0) {
                // Boot IDs fall in two runs, and content is numbered from 1 within each: IDs from
                // kUnfindableBootId up count from there, lower ones from kFirstBootId. An ID two
                // above the start of its run gives 1 + 2, so bootSectorData(3).
                const unsigned first = sector.sectorId >= scenery::kUnfindableBootId
                                           ? scenery::kUnfindableBootId
                                           : scenery::kFirstBootId;
                want = scenery::bootSectorData(1 + sector.sectorId - first);
            } else {
                // A negative result leaves want empty, so a readable sector that holds bytes at a
                // place with no block is reported too.
                const int block = scenery::blockAt(track.cylinder, track.head, sector.sectorId);
                if (block >= 0) {
                    want = scenery::blockData(static_cast<unsigned>(block));
                }
            }
            if (sector.data != want) {
                found.push_back(describe(track, i) + ": not the fixture content");
            }
        }
    }
    return found;
}

std::string firstLines(const std::vector<std::string>& lines) {
    std::string text;
    // Twelve lines keep a failure message short when a whole disk differs; the callers print the
    // full count in front.
    for (std::size_t i = 0; i < lines.size() && i < 12; ++i) {
        text += lines[i] + "\n";
    }
    return text;
}

class DifferentialTest : public ::testing::TestWithParam<std::tuple<FixtureFormat, Variant>> {};

TEST_P(DifferentialTest, KsconvReadsWhatLibdskReads) {
    const auto& [format, variant] = GetParam();
    ScratchDir folder;
    ASSERT_FALSE(folder.path().empty());
    // One name without an extension serves every format, so it gives loadImage no hint; libdsk is
    // told its driver outright.
    const auto path = std::filesystem::path(folder / "disk");
    std::string error;
    ASSERT_TRUE(makeSceneryImage(format.type, variant.options, path, error)) << error;

    MountedDisk image;
    ASSERT_EQ(loadImage(path.string(), image, error), LoadStatus::Loaded) << error;
    SectorMap reference;
    ASSERT_TRUE(readWithLibdsk(path.string(), format.libdskDriver, reference, error)) << error;
    // Guards against two empty maps agreeing: every variant keeps most blocks.
    ASSERT_GE(tracksWithSectors(reference).size(), 40u);

    const auto differences = compareMaps(everyTrack(image.tracks()), reference);
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences, first:\n"
                                     << firstLines(differences);
    const auto wrongContent = checkContent(everyTrack(image.tracks()));
    EXPECT_TRUE(wrongContent.empty()) << wrongContent.size() << " sectors, first:\n"
                                      << firstLines(wrongContent);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DifferentialTest,
                         ::testing::Combine(::testing::ValuesIn(fixtureFormats()),
                                            ::testing::ValuesIn(kVariants)),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique, so format types and variant names
                             // must keep to that: type imd with variant Good gives imd_Good.
                             return std::string(std::get<0>(info.param).type) + "_" +
                                    std::get<1>(info.param).name;
                         });

// make_teledisk's files (our own TeleDisk writer and compressor) through both
// readers: libdsk's decoder is an independent check of the compression.
TEST(TeleDiskDifferential, KsconvReadsOurTeleDiskFilesAsLibdskDoes) {
    const Variant variants[] = {
        {"Plain", {}},
        {"Compressed", {"--advanced"}},
        {"CompressedLiteralsOnly", {"--advanced", "--literals-only"}},
        {"CompressedWithFaults",
         {"--advanced", "--comment", "made by a test", "--missing-block", "77",
          "--data-error-block", "3", "--deleted-block", "9"}},
    };
    for (const Variant& variant : variants) {
        ScratchDir folder;
        ASSERT_FALSE(folder.path().empty());
        const std::string path = (std::filesystem::path(folder / "disk.td0")).string();
        std::vector<std::string> command = {KSCONV_TOOLS_DIR "/make_teledisk", "--out", path};
        command.insert(command.end(), variant.options.begin(), variant.options.end());
        ASSERT_EQ(runProcess(command).status, 0) << repeatHint(command);

        std::string error;
        MountedDisk image;
        ASSERT_EQ(loadImage(path, image, error), LoadStatus::Loaded) << error;
        SectorMap reference;
        ASSERT_TRUE(readWithLibdsk(path, "tele", reference, error)) << error;
        // An exact count, unlike the floor of 40 above: the faults used here strike single blocks,
        // so no track may end up without sectors.
        ASSERT_EQ(tracksWithSectors(reference).size(), 80u) << variant.name;

        const auto differences = compareMaps(everyTrack(image.tracks()), reference);
        EXPECT_TRUE(differences.empty())
            << variant.name << ": " << differences.size() << " differences, first:\n"
            << firstLines(differences);
        const auto wrongContent = checkContent(everyTrack(image.tracks()));
        EXPECT_TRUE(wrongContent.empty())
            << variant.name << ": " << wrongContent.size() << " sectors, first:\n"
            << firstLines(wrongContent);
    }
}

}  // namespace
