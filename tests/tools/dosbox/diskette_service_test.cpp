// KSCONV.COM reading scenery disks under DOSBox through DISKETTE.COM: for
// fixture images of every damage and every catalogue block count, the file
// and the screen equal the host ksconv's for the same image and keys, and
// the INT 13h log equals the host's trace call by call and shows what the
// program hands the BIOS. All runs share one DOSBox start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dosbox.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/text_screen.h"
#include "tools/dosbox/call_log.h"

namespace fs = std::filesystem;

namespace {

// Prepares everything once in SetUpTestSuite, then lets each test compare the files left behind.
// For case number i it makes an image, turns it into a sector map, runs the host program and
// appends DOS commands to one script, which a single DOSBox session then plays. The number ties
// the pieces together: M<i>.MAP, L<i>.LOG, S<i>.BIN, folder R<i> and hostRuns_[i] all belong to
// runCases()[i]. traceCalls and logCall bring the host's trace and the DOS log into one form,
// DisketteCall, so that they can be compared.
const fs::path kBuild = KSCONV_BINARY_DIR;
const fs::path kDosDir = kBuild / "dos";
// Copied into the folder DOSBox mounts as C:; when one is missing the whole suite is skipped.
const char* const kDosPrograms[] = {"KSCONV.COM", "KEYS.COM", "SAVESCR.COM", "DISKETTE.COM"};

// The table vector 1Eh must point to while the boot track is read; kSceneryTable is the one for
// blocks.
constexpr std::array<uint8_t, 11> kStandardTable = {0xCF, 0x02, 0x25, 0x02, 0x09, 0x2A,
                                                    0xFF, 0x50, 0x83, 0x19, 0x04};
constexpr std::array<uint8_t, 11> kSceneryTable = {0xCF, 0x02, 0x25, 0x03, 0x05, 0x2A,
                                                   0xFF, 0x50, 0x83, 0x13, 0x04};

// A file that cannot be opened gives an empty string, so callers check sizes or emptiness before
// they trust a comparison.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One diskette call as both sides report it: what was asked, and whether it failed.
struct DisketteCall {
    unsigned function = 0;  // 0 reset, 2 read
    unsigned drive = 0;
    unsigned cylinder = 0, head = 0, sector = 0, count = 0;
    bool failed = false;

    // Compares every field, so traceCalls and logCall must both leave the fields that do not apply
    // to a call at zero.
    bool operator==(const DisketteCall&) const = default;
};

// GoogleTest prints a mismatched call through this.
std::ostream& operator<<(std::ostream& out, const DisketteCall& c) {
    if (c.function == 0) {
        return out << "reset drive " << c.drive << (c.failed ? " failed" : "");
    }
    return out << "read drive " << c.drive << " cylinder " << c.cylinder << " head " << c.head
               << " sector " << c.sector << " count " << c.count << (c.failed ? " failed" : " ok");
}

// The read and reset lines of the host's --trace; every other line is passed over.
std::vector<DisketteCall> traceCalls(const std::string& trace) {
    // The greedy `.*` runs to the last ": ok" or ": failed" of the line, so whatever the trace
    // prints after the count does not matter.
    static const std::regex read(
        R"(^ksconv: read drive ([A-P]) cylinder (\d+) head (\d+) sector (\d+) count (\d+)\b.*: (ok|failed)\b)");
    static const std::regex reset(R"(^ksconv: reset drive ([A-P])\b)");
    std::vector<DisketteCall> calls;
    std::istringstream lines(trace);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, read)) {
            // The drive letter becomes the BIOS number, A to 0 and B to 1, to match DL in the log.
            calls.push_back({2, static_cast<unsigned>(m[1].str()[0] - 'A'),
                             static_cast<unsigned>(std::stoul(m[2])),
                             static_cast<unsigned>(std::stoul(m[3])),
                             static_cast<unsigned>(std::stoul(m[4])),
                             static_cast<unsigned>(std::stoul(m[5])), m[6] == "failed"});
        } else if (std::regex_search(line, m, reset)) {
            // Place, count and `failed` keep their defaults, as logCall leaves them for a reset.
            calls.push_back({0, static_cast<unsigned>(m[1].str()[0] - 'A')});
        }
    }
    return calls;
}

std::vector<calllog::Record> logRecords(const fs::path& path) {
    const std::string bytes = readFile(path);
    // The division drops an incomplete record at the end, and the copy below takes just the whole
    // ones. The file's bytes are used as they lie, so Record must have the same layout in the DOS
    // program and here.
    std::vector<calllog::Record> records(bytes.size() / sizeof(calllog::Record));
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(calllog::Record));
    return records;
}

// The call a log record shows. Resets say nothing of place or count; the
// service answers only for its own drive, so a call passed on to DOSBox
// counts as failed (DOSBox has no disk in any other drive here).
DisketteCall logCall(const calllog::Record& r) {
    DisketteCall call{r.ah, r.dl};
    if (r.ah == 2) {
        call.cylinder = r.ch;
        call.head = r.dh;
        // CL is taken whole, with no cylinder bits masked off: sector 101 is 0x65, and keeping
        // just the low six bits would turn it into 37.
        call.sector = r.cl;
        call.count = r.al;
    }
    call.failed = r.outcome != calllog::kServedOk;
    // The host's trace does not say whether a reset worked.
    if (r.ah == 0) {
        call.failed = false;
    }
    return call;
}

struct RunCase {
    const char* name;
    const char* type;  // image format
    // Options handed to makeSceneryImage unchanged.
    std::vector<std::string> damage;
    // The first key also gives the drive number that DL must hold: 'a' is 0, 'b' is 1.
    const char* keys;  // three keys: source drive, catalogue entry, destination drive
    int hostStatus;    // the host ksconv's exit status: 1 when blocks of the file are zero bytes
};

// Every catalogue block count on a good disk, every damage the fixture maker
// records, every image format, and a source drive the service does not serve.
const std::vector<RunCase>& runCases() {
    // A case's position here is the number in its file names, and hostRuns_ is filled in the same
    // order.
    static const std::vector<RunCase> cases = {
        {"Good130", "imd", {}, "aac", 0},
        {"Good161", "imd", {}, "ahc", 0},
        {"Good177", "imd", {}, "agc", 0},
        {"Good178", "imd", {}, "akc", 0},
        {"Good255", "imd", {}, "alc", 0},
        {"GoodExtendedDsk", "edsk", {}, "alc", 0},
        {"GoodTeleDisk", "tele", {}, "aac", 0},
        {"Blank", "imd", {"--blank"}, "alc", 1},
        {"UnreadableBoot", "imd", {"--unreadable-boot"}, "alc", 0},
        {"BootDataError", "tele", {"--boot-data-error", "3"}, "aac", 0},
        {"LastBlock129", "imd", {"--last-block", "129"}, "akc", 1},
        {"MissingBlock100", "edsk", {"--missing-block", "100"}, "alc", 1},
        {"DataErrorBlock7", "imd", {"--data-error-block", "7"}, "ahc", 1},
        {"DeletedBlock12", "imd", {"--deleted-block", "12"}, "alc", 0},
        {"DeletedLastOfTrack", "tele", {"--deleted-block", "4"}, "agc", 1},
        {"DeletedOnHead1", "edsk", {"--deleted-block", "200"}, "alc", 0},
        {"OtherDriveGoesToDosBox", "imd", {}, "bac", 1},
    };
    return cases;
}

// The host ksconv's run of a case: its screen output, its trace, its files.
struct HostRun {
    ProcessResult result;
    // The folder the host run sees as drive C, holding just what that run wrote.
    fs::path out;
};

class DisketteServiceRuns : public ::testing::Test {
  protected:
    // A missing program is noted in skip_, for SetUp to turn into a skip. A failed ASSERT returns
    // from here at once and leaves sessionRan_ false.
    static void SetUpTestSuite() {
        if (!onPath("dosbox") || !onPath("timeout")) {
            skip_ = "dosbox (and timeout) not installed: apt-get install dosbox";
            return;
        }
        for (const char* program : kDosPrograms) {
            if (!fs::exists(kDosDir / program)) {
                skip_ = (kDosDir / program).string() + " not built: the DOS build is off or " +
                        "the toolchain cannot build it (see CMake's message)";
                return;
            }
        }
        std::string pattern = (fs::temp_directory_path() / "ksconv-diskette-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, so `pattern` has to be a modifiable string.
        // dir_ is set only after it succeeds; an empty dir_ tells TearDownTestSuite that there is
        // nothing to remove.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "c");
        fs::create_directories(dir_ / "host");
        for (const char* program : kDosPrograms) {
            fs::copy_file(kDosDir / program, dir_ / "c" / program);
        }

        std::ostringstream autoexec;
        // Taken before the first run, this is the reference for vector 1Eh in
        // VectorBackAfterEveryRun.
        autoexec << "c:\nsavescr c:\\before.bin\n";
        const std::vector<RunCase>& cases = runCases();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const RunCase& c = cases[i];
            const std::string n = std::to_string(i);
            const fs::path image = dir_ / ("disk" + n + "." + c.type);
            std::string error;
            ASSERT_TRUE(makeSceneryImage(c.type, c.damage, image, error)) << error;
            const ProcessResult map =
                runProcess({KSCONV_TOOLS_DIR "/write_sector_map", image.string(),
                            (dir_ / "c" / ("M" + n + ".MAP")).string()});
            ASSERT_EQ(map.status, 0) << map.err;

            HostRun host;
            host.out = dir_ / "host" / n;
            fs::create_directories(host.out);
            // Only drive A is given an image, so the case with keys "bac" asks the host for a
            // drive that has none.
            host.result =
                runProcess({(kBuild / "ksconv").string(), "--trace", "--keys", c.keys, "--drive",
                            "A=" + image.string(), "--dir", "C=" + host.out.string()});
            // An unexpected host result stops the suite before DOSBox starts, since there would be
            // nothing sound to compare with.
            ASSERT_EQ(host.result.status, c.hostStatus) << host.result.err;
            hostRuns_.push_back(host);

            fs::create_directories(dir_ / "c" / ("R" + n));
            // Each run works in its own folder, so that its files can be listed by themselves.
            // `cls` comes after the service is started, leaving only what follows on the saved
            // screen, and the keys are set before ksconv asks for them. The screen is saved before
            // `diskette /u`, so it shows the state ksconv left.
            autoexec << "cd \\r" << n << "\n"
                     << "c:\\diskette a c:\\m" << n << ".map c:\\l" << n << ".log\n"
                     << "cls\nc:\\keys " << c.keys << "\nc:\\ksconv\n"
                     << "c:\\savescr c:\\s" << n << ".bin\nc:\\diskette /u\ncd \\\n";
        }
        // Without this DOSBox would stay open until `timeout` ends it.
        autoexec << "exit\n";

        std::ofstream conf(dir_ / "dosbox.conf");
        // dosboxSettings() ends inside the [autoexec] section, so the mount and the script must
        // follow it directly.
        conf << dosboxSettings() << "mount c " << (dir_ / "c").string() << "\n" << autoexec.str();
        // Closing writes out the buffered text before DOSBox reads the file.
        conf.close();
        const int status = std::system(command().c_str());
        ASSERT_EQ(status, 0) << "DOSBox failed or timed out:\n" << readFile(dir_ / "dosbox.log");
        sessionRan_ = true;
    }

    static void TearDownTestSuite() {
        if (dir_.empty()) {
            return;
        }
        // After a failure the folder stays, because the command printed here needs its files.
        if (failed_) {
            std::cout << "The runs are kept in " << dir_ << "; run this to repeat: " << command()
                      << "\n";
        } else {
            fs::remove_all(dir_);
        }
        dir_.clear();
    }

    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        ASSERT_TRUE(sessionRan_) << "the DOSBox session did not run";
    }
    // HasFailure speaks of the current test only, so the result is gathered over the suite.
    void TearDown() override { failed_ = failed_ || HasFailure(); }

    // Also printed for repeating by hand, so it carries its whole environment. HOME is the test
    // folder, keeping the user's own settings out, and the dummy drivers need no display or sound.
    // `timeout` ends DOSBox after 240 seconds, kills it 5 seconds later if it is still there, and
    // returns a nonzero status.
    static std::string command() {
        return "cd " + dir_.string() + " && HOME=" + dir_.string() +
               " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 240 dosbox -conf "
               "dosbox.conf >dosbox.log 2>&1";
    }

    // The script writes names in small letters, but the files are looked up here in capitals, such
    // as S0.BIN.
    static fs::path onC(const std::string& name) { return dir_ / "c" / name; }

    // A set, because directory_iterator gives entries in no fixed order.
    static std::set<std::string> namesIn(const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Static, since SetUpTestSuite fills these before any test object exists and all tests share
    // them.
    static inline std::string skip_;
    static inline fs::path dir_;
    static inline bool sessionRan_ = false;
    static inline bool failed_ = false;
    static inline std::vector<HostRun> hostRuns_;
};

std::string hex(const uint8_t* bytes, std::size_t count) {
    std::string text;
    // Two digits, a space and the closing zero.
    char two[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02X ", bytes[i]);
        text += two;
    }
    return text;
}

TEST_F(DisketteServiceRuns, FileAndScreenEqualTheHostRun) {
    const std::vector<RunCase>& cases = runCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string n = std::to_string(i);
        const HostRun& host = hostRuns_[i];
        // The host's output is a stream and the DOS side a picture of the screen, so the stream is
        // first rendered as the 80x25 screen it would leave.
        EXPECT_EQ(textscreen::joinRows(textscreen::savedRows(readFile(onC("S" + n + ".BIN")))),
                  textscreen::joinRows(textscreen::render(host.result.out)));
        const std::set<std::string> files = namesIn(host.out);
        // Equal name sets come first, so a missing or extra file is reported as such and the loop
        // below finds each name on both sides.
        ASSERT_EQ(namesIn(onC("R" + n)), files);
        for (const std::string& name : files) {
            // EXPECT_TRUE on the comparison keeps whole binary files out of the failure message.
            EXPECT_TRUE(readFile(onC("R" + n) / name) == readFile(host.out / name))
                << name << " differs from the host's";
        }
    }
}

TEST_F(DisketteServiceRuns, EveryBiosCallEqualsTheHostTrace) {
    const std::vector<RunCase>& cases = runCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::vector<DisketteCall> expected = traceCalls(hostRuns_[i].result.err);
        // Without this, an empty trace and an empty log would count as equal.
        ASSERT_FALSE(expected.empty()) << "the host's trace shows no diskette call";
        std::vector<DisketteCall> logged;
        for (const calllog::Record& r : logRecords(onC("L" + std::to_string(i) + ".LOG"))) {
            logged.push_back(logCall(r));
        }
        // Must stop the test on a mismatch, because the loop indexes both lists with one counter.
        ASSERT_EQ(logged.size(), expected.size());
        for (std::size_t k = 0; k < logged.size(); ++k) {
            ASSERT_EQ(logged[k], expected[k]) << "call " << k;
        }
    }
}

TEST_F(DisketteServiceRuns, RegistersFollowTheBiosContract) {
    const std::vector<RunCase>& cases = runCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const unsigned drive = static_cast<unsigned>(cases[i].keys[0] - 'a');
        const std::vector<calllog::Record> records =
            logRecords(onC("L" + std::to_string(i) + ".LOG"));
        ASSERT_FALSE(records.empty());
        std::set<std::pair<unsigned, unsigned>> buffers;
        for (std::size_t k = 0; k < records.size(); ++k) {
            const calllog::Record& r = records[k];
            SCOPED_TRACE("call " + std::to_string(k));
            EXPECT_EQ(r.dl, drive) << "DL is not the source drive";
            ASSERT_TRUE(r.ah == 0 || r.ah == 2) << "function " << unsigned{r.ah};
            if (r.ah == 0) {
                continue;
            }
            buffers.insert({r.es, r.bx});
            // The boot read is the one call for eight sectors from sector 1 of cylinder 0, head 0.
            // Any other read is held to the rules for blocks.
            const bool boot = r.ch == 0 && r.dh == 0 && r.cl == 1 && r.al == 8;
            if (!boot) {
                // A block: one sector, 101 to 105 whole in CL, on a place of the data area.
                EXPECT_EQ(r.al, 1);
                EXPECT_TRUE(r.cl >= 101 && r.cl <= 105) << "CL " << unsigned{r.cl};
                EXPECT_TRUE(r.dh <= 1 && r.ch <= 39)
                    << "CH " << unsigned{r.ch} << " DH " << unsigned{r.dh};
            }
            const std::array<uint8_t, 11>& table = boot ? kStandardTable : kSceneryTable;
            // Compared as text so that a failure shows both tables in hex.
            EXPECT_EQ(hex(r.table, 11), hex(table.data(), 11))
                << (boot ? "the boot track is read without the standard table"
                         : "a block is read without the scenery table")
                << " (vector 1Eh " << std::hex << r.vectorSegment << ":" << r.vectorOffset << ")";
            // Segment times 16 plus offset is the physical address, and its low 16 bits are the
            // place within a 64 KiB bank: 1234:0100 is 0x12440, place 0x2440. Diskette DMA cannot
            // carry past the end of a bank.
            const uint32_t bank = (uint32_t{r.es} * 16 + r.bx) & 0xFFFF;
            // The length is AL sectors of 128 << size code bytes: 8 << 9 is 4096 for the boot read
            // with code 2, 1 << 10 is 1024 for a block with code 3. Ending exactly on the boundary
            // is allowed, so a block may start at 0xFC00 at the latest.
            EXPECT_LE(bank + (uint32_t{r.al} << (7 + (r.table[3] & 7))), 0x10000u)
                << "the buffer " << std::hex << r.es << ":" << r.bx << " crosses a 64 KiB boundary";
        }
        // At most one rather than exactly one, since resets add no buffer.
        EXPECT_LE(buffers.size(), 1u) << "the reads fill more than one buffer";
    }
}

TEST_F(DisketteServiceRuns, VectorBackAfterEveryRun) {
    const std::string before = readFile(onC("BEFORE.BIN"));
    // 80 * 25 * 2 = 4000 bytes of screen come first, then 20 more, of which the first four hold
    // vector 1Eh.
    ASSERT_EQ(before.size(), textscreen::kScreenBytes + 20);
    const std::string vector = before.substr(textscreen::kScreenBytes, 4);
    for (std::size_t i = 0; i < runCases().size(); ++i) {
        SCOPED_TRACE(runCases()[i].name);
        const std::string after = readFile(onC("S" + std::to_string(i) + ".BIN"));
        // Checked before substr, which throws when the start lies beyond the end, as it would for
        // a missing file.
        ASSERT_EQ(after.size(), before.size());
        // Every run is measured against the state before the first one, so a change that later
        // runs merely carry along still shows.
        EXPECT_EQ(after.substr(textscreen::kScreenBytes, 4), vector) << "vector 1Eh not restored";
    }
}

}  // namespace
