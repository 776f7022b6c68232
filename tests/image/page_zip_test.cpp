// The page's own zip reader and inflater, built natively with zlib standing in
// for the browser: it reads every zip the command line's writer makes, member
// for member; it refuses sizes the file cannot hold before it sizes anything
// from them, holding no more memory than the file and the caps allow; and the
// shared hostile zips are refused, the shared KryoFlux zip read sector for sector.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image/flux/flux_image.h"
#include "image/flux/kryoflux_stream.h"
#include "image/image_file.h"
#include "image/io/byte_source.h"
#include "image/io/byte_writer.h"
#include "image/io/zip_archive.h"
#include "tests/image/hostile_files.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/zip_writer.h"
#include "tools/flux/flux_writer.h"
#include "tools/mfm/mfm_track_encoder.h"

// ---- Every allocation of this program counted, so that a test can tell the
// most memory held at once while the reader works, and refuse at once any
// single allocation past what it allows (the reader then fails the test
// instead of zero-filling gigabytes). ----

namespace {

std::size_t gLive = 0;
std::size_t gPeak = 0;
std::size_t gRefuseAbove = SIZE_MAX;

}  // namespace

void* operator new(std::size_t size) {
    if (size > gRefuseAbove) {
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    gLive += malloc_usable_size(block);
    gPeak = std::max(gPeak, gLive);
    return block;
}

void operator delete(void* block) noexcept {
    if (block != nullptr) {
        gLive -= malloc_usable_size(block);
        std::free(block);
    }
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

namespace fs = std::filesystem;

using Members = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// What the page's reader may hold beyond the archive's own bytes: one
// member's stream at its cap, with the room a growing buffer takes, and a
// little for the loader's own records.
constexpr std::size_t kAllowance = 2 * kMaxStreamFileBytes + (1u << 20);

// Watches the memory held while `work` runs: its peak above what was held
// before, and any single allocation past `refuseAbove` refused.
template <typename Work>
std::size_t peakWhile(std::size_t refuseAbove, Work work) {
    const std::size_t before = gLive;
    gPeak = gLive;
    gRefuseAbove = refuseAbove;
    try {
        work();
    } catch (const std::bad_alloc&) {
        ADD_FAILURE() << "an allocation of more than " << refuseAbove << " bytes";
    }
    gRefuseAbove = SIZE_MAX;
    return gPeak - before;
}

// Reads every member, each compared as it comes with the one `expected`
// holds at its place (the reader's bytes are not kept, so that what the
// reader holds is all that is measured); `names` lists what came.
bool readAll(std::span<const uint8_t> zip, const Members& expected, std::vector<std::string>& names,
             std::string& error) {
    names.clear();
    return readZipEntries(
        MemorySource(zip), [](const std::string&) { return true; }, kMaxStreamFileBytes,
        [&](const std::string& name, std::vector<uint8_t>& bytes, std::string&) {
            const std::size_t index = names.size();
            names.push_back(name);
            EXPECT_TRUE(index < expected.size() && bytes == expected[index].second) << name;
            return true;
        },
        error);
}

std::vector<uint8_t> noise(std::size_t length, uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(engine());
    }
    return bytes;
}

TEST(PageZip, ReadsEveryMemberTheWriterPutIn) {
    const struct {
        const char* name;
        Members members;
    } cases[] = {
        {"no member", {}},
        {"one stream file", {{"track00.0.raw", std::vector<uint8_t>(5000, 0x0B)}}},
        {"an empty member among others",
         {{"notes.txt", {}}, {"set/track00.0.raw", noise(300, 1)}, {"set/track00.1.raw", {1}}}},
        {"a member that does not compress", {{"track01.1.raw", noise(600u << 10, 2)}}},
        {"a member at the cap of a stream file",
         {{"track02.0.raw", std::vector<uint8_t>(kMaxStreamFileBytes, 0x0D)}}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> zip = zipArchive(c.members);
        std::vector<std::string> names;
        std::string error;
        ASSERT_TRUE(listZip(MemorySource(zip), names, error)) << c.name << ": " << error;
        ASSERT_EQ(names.size(), c.members.size()) << c.name;
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(names[i], c.members[i].first) << c.name;
        }
        std::vector<std::string> read;
        const std::size_t peak = peakWhile(zip.size() + kAllowance, [&] {
            EXPECT_TRUE(readAll(zip, c.members, read, error)) << c.name << ": " << error;
        });
        EXPECT_EQ(read, names) << c.name;
        EXPECT_LE(peak, zip.size() + kAllowance) << c.name;
    }
}

// Offsets in a zip the writer made: its end record (no comment follows it),
// and the first member's record in the central directory.
struct Layout {
    std::size_t end;
    std::size_t central;
};

Layout layoutOf(const std::vector<uint8_t>& zip) {
    const std::size_t end = zip.size() - 22;
    const std::size_t central =
        zip[end + 16] | zip[end + 17] << 8 | zip[end + 18] << 16 | std::size_t{zip[end + 19]} << 24;
    return {end, central};
}

TEST(PageZip, RefusesStatedSizesTheFileCannotHoldBeforeSizingAnything) {
    const std::vector<uint8_t> zip =
        zipArchive({{"track00.0.raw", noise(2000, 3)}, {"track00.1.raw", noise(2000, 4)}});
    const Layout at = layoutOf(zip);
    const struct {
        const char* name;
        std::size_t offset;  // a 32-bit field (16-bit when `value` fits 16 bits and `narrow`)
        uint32_t value;
        bool narrow;
        const char* words;
    } cases[] = {
        {"a directory of 4 GiB", at.end + 12, 0xFFFFFFF0u, false,
         "its central directory lies outside the file"},
        {"a directory a byte longer than the file", at.end + 12,
         static_cast<uint32_t>(zip.size() - at.central + 1), false,
         "its central directory lies outside the file"},
        {"a directory past the end", at.end + 16, 0x7FFFFFF0u, false,
         "its central directory lies outside the file"},
        {"1001 members", at.end + 10, 1001, true, "more than 1000 members"},
        {"a member of 4 GiB compressed", at.central + 20, 0xFFFFFFF0u, false,
         "track00.0.raw: cannot be inflated: its data runs past the end of the archive"},
        {"a member of 800 MiB compressed", at.central + 20, 800u << 20, false,
         "track00.0.raw: cannot be inflated: its data runs past the end of the archive"},
        {"a member inflating past the cap", at.central + 24, 64u << 20, false,
         "track00.0.raw: inflates to more than 16 MiB"},
        {"a member's local header past the end", at.central + 42, 0xFFFFFF00u, false,
         "track00.0.raw: cannot be inflated: its local header is damaged"},
        {"a local name of 64 KiB", 26, 0xFFFF, true,
         "track00.0.raw: cannot be inflated: its data runs past the end of the archive"},
        {"a name running past the directory", at.central + 28, 0xFFFF, true,
         "the archive is damaged after member 0"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = zip;
        if (c.narrow) {
            ByteWriter(bad).u16leAt(c.offset, static_cast<uint16_t>(c.value));
        } else {
            ByteWriter(bad).u32leAt(c.offset, c.value);
        }
        std::vector<std::string> read;
        std::string error;
        bool readWell = true;
        const std::size_t peak = peakWhile(bad.size() + kAllowance, [&] {
            readWell = readAll(bad, {{"track00.0.raw", {}}, {"track00.1.raw", {}}}, read, error);
        });
        EXPECT_FALSE(readWell) << c.name;
        EXPECT_NE(error.find(c.words), std::string::npos) << c.name << ": " << error;
        EXPECT_LE(peak, bad.size() + kAllowance) << c.name;
    }
}

TEST(PageZip, ARefusalNamesItsMemberOnOneLine) {
    const std::vector<uint8_t> zip =
        zipArchive({{"a\nb/track00.0.raw", std::vector<uint8_t>(20u << 20, 0)}});
    std::vector<std::string> read;
    std::string error;
    EXPECT_FALSE(readAll(zip, {{"", {}}}, read, error));
    EXPECT_EQ(error,
              "a?b/track00.0.raw: inflates to more than 16 MiB, more than any track's stream");
}

// A small scenery-shaped set: cylinder 0, both heads, five 1024-byte sectors.
SectorMap smallDisk() {
    SectorMap map;
    for (uint8_t head = 0; head < 2; ++head) {
        Track track;
        track.head = head;
        for (uint8_t id = 101; id <= 105; ++id) {
            Sector sector;
            sector.head = head;
            sector.sectorId = id;
            sector.sizeCode = 3;
            sector.data = noise(1024, id + 16u * head);
            track.sectors.push_back(sector);
        }
        map.tracks.push_back(track);
    }
    return map;
}

TEST(PageZip, LoadsAZippedKryoFluxSetSectorForSector) {
    const SectorMap disk = smallDisk();
    Members set;
    for (const Track& track : disk.tracks) {
        FluxShape shape;
        shape.jitterNs = 60;
        shape.seed = track.head + 1u;
        const FluxTrack flux = fluxFromCells({encodeMfmTrack(track), encodeMfmTrack(track)}, shape);
        set.emplace_back("disk/" + streamFileName(track.cylinder, track.head),
                         writeKryoFluxStream(flux));
    }
    set.emplace_back("disk/notes.txt", std::vector<uint8_t>{'h', 'i'});
    Members reversed(set.rbegin(), set.rend());
    ScratchDir dir;
    for (const Members& members : {set, reversed}) {
        const std::string path = dir / "set.zip";
        writeFileBytes(path, zipArchive(members));
        MountedDisk image;
        std::string message;
        ASSERT_EQ(loadImage(path, image, message), LoadStatus::Loaded) << message;
        EXPECT_EQ(image.format, kKryoFluxFormat);
        const SectorMap read = everyTrack(image.tracks());
        for (const Track& written : disk.tracks) {
            const Track* track = read.track(0, written.head);
            ASSERT_NE(track, nullptr) << "head " << int(written.head);
            for (const Sector& sector : written.sectors) {
                const auto found =
                    std::find_if(track->sectors.begin(), track->sectors.end(),
                                 [&](const Sector& s) { return s.sectorId == sector.sectorId; });
                ASSERT_NE(found, track->sectors.end()) << int(sector.sectorId);
                EXPECT_FALSE(found->dataError) << int(sector.sectorId);
                EXPECT_TRUE(found->data == sector.data) << int(sector.sectorId);
            }
        }
    }
}

// ---- The shared files ----

const fs::path kShared = fs::path(KSCONV_SHARED_DIR);

TEST(PageZipShared, HostileZipsAreRefusedWithinTheFileAndTheCaps) {
    const fs::path folder = kShared / "hostile-images";
    if (!fs::is_directory(folder)) {
        GTEST_SKIP() << "no shared hostile images at " << folder;
    }
    std::vector<HostileFile> zips;
    for (HostileFile& file : filesIn(folder)) {
        if (file.name.starts_with("zip-")) {
            file.expect = Expect::Refused;
            zips.push_back(std::move(file));
        }
    }
    ASSERT_GE(zips.size(), 4u) << folder;
    ScratchDir dir;
    for (const HostileFile& file : zips) {
        const std::size_t allowed = file.bytes.size() + kAllowance;
        const std::size_t peak = peakWhile(allowed, [&] { expectHandledSafely(dir, file); });
        EXPECT_LE(peak, allowed) << file.name;
    }
}

TEST(PageZipShared, TheReferenceKryoFluxZipReadsAsItsSectorDump) {
    const fs::path zip = kShared / "reference-images" / "sector_test_360k_kryoflux.zip";
    const fs::path raw = kShared / "reference-images" / "sector_test_360k.img";
    if (!fs::exists(zip) || !fs::exists(raw)) {
        GTEST_SKIP() << "no shared reference images at " << zip.parent_path();
    }
    constexpr unsigned kCylinders = 40;
    constexpr unsigned kSectors = 9;
    constexpr std::size_t kSectorBytes = 512;
    const std::vector<uint8_t> dump = readFileBytes(raw.string());
    ASSERT_EQ(dump.size(), kCylinders * 2 * kSectors * kSectorBytes);
    MountedDisk image;
    std::string message;
    ASSERT_EQ(loadImage(zip.string(), image, message), LoadStatus::Loaded) << message;
    EXPECT_EQ(image.format, kKryoFluxFormat);
    const SectorMap read = everyTrack(image.tracks());
    std::size_t good = 0;
    for (const Track& track : read.tracks) {
        for (const Sector& sector : track.sectors) {
            ASSERT_LT(track.cylinder, kCylinders);
            ASSERT_GE(sector.sectorId, 1);
            ASSERT_LE(sector.sectorId, kSectors);
            const std::size_t at =
                ((track.cylinder * 2u + track.head) * kSectors + sector.sectorId - 1) *
                kSectorBytes;
            EXPECT_FALSE(sector.dataError) << int(track.cylinder) << "/" << int(track.head);
            EXPECT_TRUE(std::equal(sector.data.begin(), sector.data.end(),
                                   dump.begin() + static_cast<std::ptrdiff_t>(at),
                                   dump.begin() + static_cast<std::ptrdiff_t>(at + kSectorBytes)))
                << int(track.cylinder) << "/" << int(track.head) << "/" << int(sector.sectorId);
            ++good;
        }
    }
    EXPECT_EQ(good, kCylinders * 2 * kSectors);
}

}  // namespace
