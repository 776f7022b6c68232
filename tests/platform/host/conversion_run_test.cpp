// Whole conversions by the ksconv program: fixture image in, screen and
// scenery file out, byte for byte, and every way a run can fail.
#include "tests/platform/host/conversion_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/expected_screen.h"
#include "tests/support/ksconv.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/scenery_content.h"

namespace {

using namespace screen;

// Blocks 0 to filled-1 of the synthetic disk, then zero bytes up to `total` blocks.
std::vector<uint8_t> expectedFile(unsigned filled, unsigned total) {
    // The zero tail stands for blocks the file has room for but the run never got from the disk:
    // expectedFile(7, 255) is blocks 0 to 6 followed by 248 blocks of 1024 zero bytes. With
    // `filled` equal to `total` the whole file must be disk data.
    std::vector<uint8_t> bytes;
    for (unsigned block = 0; block < total; ++block) {
        const std::vector<uint8_t> data =
            block < filled ? scenery::blockData(block) : std::vector<uint8_t>(1024);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    return bytes;
}

// The five runs share one disk and one destination folder, so the count at the end also shows that
// no run left a file besides its own. The keys name drive B as the source, which ties the image to
// the letter given with --drive.
TEST_F(ConversionRun, EachBlockCountByteForByte) {
    struct Case {
        char entry;
        const char* name;
        unsigned blocks;
    };
    // The entry is the key typed, and the block count is one more than the last block number, as
    // blocks count from 0: SCENERY.A ends at block 129 and holds 130.
    const Case cases[] = {
        {'a', "SCENERY.A", 130},   {'h', "SCENERY.TH", 161},  {'g', "SCENERY.H", 177},
        {'k', "SCENERY.LAM", 178}, {'l', "SCENERY.OTH", 255},
    };
    const std::string disk = image();
    for (const Case& c : cases) {
        const std::string keys = std::string("b") + c.entry + "c";
        const ProcessResult r =
            run({"--drive", "B=" + disk, "--dir", "C=" + out.path(), "--keys", keys});
        EXPECT_EQ(r.status, 0) << repeat();
        // The key is typed in lower case but echoed as a capital; 32 is the ASCII distance, so 'a'
        // (97) is expected as 'A' (65).
        EXPECT_EQ(r.out, fullRunScreen('B', static_cast<char>(c.entry - 32), 'C')) << repeat();
        // Standard error holds the summary line and nothing else.
        EXPECT_EQ(r.err, "ksconv: wrote " + (out / c.name) + ": " + std::to_string(c.blocks) +
                             " blocks, all read from the disk\n")
            << repeat();
        EXPECT_EQ(readFileBytes(out / c.name), expectedFile(c.blocks, c.blocks)) << repeat();
    }
    EXPECT_EQ(out.names().size(), 5u);
}

// Each format is read through the 255-block entry, the largest in the catalogue cases above, so
// that as much of the image as possible is compared.
TEST_F(ConversionRun, EveryFormatGivesTheSameFile) {
    for (const FixtureFormat& format : fixtureFormats()) {
        // A fresh folder for each format: in a shared one, SCENERY.OTH from an earlier format
        // could pass for the output of a run that wrote nothing.
        ScratchDir target;
        const std::string disk = image({}, format.type);
        const ProcessResult r = run({disk, "--dir", "A=" + target.path(), "--keys", "ala"});
        EXPECT_EQ(r.out, fullRunScreen('A', 'L', 'A')) << repeat();
        EXPECT_EQ(readFileBytes(target / "SCENERY.OTH"), expectedFile(255, 255)) << repeat();
    }
}

TEST_F(ConversionRun, ReadPhaseOutcomes) {
    struct Case {
        std::vector<std::string> options;
        // What the screen shows between the echo of the source drive and the menu.
        std::string report;
        // Blocks expected from the disk before the first failure; the rest of the 255 must be
        // zeros.
        unsigned filled;
        int status;  // 1 when some blocks of the file are zero bytes
    };
    // Reading stops at the first block that fails, and later blocks are not picked up even if they
    // are readable: with block 7 damaged only 0 to 6 arrive, so `filled` is 7. A disk ending at
    // block 129 delivers 130 blocks and fails on the next. An unreadable boot sector costs one
    // error message but no data, hence status 0, while a blank disk shows the error twice and
    // delivers nothing.
    const Case cases[] = {
        {{"--missing-block", "100"}, kDiskError, 100, 1},
        {{"--data-error-block", "7"}, kDiskError, 7, 1},
        {{"--unreadable-boot"}, kDiskError + kGood, 255, 0},
        {{"--last-block", "129"}, kDiskError, 130, 1},
        {{"--blank"}, kDiskError + kDiskError, 0, 1},
    };
    for (const Case& c : cases) {
        const std::string disk = image(c.options);
        ScratchDir target;
        const ProcessResult r = run({disk, "--dir", "C=" + target.path(), "--keys", "alc"});
        EXPECT_EQ(r.status, c.status) << repeat();
        EXPECT_EQ(r.out, fullRunScreen('A', 'L', 'C', c.report)) << repeat();
        // All 255 slots are written; those the read phase did not reach hold zeros.
        EXPECT_EQ(readFileBytes(target / "SCENERY.OTH"), expectedFile(c.filled, 255)) << repeat();
    }
}

TEST_F(ConversionRun, AnEmptyDriveStillWritesTheFile) {
    // The image is mounted as drive A, but the keys choose D, which has none. The outcome is that
    // of a blank disk: two errors, then a full-length file of 130 zero blocks and status 1.
    const ProcessResult r = run({image(), "--dir", "C=" + out.path(), "--keys", "dac"});
    EXPECT_EQ(r.status, 1) << repeat();
    EXPECT_EQ(r.out, fullRunScreen('D', 'A', 'C', kDiskError + kDiskError)) << repeat();
    EXPECT_EQ(readFileBytes(out / "SCENERY.A"), expectedFile(0, 130)) << repeat();
}

TEST_F(ConversionRun, TheSameDriveForSourceAndDestination) {
    const std::string disk = image();
    // Letter A stands for both the image and the folder. Reads must come from the image and the
    // new file must land in the folder.
    const ProcessResult r =
        run({"--drive", "A=" + disk, "--dir", "A=" + out.path(), "--keys", "aaa"});
    EXPECT_EQ(r.out, fullRunScreen('A', 'A', 'A')) << repeat();
    EXPECT_EQ(readFileBytes(out / "SCENERY.A"), expectedFile(130, 130)) << repeat();
}

TEST_F(ConversionRun, EscAtTheLaterPromptsCreatesNothing) {
    const std::string disk = image();
    // The first run meets Esc at the catalogue menu, the second at the destination prompt.
    for (const std::string keys : {"a\\e", "aa\\e"}) {
        const ProcessResult r = run({disk, "--dir", "C=" + out.path(), "--keys", keys});
        EXPECT_EQ(r.status, 4) << repeat();
        EXPECT_TRUE(out.names().empty()) << repeat();
    }
}

TEST_F(ConversionRun, KeysFromAPipeAndTheirEnd) {
    const std::string disk = image();
    // Without --keys the keys come from standard input. Drive B is empty, yet its two errors still
    // lead to the menu; 'x' is refused and the menu shown again; 'a' is accepted, and the input
    // runs out at the destination prompt. That ends with status 4, the same as Esc there.
    ProcessResult r = run({disk, "--dir", "C=" + out.path()}, "bxa");
    EXPECT_EQ(r.status, 4) << repeat();
    EXPECT_EQ(r.out, kSourcePrompt + driveEcho('B') + kDiskError + kDiskError + kMenu +
                         catalogueEcho('X') + kImproper + kMenu + catalogueEcho('A') +
                         kDestinationPrompt)
        << repeat();
    EXPECT_NE(r.err.find("keyboard input ended"), std::string::npos) << repeat();
    EXPECT_TRUE(out.names().empty()) << repeat();
}

TEST_F(ConversionRun, FailuresOfTheDestination) {
    const std::string disk = image();
    // 5000 bytes of one value differ from a 130-block file in both length and content, so even a
    // partial overwrite would show.
    const std::vector<uint8_t> old(5000, 0x5A);
    // A letter without a directory: DOS has no such drive.
    ProcessResult r = run({disk, "--dir", "C=" + out.path(), "--keys", "aad"});
    EXPECT_EQ(r.status, 3) << repeat();
    EXPECT_EQ(r.out, fullRunScreen('A', 'A', 'D') + kDiskError) << repeat();
    EXPECT_TRUE(out.names().empty()) << repeat();

    // A directory the program may not write in: the old file stays whole. Root
    // may write anywhere, so as root the program runs as nobody.
    writeFileBytes(out / "SCENERY.A", old);
    namespace fs = std::filesystem;
    // User 65534 owns none of these files, so the "others" bits must let it enter the scratch
    // folder and read the image. Otherwise the run would fail on the source and never reach the
    // destination.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(disk, fs::perms::owner_read | fs::perms::others_read);
    // Read and search stay allowed, so the old file can be found; only the right to write in the
    // folder is taken away.
    fs::permissions(out.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> arguments = {disk, "--dir", "C=" + out.path(), "--keys", "aac"};
    if (::geteuid() == 0) {
        // These words belong to setpriv and must come before the program's name. run() would put
        // ksconv in front of them, so this branch calls runProcess itself and sets `last_` by
        // hand; otherwise repeat() would still give the command of the previous run.
        arguments.insert(arguments.begin(),
                         {"--reuid=65534", "--regid=65534", "--clear-groups", kKsconv});
        last_ = repeatHint(arguments);
        r = runProcess([&] {
            std::vector<std::string> full = {"/usr/bin/setpriv"};
            full.insert(full.end(), arguments.begin(), arguments.end());
            return full;
        }());
    } else {
        r = run(arguments);
    }
    EXPECT_EQ(r.status, 3) << repeat();
    EXPECT_EQ(r.out, fullRunScreen('A', 'A', 'C') + kDiskError) << repeat();
    EXPECT_EQ(readFileBytes(out / "SCENERY.A"), old) << repeat();
    // Without write permission on the folder a user other than root could not remove the file in
    // it. The checks before this are EXPECT, not ASSERT, so a failed one does not skip this step.
    std::filesystem::permissions(out.path(), std::filesystem::perms::owner_all);
    // The old file must be the only name left, so a failed write may not leave a temporary file
    // beside it.
    EXPECT_EQ(out.names(), std::vector<std::string>{"SCENERY.A"});
}

TEST_F(ConversionRun, ImagesThatCannotBeMounted) {
    writeFileBytes(dir / "notes.txt", std::vector<uint8_t>(300, 'x'));
    // Just the eight characters "IMD 1.18": enough to be taken for ImageDisk, so the message must
    // say the image is damaged, not that its format is unknown.
    writeFileBytes(dir / "short.imd", {'I', 'M', 'D', ' ', '1', '.', '1', '8'});
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {dir / "notes.txt", "not a diskette image in a format ksconv reads ("},
        {dir / "short.imd", "damaged ImageDisk image"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run({"--drive", "B=" + c.path, "--keys", "\\e"});
        EXPECT_EQ(r.status, 2) << repeat();
        // An empty screen shows that the run ended before the first prompt.
        EXPECT_EQ(r.out, "") << repeat();
        EXPECT_NE(r.err.find(c.path), std::string::npos) << repeat();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err << repeat();
        // One newline means the whole complaint is a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err << repeat();
    }
}

TEST_F(ConversionRun, TraceGoesToStandardErrorOnly) {
    const std::string disk = image({"--missing-block", "3"});
    const ProcessResult r = run({disk, "--dir", "C=" + out.path(), "--keys", "aac", "--trace"});
    // The screen must match exactly, so a single trace line on standard output would fail here.
    EXPECT_EQ(r.out, fullRunScreen('A', 'A', 'C', kDiskError)) << repeat();
    EXPECT_NE(r.err.find("read drive A cylinder 1 head 0 sector 104 count 1 size 1024: failed, "
                         "no such ID on the track"),
              std::string::npos)
        << repeat();
    // DOS gives handles 0 to 4 to its standard devices, so the first file opened gets 5. The
    // 130-block file is 133120 bytes, more than one write of 32768 can carry.
    EXPECT_NE(r.err.find("write handle 5: 32768 bytes asked, 32768 taken"), std::string::npos)
        << repeat();
    EXPECT_NE(r.err.find("close handle 5: done"), std::string::npos) << repeat();
}

TEST_F(ConversionRun, RunReport) {
    // Block 200 lies beyond the 178 blocks of entry K. The disk is read before the entry is
    // chosen, so the error still appears on the screen and in the report, although no block of
    // this file is affected.
    const std::string disk = image({"--data-error-block", "200"});
    const std::string reportPath = dir / "run.json";
    const ProcessResult r =
        run({disk, "--dir", "C=" + out.path(), "--keys", "akc", "--report", reportPath});
    EXPECT_EQ(r.out, fullRunScreen('A', 'K', 'C', kDiskError)) << repeat();
    const nlohmann::json report = nlohmann::json::parse(readFileBytes(reportPath));
    EXPECT_EQ(report["images"][0]["format"], "ImageDisk");
    EXPECT_EQ(report["images"][0]["path"], disk);
    EXPECT_EQ(report["images"][0]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(report["readPhase"]["outcome"], "disk error");
    EXPECT_EQ(report["readPhase"]["failedBlock"], 200);
    EXPECT_EQ(report["readPhase"]["blocksStaged"], 200);
    EXPECT_EQ(report["catalogueEntry"]["letter"], "k");
    // The report keeps the DOS spelling with drive letter and lower case, unlike the capitals of
    // the file names in the host folder.
    EXPECT_EQ(report["file"]["name"], "C:scenery.LAM");
    EXPECT_EQ(report["file"]["bytes"], 178 * 1024);
    // Block 200's three attempts, with the reason of each failure.
    bool found = false;
    for (const auto& request : report["disketteRequests"]) {
        if (request["cylinder"] == 1 && request["head"] == 1 && request["sectorId"] == 101) {
            found = true;
            // ASSERT rather than EXPECT, because the next lines index the third attempt, which
            // must exist.
            ASSERT_EQ(request["attempts"].size(), 3u);
            EXPECT_EQ(request["attempts"][2]["reason"], "data error");
            EXPECT_EQ(request["attempts"][2]["resetsBefore"], 1);
        }
    }
    // Without this flag the test would pass even if no request matched and the checks in the loop
    // never ran.
    EXPECT_TRUE(found);

    // A report that cannot be written is found before the run starts.
    const ProcessResult bad =
        run({disk, "--keys", "\\e", "--report", dir / "no/such/dir/run.json"});
    EXPECT_EQ(bad.status, 2) << repeat();
    EXPECT_EQ(bad.out, "") << repeat();
}

}  // namespace
