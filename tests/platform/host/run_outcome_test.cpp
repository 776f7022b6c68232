// What a run of the ksconv program tells its caller: the exit status and the
// one summary line for each outcome, inputs that are never written over, and
// the report of the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/expected_screen.h"
#include "tests/support/ksconv.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace screen;

// Runs the converter as a child process on images made for the test and checks its status,
// standard error, output folder and JSON report. The `run` helper remembers its command line for
// `repeat`, which therefore speaks of the latest run. Keys answer the prompts in order: source
// drive, catalogue entry, destination drive. In these tests status 0 means a complete file, 1 a
// file with zeroed blocks, 2 a refused command line, 3 a file that could not be written, 4 a run
// ended at a prompt and 5 a report that could not be written.
std::string fullRunScreen(char source, char entry, char destination,
                          const std::string& report = kGood) {
    return kSourcePrompt + driveEcho(source) + report + kMenu + catalogueEcho(entry) +
           kDestinationPrompt + driveEcho(destination);
}

std::string textOf(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

class RunOutcome : public ::testing::Test {
  protected:
    // Without a name the images are numbered from 0 in `dir`, so the first one of a test is
    // `disk0.imd`. A name that is given has to be the whole path, as it is not joined to `dir`.
    std::string image(const std::vector<std::string>& options = {}, const std::string& name = "") {
        const std::string path =
            name.empty() ? dir / ("disk" + std::to_string(images_++) + ".imd") : name;
        std::string error;
        // ASSERT_TRUE works only in a function that returns void, so a failure is noted here and
        // the test goes on with the path.
        EXPECT_TRUE(makeSceneryImage("imd", options, path, error)) << error;
        return path;
    }

    ProcessResult run(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), kKsconv);
        last_ = commandLine(arguments);
        return runProcess(arguments, input);
    }
    std::string repeat() const { return "Run this to repeat: " + last_; }

    ScratchDir dir;
    // Kept apart from `dir`, where the unnamed images lie, so an empty listing shows that a run
    // left nothing behind.
    ScratchDir out;
    std::string last_;

  private:
    int images_ = 0;
};

TEST_F(RunOutcome, EachOutcomeHasItsStatusAndOneSummaryLine) {
    struct Case {
        const char* name;
        std::vector<std::string> imageOptions;
        std::string keys;
        int status;
        std::string summary;  // "@" stands for the output folder
    };
    // The places in the messages follow from the block number, with five blocks to a track from
    // cylinder 1 on. Block 10 is 10 / 5 = 2 tracks in with none over, so cylinder 3, sector 101.
    // Block 129 is 25 tracks in with 4 over, so cylinder 26, sector 105. Entry `a` takes 130
    // blocks, 0 to 129, so 129 is its last and an error at 140 does not touch it.
    const Case cases[] = {
        {"every block read",
         {},
         "ahc",
         0,
         "wrote @/SCENERY.TH: 161 blocks, all read from the disk"},
        {"blocks after a read error",
         {"--missing-block", "10"},
         "aac",
         1,
         "wrote @/SCENERY.A: 130 blocks; blocks 10 to 129 are zero bytes after a read error at "
         "block 10 (cylinder 3, head 0, sector 101: no such ID on the track)"},
        {"only the last block zero",
         {"--last-block", "128"},
         "aac",
         1,
         "wrote @/SCENERY.A: 130 blocks; block 129 is zero bytes after a read error at block 129 "
         "(cylinder 26, head 0, sector 105: no such ID on the track)"},
        {"an error beyond the file's blocks",
         {"--data-error-block", "140"},
         "aac",
         0,
         "wrote @/SCENERY.A: 130 blocks, all read from the disk"},
        {"a deleted data mark",
         {"--deleted-block", "7"},
         "aac",
         0,
         "wrote @/SCENERY.A: 130 blocks, all read from the disk; block 7 holds the next sector's "
         "data: its sector has a deleted data mark"},
        {"an unmapped DOS drive",
         {},
         "aab",
         3,
         "no scenery file written: DOS drive B is not mapped (use --dir B=DIR)"},
        {"Esc at the first prompt",
         {},
         "\\e",
         4,
         "no scenery file written: the run ended by Esc at the source drive prompt"},
        {"Esc at the catalogue prompt",
         {},
         "a\\e",
         4,
         "no scenery file written: the run ended by Esc at the catalogue prompt"},
        {"the keys run out",
         {},
         "aa",
         4,
         "no scenery file written: the keyboard input ended at the destination drive prompt"},
    };
    for (const Case& c : cases) {
        // Several cases write SCENERY.A, so a new folder for each keeps one from meeting the file
        // of another.
        ScratchDir target;
        const std::string disk = image(c.imageOptions);
        const ProcessResult r = run({disk, "--dir", "C=" + target.path(), "--keys", c.keys});
        std::string summary = c.summary;
        // Summaries of runs that write no file have no `@` and are compared as they stand.
        if (const std::size_t at = summary.find('@'); at != std::string::npos) {
            summary.replace(at, 1, target.path());
        }
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << repeat();
        // The whole of standard error is compared, so a second line would fail the case as surely
        // as a wrong one.
        EXPECT_EQ(r.err, "ksconv: " + summary + "\n") << c.name << "\n" << repeat();
    }
}

TEST_F(RunOutcome, UsageErrorsWithoutAnImage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // An empty argument still counts as an image that was named, so its message differs from the
    // one for no argument at all.
    const Case cases[] = {
        {{}, "ksconv: no disk image given: name one, or use --drive L=IMAGE\n"},
        {{"--keys", "aac"}, "ksconv: no disk image given: name one, or use --drive L=IMAGE\n"},
        {{""}, "ksconv: IMAGE: the image path is empty\n"},
        {{"--drive", "B="}, "ksconv: --drive B=: the path is empty\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run(c.arguments);
        EXPECT_EQ(r.status, 2) << repeat();
        EXPECT_EQ(r.out, "") << repeat();
        EXPECT_EQ(r.err, c.message) << repeat();
        EXPECT_TRUE(out.names().empty());
    }
}

// The report never replaces an input or anything but an earlier report.
TEST_F(RunOutcome, TheReportWritesOverNoInput) {
    const std::string disk = image();
    const std::vector<uint8_t> diskBytes = readFileBytes(disk);
    writeFileBytes(dir / "notes.txt", {'k', 'e', 'p', 't'});
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string says;
    };
    // The word after --report belongs to that option. In the first case this leaves no image,
    // though a path to one was given; the second case names the path twice to have both.
    const Case cases[] = {
        {"the image after --report, no image", {"--report", disk}, "no disk image given"},
        {"the image as report and image", {"--report", disk, disk}, "is the disk image in drive A"},
        {"a link to the image",
         {"--report", dir / "link.imd", disk},
         "is the disk image in drive A"},
        {"a file that is no report",
         {"--report", dir / "notes.txt", disk},
         "not an earlier ksconv report"},
        {"a device", {"--report", "/dev/null", disk}, "not a regular file"},
    };
    // The table holds the link only as a path, so it is early enough to make it here, before the
    // first run. A hard link is a second name for the same file, so comparing the paths as text
    // would not find the clash.
    fs::create_hard_link(disk, dir / "link.imd");
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // With an image, these would carry a run through to a written file, so the empty `out`
        // below shows that the refusal came before any output.
        arguments.insert(arguments.end(), {"--dir", "C=" + out.path(), "--keys", "aac"});
        const ProcessResult r = run(arguments);
        EXPECT_EQ(r.status, 2) << c.name << "\n" << repeat();
        EXPECT_EQ(r.out, "") << c.name << "\n" << repeat();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err << repeat();
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err << repeat();
        EXPECT_EQ(readFileBytes(disk), diskBytes) << c.name;
        EXPECT_EQ(textOf(readFileBytes(dir / "notes.txt")), "kept") << c.name;
        EXPECT_TRUE(out.names().empty()) << c.name;
    }
}

TEST_F(RunOutcome, AnEarlierReportIsReplaced) {
    const std::string disk = image();
    const std::string report = dir / "run.json";
    // Esc at the catalogue ends this run with status 4. The second run ends with 0, so the status
    // in the file shows which run wrote the report.
    ProcessResult r = run({disk, "--dir", "C=" + out.path(), "--keys", "a\\e", "--report", report});
    EXPECT_EQ(r.status, 4) << repeat();
    EXPECT_EQ(nlohmann::json::parse(readFileBytes(report))["exitStatus"], 4);
    r = run({disk, "--dir", "C=" + out.path(), "--keys", "aac", "--report", report});
    EXPECT_EQ(r.status, 0) << repeat();
    EXPECT_EQ(nlohmann::json::parse(readFileBytes(report))["exitStatus"], 0);
    // No temporary file stays beside it.
    std::vector<std::string> expected = {"disk0.imd", "run.json"};
    EXPECT_EQ(dir.names(), expected);
}

// The scenery file never replaces a mounted image, whatever name reaches it.
TEST_F(RunOutcome, TheSceneryFileWritesOverNoImage) {
    struct Case {
        const char* name;
        std::string imageName;  // in the output folder
        std::string mountedAs;  // the name given on the command line, in the output folder
    };
    // Entry `a` makes SCENERY.A, so each image lies where the scenery file would go. The
    // lower-case row belongs here because an existing name is matched without regard to case.
    const Case cases[] = {
        {"the same name", "SCENERY.A", "SCENERY.A"},
        {"another case", "scenery.a", "scenery.a"},
        {"a symbolic link", "SCENERY.A", "link.imd"},
        {"a hard link", "SCENERY.A", "hard.imd"},
    };
    int runs = 0;
    for (const Case& c : cases) {
        ScratchDir target;
        const std::string disk = image({}, target / c.imageName);
        if (c.mountedAs == "link.imd") fs::create_symlink(disk, target / "link.imd");
        if (c.mountedAs == "hard.imd") fs::create_hard_link(disk, target / "hard.imd");
        const std::vector<uint8_t> before = readFileBytes(disk);
        const std::string report = dir / ("run" + std::to_string(runs++) + ".json");
        const ProcessResult r = run({target / c.mountedAs, "--dir", "C=" + target.path(), "--keys",
                                     "aac", "--trace", "--report", report});
        EXPECT_EQ(r.status, 3) << c.name << "\n" << repeat();
        // The screen is that of a normal run up to the destination drive and then shows a disk
        // error: the image is protected when the file is about to be created, not when the
        // arguments are checked.
        EXPECT_EQ(r.out, fullRunScreen('A', 'A', 'C') + kDiskError) << c.name << "\n" << repeat();
        EXPECT_EQ(readFileBytes(disk), before) << c.name;
        // The message gives the image's name in the output folder, not the name on the command
        // line, so both link rows expect SCENERY.A here.
        EXPECT_NE(r.err.find(": failed, " + target.path() + "/" + c.imageName +
                             " is the disk image in drive A, which ksconv never writes over"),
                  std::string::npos)
            << c.name << "\n"
            << r.err;
        const nlohmann::json json = nlohmann::json::parse(readFileBytes(report));
        EXPECT_EQ(json["file"]["failed"], "create") << c.name;
        EXPECT_NE(json["file"]["reason"].get<std::string>().find("is the disk image in drive A"),
                  std::string::npos)
            << c.name;
    }
}

// The report and the scenery file of one run never overwrite each other.
TEST_F(RunOutcome, TheReportAndTheSceneryFileOnOnePath) {
    const std::string disk = image();
    const std::string path = out / "SCENERY.A";
    ProcessResult r = run({disk, "--dir", "C=" + out.path(), "--keys", "aac", "--report", path});
    // Nothing lies at the path when the run starts, so the option is accepted. The clash appears
    // when the scenery file is to be created, which gives status 3 and not the 2 of a refused
    // command line.
    EXPECT_EQ(r.status, 3) << repeat();
    EXPECT_NE(r.err.find("is the run report, which ksconv never writes over"), std::string::npos)
        << r.err;
    // The report is still written to the shared path after the scenery file was refused, and it
    // records that failure.
    EXPECT_EQ(nlohmann::json::parse(readFileBytes(path))["exitStatus"], 3);
    EXPECT_EQ(out.names(), std::vector<std::string>{"SCENERY.A"});

    // Again, with that earlier report in place.
    r = run({disk, "--dir", "C=" + out.path(), "--keys", "aac", "--report", path});
    EXPECT_EQ(r.status, 3) << repeat();
    EXPECT_EQ(nlohmann::json::parse(readFileBytes(path))["exitStatus"], 3);

    // An earlier scenery file at the report's path is no report: refused before the run.
    const std::vector<uint8_t> old(4096, 0x5A);
    writeFileBytes(path, old);
    r = run({disk, "--dir", "C=" + out.path(), "--keys", "aac", "--report", path});
    // Status 2 and the empty screen show that the arguments were refused before the first prompt.
    EXPECT_EQ(r.status, 2) << repeat();
    EXPECT_EQ(r.out, "") << repeat();
    EXPECT_EQ(readFileBytes(path), old);
}

// Paths that are not UTF-8 are stored readably with their bytes beside them.
TEST_F(RunOutcome, PathsThatAreNotUtf8InTheReport) {
    // The bytes FE and FF do not occur in UTF-8. In `path` they are replaced by U+FFFD, which is
    // EF BF BD, so the JSON stays valid text; `pathBytes` has the true bytes in hex.
    const std::string folder = out / "out\xFE";
    fs::create_directory(folder);
    const std::string disk = image({}, dir / "disk\xFF.imd");
    const std::string report = dir / "run.json";
    const ProcessResult r =
        run({disk, "--dir", "C=" + folder, "--keys", "aac", "--report", report});
    EXPECT_EQ(r.status, 0) << repeat();
    const nlohmann::json json = nlohmann::json::parse(readFileBytes(report));
    EXPECT_EQ(json["images"][0]["path"], dir.path() + "/disk\xEF\xBF\xBD.imd");
    // The end alone is compared, because the scratch folder's own path comes before it. The `ff`
    // in the middle is the byte that `path` could not hold.
    EXPECT_TRUE(json["images"][0]["pathBytes"].get<std::string>().ends_with("2f6469736bff2e696d64"))
        << json["images"][0];
    EXPECT_TRUE(
        json["file"]["pathBytes"].get<std::string>().ends_with("6f7574fe2f5343454e4552592e41"))
        << json["file"];
    EXPECT_EQ(json["file"]["path"], out.path() + "/out\xEF\xBF\xBD/SCENERY.A");
    EXPECT_EQ(json["file"]["bytes"], 130 * 1024);
}

// The report's own facts: version, time, outcome, and the blocks of the file.
TEST_F(RunOutcome, TheReportSaysHowTheRunEnded) {
    const std::string disk = image({"--deleted-block", "7", "--missing-block", "100"});
    const std::string report = dir / "run.json";
    const ProcessResult r =
        run({disk, "--dir", "C=" + out.path(), "--keys", "ahc", "--report", report});
    EXPECT_EQ(r.status, 1) << repeat();
    const nlohmann::json json = nlohmann::json::parse(readFileBytes(report));
    EXPECT_EQ(json["version"], KSCONV_VERSION);
    // Twenty characters with a Z at the end fit a UTC time written as YYYY-MM-DDThh:mm:ssZ.
    EXPECT_EQ(json["time"].get<std::string>().size(), 20u) << json["time"];
    EXPECT_EQ(json["time"].get<std::string>().back(), 'Z');
    EXPECT_EQ(json["exitStatus"], 1);
    // The report's summary is the line on standard error without the program's name and the
    // newline, so the two cannot drift apart unnoticed.
    EXPECT_EQ("ksconv: " + json["summary"].get<std::string>() + "\n", r.err);
    // Entry `h` takes 161 blocks. The read fails at block 100, so 100 to 160 are zeros, which
    // makes 61. Of the 100 blocks before it, block 7 came from the next sector, which leaves 99
    // read: 99 + 61 + 1 = 161.
    EXPECT_EQ(
        json["blocks"],
        (nlohmann::json{{"inFile", 161}, {"read", 99}, {"zeroFilled", 61}, {"fromNextSector", 1}}));
    ASSERT_EQ(json["readPhase"]["blocksFromNextSector"].size(), 1u);
    EXPECT_EQ(json["readPhase"]["blocksFromNextSector"][0]["block"], 7);
    // Stays false when no request matches, so the checks inside the loop cannot be skipped without
    // notice.
    bool marked = false;
    for (const auto& request : json["disketteRequests"]) {
        // Block 7 is one track in with 2 over, so cylinder 2, sector 103. A sector with a deleted
        // data mark is passed over and the next one is delivered, so the attempt lists 103 as
        // skipped and 104 as the source of the data.
        if (request["cylinder"] == 2 && request["head"] == 0 && request["sectorId"] == 103) {
            marked = true;
            EXPECT_EQ(request["attempts"][0]["deletedSkipped"],
                      (nlohmann::json::array({{{"head", 0}, {"sectorId", 103}}})));
            EXPECT_EQ(request["attempts"][0]["dataOf"],
                      (nlohmann::json::array({{{"head", 0}, {"sectorId", 104}}})));
        }
    }
    EXPECT_TRUE(marked);
}

// A report that cannot be written at the end: one line, status 5, nothing left behind.
TEST_F(RunOutcome, AReportThatCannotBeWrittenAtTheEnd) {
    const std::string disk = image();
    const std::string report = out / "run.json";
    // A file size limit of 512 bytes, with SIGXFSZ ignored: the write fails with EFBIG.
    const std::vector<std::string> arguments = {
        "/bin/sh", "-c",       "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
        kKsconv,   disk,       "--keys",
        "a\\e",    "--report", report};
    // The `run` helper would put the converter in front of the shell, so the process is started
    // directly and `last_` is set by hand for `repeat`.
    last_ = commandLine(arguments);
    const ProcessResult r = runProcess(arguments);
    // Esc alone would give status 4. The failed report takes precedence with 5, while the summary
    // still tells of both.
    EXPECT_EQ(r.status, 5) << repeat();
    EXPECT_EQ(r.err,
              "ksconv: no scenery file written: the run ended by Esc at the catalogue prompt; the "
              "report " +
                  report + " could not be written: File too large\n")
        << repeat();
    // The report's path is in `out`, so the empty folder rules out a cut-off report as well as a
    // temporary file.
    EXPECT_TRUE(out.names().empty()) << repeat();
}

TEST_F(RunOutcome, TheTraceShowsOneLinePerTextAndTheSkippedSector) {
    const std::string disk = image({"--deleted-block", "7"});
    // The keys are `a` for the source drive, a zero byte that the catalogue rejects, `a` as a
    // valid choice, and Esc, which ends the run with status 4.
    const ProcessResult r =
        run({disk, "--dir", "C=" + out.path(), "--keys", "a\\0a\\e", "--trace"});
    EXPECT_EQ(r.status, 4) << repeat();
    // The trace writes carriage returns and line feeds as escapes, so a text of two screen lines
    // stays on one trace line. An entry that spans several trace lines also fixes their order,
    // with nothing allowed between them.
    const std::string lines[] = {
        "ksconv: print: \"\\r\\nPlace your Kestrane Scenery Disk in any available drive,\\r\\n"
        "then type that drive's letter. (a..p).   Esc = DOS exit.\\r\\n\"\n",
        "ksconv: print: \"Drive selected = A\\r\\n\"\n",
        "ksconv: read drive A cylinder 2 head 0 sector 103 count 1 size 1024: ok; deleted sector "
        "103 skipped; data of sector 104\n",
        "ksconv: print: \"good disk operation\\r\\n\\r\\n\"\nksconv: print: \"Now, choose",
        "ksconv: key: 00\nksconv: print: \"Scenery Disk selected = \"\nksconv: print: "
        "\"Improper choice, try again.\\r\\n\\r\\n\"\n",
        "ksconv: key: 1B\nksconv: terminate: status 4\n",
    };
    for (const std::string& line : lines) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << repeat();
    }
    // Text is expected as whole `print` lines, so no `teletype` line may appear in the trace.
    EXPECT_EQ(r.err.find("teletype"), std::string::npos);
}

}  // namespace
