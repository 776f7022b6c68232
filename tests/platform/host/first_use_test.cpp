// The command line as a new user meets it: each case's exit status and the
// first line ksconv writes on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// With no newline, find returns npos and substr takes the whole text, so a message without a line
// end, or empty output, needs no special case.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// All cases share one scratch folder, filled once up front, so no case may alter what a later one
// reads. The checks inside the loop are EXPECTs: a failing case is reported and the rest still
// run.
TEST(FirstUse, EachSurpriseHasItsStatusAndLine) {
    ScratchDir dir;
    const std::string image = dir / "disk.imd";
    std::string error;
    ASSERT_TRUE(makeSceneryImage("imd", {}, image, error)) << error;
    const std::string rawDump = dir / "disk.img";
    // The size is what matters here: 40 cylinders x 2 heads x 9 sectors x 512 bytes = 368640, the
    // geometry the raw dump case expects to see spelled out.
    writeFileBytes(rawDump, std::vector<uint8_t>(368'640, 0xF6));
    const std::string work = dir / "work";
    // Must stay empty through every case. The fixtures lie beside it, not in it, so anything found
    // here after a run was left by that run.
    fs::create_directory(work);
    // A folder with two KryoFlux sets: nothing is damaged, the choice is the user's.
    fs::create_directory(fs::path(dir.path()) / "sets");
    // The two side00 files differ only in head number and make one set; track00 makes the second,
    // hence the count of 2 in the expected line.
    for (const char* name : {"side00.0.raw", "side00.1.raw", "track00.0.raw"}) {
        writeFileBytes((fs::path(dir.path()) / "sets" / name).string(),
                       std::vector<uint8_t>(16, 0));
    }

    // Status 2 goes with a refused command. The two warning cases do start, are ended by the Esc
    // in their keys and so give 4; their warning must come before anything else on standard error.
    const struct {
        std::vector<std::string> arguments;  // "@" stands for the scratch folder
        int status;
        std::string line;  // the first line of standard error holds this
    } cases[] = {
        {{"@/nosuch.imd"}, 2, "ksconv: @/nosuch.imd: cannot read the image: "},
        {{"--double-step", "--single-step", "@/disk.imd"},
         2,
         "ksconv: --double-step and --single-step: give one or the other"},
        {{"--report", "/proc/ksconv-report.json", "@/disk.imd"},
         2,
         "--report /proc/ksconv-report.json: directory /proc takes no new file"},
        {{"--report", "/sys/ksconv-report.json", "@/disk.imd"},
         2,
         "--report /sys/ksconv-report.json: directory /sys takes no new file"},
        {{"@/disk.img"},
         2,
         "ksconv: @/disk.img: a raw sector dump (368640 bytes: 40 cylinders, 2 heads, 9 sectors "
         "of 512 bytes) cannot hold a scenery disk"},
        {{"--double-step", "--keys", "\\e", "@/disk.imd"},
         4,
         "ksconv: warning: drive A: --double-step was given, though the image looks "
         "single-stepped: "},
        {{"--dir", "C=/proc", "--keys", "\\e", "@/disk.imd"},
         4,
         "ksconv: warning: DOS drive C is the folder /proc, where no file can be written: "},
        {{"@/sets"},
         2,
         "ksconv: @/sets: holds 2 KryoFlux stream sets (\"sideNN.H.raw\", \"trackNN.H.raw\"): "
         "name one file of the set to read, such as side00.0.raw"},
        {{"-V"}, 0, ""},
        {{"--inspect", "--keys", "a", "@/disk.imd"}, 2, "ksconv: --keys: not with --inspect"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command = {KSCONV_BINARY_DIR "/ksconv"};
        for (std::string argument : c.arguments) {
            // Only a leading "@" is expanded: "@/disk.imd" becomes the scratch path plus
            // "/disk.imd", while "C=/proc" passes through unchanged.
            if (argument.rfind('@', 0) == 0) {
                argument = dir.path() + argument.substr(1);
            }
            command.push_back(argument);
        }
        std::string line = c.line;
        // Here the "@" may stand mid-line, as after "ksconv: ". Only the first is replaced, so an
        // expected line can hold one at most.
        if (const std::size_t at = line.find('@'); at != std::string::npos) {
            line.replace(at, 1, dir.path());
        }
        const ProcessResult r = runProcess(command, "", work);
        const std::string where = repeatHint(command);
        EXPECT_EQ(r.status, c.status) << where << "\n" << r.err;
        // A substring match, because some expected texts start after the line's beginning or stop
        // before details that may vary, such as the reason after "cannot read the image: ".
        EXPECT_NE(firstLine(r.err).find(line), std::string::npos)
            << where << "\nfirst line: " << firstLine(r.err);
        EXPECT_TRUE(fs::is_empty(work)) << where << " left a file behind";
    }
}

// A stepping forced against what the image shows reads nothing; the summary
// line says which option did it, not only that an ID was missing.
TEST(FirstUse, AForcedSteppingIsNamedInTheSummary) {
    ScratchDir dir;
    const std::string image = dir / "disk.imd";
    std::string error;
    ASSERT_TRUE(makeSceneryImage("imd", {}, image, error)) << error;
    const std::vector<std::string> command = {KSCONV_BINARY_DIR "/ksconv",
                                              "--double-step",
                                              "--keys",
                                              "aaa",
                                              "--dir",
                                              "A=" + dir.path(),
                                              image};
    const ProcessResult r = runProcess(command);
    // The run gets through to its summary despite the failed reads, so the status is 1, not the 2
    // of a refused command.
    EXPECT_EQ(r.status, 1) << repeatHint(command) << "\n" << r.err;
    EXPECT_NE(r.err.find("zero bytes after a read error at block 0"), std::string::npos) << r.err;
    // The leading "; " and the closing newline pin this clause to the end of the summary, after
    // the read error it explains.
    EXPECT_NE(r.err.find("; --double-step was given, though the image looks single-stepped\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
