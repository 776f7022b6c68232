// The command line: the machine's drives, folders, keys, and the usage errors.
#include "platform/host/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/machine_setup.h"
#include "tests/support/scenery_fixture.h"

namespace {

namespace fs = std::filesystem;

// A folder with two image files, a subfolder, a FIFO and an existing report.
class CommandLine : public ::testing::Test {
  protected:
    // gtest runs this before each test, so a test may create, change or leave files here without
    // another seeing them. The absolute path matters too: one usage error is expected to contain
    // "already given by /", the start of the image's own path.
    void SetUp() override {
        char pattern[] = "/tmp/ksconv-command-line-XXXXXX";
        // mkdtemp writes the folder's name over the six X characters, so the pattern has to be a
        // writable array. root_ is set once that has succeeded.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The two images hold a few letters and are no readable disk images. A parser test that
        // accepts them shows that parsing does not need their contents.
        std::ofstream(root_ + "/d1.imd") << "IMD";
        std::ofstream(root_ + "/d2.td0") << "TD";
        std::ofstream(root_ + "/old.json") << "kept";
        fs::create_directory(root_ + "/out");
        // A plain open of a FIFO for reading waits for a writer, and no test here supplies one, so
        // a check that began by opening it that way would hang instead of reporting "not a regular
        // file".
        ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(root_); }

    // '@' in an argument stands for the folder.
    std::vector<std::string> expand(std::vector<std::string> arguments) const {
        // The list is taken by value, so the case tables keep their '@'. The search restarts at
        // the front after each replacement and ends when no '@' is left, which needs a folder name
        // without one. For example "L=@" becomes "L=/tmp/ksconv-command-line-" and the six
        // characters mkdtemp chose.
        for (std::string& argument : arguments) {
            for (std::size_t at; (at = argument.find('@')) != std::string::npos;) {
                argument.replace(at, 1, root_);
            }
        }
        return arguments;
    }
    std::string root_;
};

// One accepted command line and the options it must give. Paths here may still contain '@' and are
// expanded before the comparison; drive letters are in upper case and keys are already decoded.
struct GoodCase {
    std::vector<std::string> arguments;
    std::map<char, std::string> drives;
    std::map<char, std::string> dirs;
    std::string keys;
    bool trace;
    std::string report;
};

// The cases fix the defaults as well as the options: a bare image goes to drive A, and folder C is
// "." until a --dir is given, after which just the folders named remain. Lower-case letters come
// back in upper case, and one letter may name both a diskette drive and a folder.
TEST_F(CommandLine, GoodCommandLines) {
    // In the --keys case the text b\ra\e\x00c decodes to six bytes: b, 0D, a, 1B, 00, c. The
    // expected string is built with its length, because without it the string would end at the
    // zero byte.
    const GoodCase cases[] = {
        {{"@/d1.imd"}, {{'A', "@/d1.imd"}}, {{'C', "."}}, "", false, ""},
        {{"--drive", "b=@/d1.imd", "@/d2.td0"},
         {{'A', "@/d2.td0"}, {'B', "@/d1.imd"}},
         {{'C', "."}},
         "",
         false,
         ""},
        {{"--drive=p=@/d1.imd", "--drive", "a=@/d2.td0"},
         {{'A', "@/d2.td0"}, {'P', "@/d1.imd"}},
         {{'C', "."}},
         "",
         false,
         ""},
        {{"@/d1.imd", "--dir", "a=@/out", "--dir", "L=@"},
         {{'A', "@/d1.imd"}},
         {{'A', "@/out"}, {'L', "@"}},
         "",
         false,
         ""},
        {{"--keys", "b\\ra\\e\\x00c", "--trace", "@/d1.imd"},
         {{'A', "@/d1.imd"}},
         {{'C', "."}},
         std::string("b\ra\x1B\0c", 6),
         true,
         ""},
        {{"--report", "@/new.json", "@/d1.imd"},
         {{'A', "@/d1.imd"}},
         {{'C', "."}},
         "",
         false,
         "@/new.json"},
        {{"--report=@/old.json", "@/d1.imd"},
         {{'A', "@/d1.imd"}},
         {{'C', "."}},
         "",
         false,
         "@/old.json"},
    };
    for (const GoodCase& c : cases) {
        const std::vector<std::string> arguments = expand(c.arguments);
        std::ostringstream out, err;
        int exitCode = -1;
        const std::optional<MachineOptions> options =
            parseCommandLine(arguments, out, err, exitCode);
        const std::string where = ::testing::PrintToString(arguments);
        // An ASSERT, since the lines below read through the optional; without a value they would
        // be undefined behaviour.
        ASSERT_TRUE(options.has_value()) << where << ": " << err.str();
        std::map<char, std::string> drives, dirs;
        // expand works on lists, so a single path goes in as a list of one and comes out as
        // element 0.
        for (const auto& [letter, path] : c.drives) drives[letter] = expand({path})[0];
        for (const auto& [letter, path] : c.dirs) dirs[letter] = expand({path})[0];
        EXPECT_EQ(options->drives, drives) << where;
        EXPECT_EQ(options->dirs, dirs) << where;
        EXPECT_EQ(options->keys, c.keys) << where;
        EXPECT_EQ(options->trace, c.trace) << where;
        EXPECT_EQ(options->report, expand({c.report})[0]) << where;
        // An accepted command line prints nothing on either stream; joining the two texts checks
        // both at once.
        EXPECT_EQ(out.str() + err.str(), "") << where;
    }
    // Checking the report file created nothing and changed nothing.
    EXPECT_FALSE(fs::exists(root_ + "/new.json"));
    // Parsing accepted this file as a report although its text is no ksconv report. Turning it
    // down is left to openMachine, as a later test shows.
    std::ifstream old(root_ + "/old.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "kept");
}

// Used for both stages: the parser's usage errors and the failures of openMachine. A mention may
// stand anywhere in the message, in any order.
struct BadCase {
    std::vector<std::string> arguments;
    std::vector<std::string> mentions;  // all appear in the message
};

TEST_F(CommandLine, UsageErrorsNameTheOptionAndTheReason) {
    // The message repeats the letter as it was typed: with c= and then C= it must name "--drive
    // C=" as the fault and "--drive c=" as the earlier one. Drives run from A to P and folders
    // from A to L, so Q and M are the first letters past each range.
    const BadCase cases[] = {
        {{"--drive", "Q=@/d1.imd"}, {"--drive Q=", "A to P"}},
        {{"--drive", "@/d1.imd"}, {"--drive", "drive letter"}},
        {{"--drive", "AB=@/d1.imd"}, {"--drive AB=", "drive letter"}},
        {{"--drive", "B="}, {"--drive B=", "empty"}},
        {{"@/d1.imd", "--drive", "a=@/d2.td0"}, {"--drive a=", "already given by /", "/d1.imd"}},
        {{"--drive", "c=@/d1.imd", "--drive", "C=@/d2.td0"},
         {"--drive C=", "already given by --drive c="}},
        {{"--dir", "M=@/out"}, {"--dir M=", "A to L"}},
        {{"--dir", "c=@/out", "--dir", "C=@"}, {"--dir C=", "already given"}},
        {{"--keys", "ab\\"}, {"--keys", "backslash ends"}},
        {{"--keys", "\\xZ1"}, {"--keys", "hexadecimal"}},
        {{"--keys", "a", "--keys", "b"}, {"--keys"}},
        {{"--bogus"}, {"--bogus"}},
        {{"@/d1.imd", "@/d2.td0"}, {"d2.td0"}},
        {{"--drive"}, {"--drive"}},
        {{"--json", "@/d1.imd"}, {"--json", "--inspect"}},
        {{"--inspect"}, {"--inspect", "IMAGE"}},
        {{"--double-step", "--single-step"}, {"--double-step and --single-step"}},
        {{}, {"no disk image given", "--drive L=IMAGE"}},
        {{"--trace", "--keys", "abc"}, {"no disk image given"}},
        {{""}, {"IMAGE", "empty"}},
        {{"--report", "", "@/d1.imd"}, {"--report", "empty"}},
    };
    for (const BadCase& c : cases) {
        const std::vector<std::string> arguments = expand(c.arguments);
        std::ostringstream out, err;
        // A value the parser is not expected to return, so the 2 checked below must have been set
        // by this call.
        int exitCode = -1;
        const std::string where = ::testing::PrintToString(arguments);
        EXPECT_FALSE(parseCommandLine(arguments, out, err, exitCode).has_value()) << where;
        EXPECT_EQ(exitCode, 2) << where;
        EXPECT_EQ(out.str(), "") << where;
        const std::string message = err.str();
        // Counting line ends pins the message to one line that carries its own newline.
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << where << message;
        for (const std::string& mention : c.mentions) {
            EXPECT_NE(message.find(mention), std::string::npos)
                << where << ": \"" << mention << "\" missing from " << message;
        }
    }
}

// --inspect takes several images, while an ordinary run refuses a second bare one in the
// usage-error cases. The last case names d2.imd, which the fixture does not create, so the parser
// must accept an image path without looking for the file.
TEST_F(CommandLine, InspectionAndStepping) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> inspect;
        bool json;
        Stepping stepping;
    } cases[] = {
        {{"@/d1.imd"}, {}, false, Stepping::Automatic},
        {{"--inspect", "@/d1.imd"}, {"@/d1.imd"}, false, Stepping::Automatic},
        {{"--inspect", "--json", "@/d1.imd"}, {"@/d1.imd"}, true, Stepping::Automatic},
        {{"@/d1.imd", "--double-step"}, {}, false, Stepping::Double},
        {{"--inspect", "@/d1.imd", "--single-step"}, {"@/d1.imd"}, false, Stepping::Single},
        {{"--inspect", "@/d1.imd", "@/d2.imd"},
         {"@/d1.imd", "@/d2.imd"},
         false,
         Stepping::Automatic},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> arguments = expand(c.arguments);
        std::ostringstream out, err;
        int exitCode = -1;
        const std::optional<MachineOptions> options =
            parseCommandLine(arguments, out, err, exitCode);
        const std::string where = ::testing::PrintToString(arguments);
        ASSERT_TRUE(options.has_value()) << where << ": " << err.str();
        // In an ordinary run this list is empty, which is how the two kinds of run are told apart
        // here.
        EXPECT_EQ(options->inspect, expand(c.inspect)) << where;
        EXPECT_EQ(options->json, c.json) << where;
        EXPECT_EQ(options->stepping, c.stepping) << where;
    }
}

// The files the options name are checked once, where they are opened.
TEST_F(CommandLine, FilesAreCheckedWhereTheyAreOpened) {
    std::string error;
    // The --dir and --report cases need an image that really opens, so that the option they name
    // is the one thing wrong with them.
    ASSERT_TRUE(makeSceneryImage("imd", {}, root_ + "/good.imd", error)) << error;
    // A small JSON object naming ksconv as its program is enough to pass for an earlier report and
    // may be replaced. old.json, holding the bare word "kept", must be refused.
    std::ofstream(root_ + "/earlier.json") << "{\"program\": \"ksconv\", \"exitStatus\": 0}";
    // In the case "@/d1.imd/r.json" a file stands where a folder is needed, hence "not a
    // directory". Naming the drive's own image as the report is refused too, because writing the
    // report would destroy the disk image.
    const BadCase cases[] = {
        {{"--drive", "b=@/missing.imd"}, {"--drive b=", "missing.imd", "No such file"}},
        {{"--drive", "b=@/out"}, {"--drive b=", "not a regular file"}},
        {{"--drive", "b=@/fifo"}, {"--drive b=", "not a regular file"}},
        {{"@/missing.imd"}, {"missing.imd: cannot read the image: No such file"}},
        {{"@/out"}, {"out: cannot read the image: not a regular file"}},
        {{"@/good.imd", "--dir", "c=@/missing"}, {"--dir c=", "No such file"}},
        {{"@/good.imd", "--dir", "c=@/d1.imd"}, {"--dir c=", "not a directory"}},
        {{"@/good.imd", "--report", "@/none/r.json"}, {"--report", "none", "No such file"}},
        {{"@/good.imd", "--report", "@/out"}, {"--report", "is a directory"}},
        {{"@/good.imd", "--report", "@/d1.imd/r.json"}, {"--report", "not a directory"}},
        {{"@/good.imd", "--report", "@/old.json"}, {"--report", "not an earlier ksconv report"}},
        {{"@/good.imd", "--report", "@/good.imd"}, {"--report", "disk image in drive A"}},
        {{"@/good.imd", "--report", "@/fifo"}, {"--report", "not a regular file"}},
    };
    for (const BadCase& c : cases) {
        const std::vector<std::string> arguments = expand(c.arguments);
        std::ostringstream out, err;
        int exitCode = -1;
        const std::string where = ::testing::PrintToString(arguments);
        const std::optional<MachineOptions> options =
            parseCommandLine(arguments, out, err, exitCode);
        // The first stage has to accept the line. If the parser began to check files itself, this
        // would fail before openMachine was reached.
        ASSERT_TRUE(options.has_value()) << where << ": " << err.str();
        HostPc::Setup setup;
        std::string message;
        EXPECT_FALSE(openMachine(*options, setup, message)) << where;
        // Unlike the parser's error text, this message comes back without a line end.
        EXPECT_EQ(message.find('\n'), std::string::npos) << where << message;
        for (const std::string& mention : c.mentions) {
            EXPECT_NE(message.find(mention), std::string::npos)
                << where << ": \"" << mention << "\" missing from " << message;
        }
    }
    // The refused --report above named this file, so its text shows that the refusal came before
    // any truncation or write.
    std::ifstream old(root_ + "/old.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "kept");

    // What can be opened: the image, the folder, a new report, an earlier report.
    for (const std::string report : {"@/new.json", "@/earlier.json"}) {
        const std::vector<std::string> arguments =
            expand({"@/good.imd", "--dir", "b=@/out", "--report", report});
        std::ostringstream out, err;
        int exitCode = -1;
        const std::optional<MachineOptions> options =
            parseCommandLine(arguments, out, err, exitCode);
        ASSERT_TRUE(options.has_value());
        HostPc::Setup setup;
        std::string message;
        EXPECT_TRUE(openMachine(*options, setup, message)) << message;
        // Index 0 is drive A, where the bare image goes. The check comes before the next line
        // reads through the pointer.
        ASSERT_NE(setup.drives[0], nullptr);
        EXPECT_EQ(setup.drives[0]->format, "ImageDisk");
        ASSERT_TRUE(setup.report.has_value());
        // existing has a value just when a report was already at the path: here for earlier.json
        // and not for new.json.
        EXPECT_EQ(setup.report->existing.has_value(), report == "@/earlier.json");
    }
    // By now the setups have been destroyed, and neither opening nor dropping one has left a new
    // report file behind.
    EXPECT_FALSE(fs::exists(root_ + "/new.json"));
}

TEST_F(CommandLine, HelpAndVersionGoToStandardOutput) {
    std::ostringstream out, err;
    int exitCode = -1;
    // An empty result is not always an error: help and version give one too, with exit code 0
    // where a usage error gives 2. The caller has to read exitCode to tell them apart.
    EXPECT_FALSE(parseCommandLine({"--help"}, out, err, exitCode).has_value());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(err.str(), "");
    for (const char* mention :
         {"Kestrane", "scenery file", "ImageDisk", "TeleDisk", "EDSK", "--drive", "--dir", "--keys",
          "--trace", "--report", "IMAGE", "Example", "\\e", "Exit status:",
          "  0  the scenery file was written and every block in it was read from the disk",
          "  4  the run ended at a prompt", "  5  the run report could not be written"}) {
        EXPECT_NE(out.str().find(mention), std::string::npos) << mention;
    }

    // Every format is named, and no option's column carries CLI11's own notes.
    for (const char* format : {"HFE", "HxC MFM", "MFI", "86F", ".PSI", ".PRI", "TransCopy"}) {
        EXPECT_NE(out.str().find(format), std::string::npos) << format;
    }
    EXPECT_EQ(out.str().find("Excludes"), std::string::npos) << out.str();

    for (const char* flag : {"--version", "-V"}) {
        std::ostringstream versionOut, versionErr;
        // Reset for each flag, or the 0 left by the previous call would pass the check below.
        exitCode = -1;
        EXPECT_FALSE(parseCommandLine({flag}, versionOut, versionErr, exitCode).has_value());
        EXPECT_EQ(exitCode, 0) << flag;
        // rfind with position 0 can match at the very start and nowhere else, so this requires the
        // text to begin with the program's name and version on a line of their own.
        const std::string text = versionOut.str();
        EXPECT_EQ(text.rfind(std::string("ksconv ") + KSCONV_VERSION + "\n", 0), 0u) << text;
        // The library names carry just a major version, so a minor update of a library does not
        // break the test.
        for (const char* mention :
             {"PCE sector image", "TransCopy", "KryoFlux", "FluxEngine flux", "Applesauce A2R",
              "zlib 1.", "libarchive 3.", "SQLite 3.", "nettle 3."}) {
            EXPECT_NE(text.find(mention), std::string::npos) << flag << ": " << mention;
        }
        EXPECT_EQ(versionErr.str(), "") << flag;
    }
}

}  // namespace
