// KSCONV.COM under DOSBox: whole runs with keys typed ahead, checked through
// the text screen, vector 1Eh and the files left on drive C:.
#include "tests/support/dosbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/expected_screen.h"
#include "tests/support/files.h"
#include "tests/support/text_screen.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDosDir = fs::path(KSCONV_BINARY_DIR) / "dos";

// The texts the program shows.
using screen::catalogueEcho;
using screen::driveEcho;
using screen::kDestinationPrompt;
using screen::kDiskError;
using screen::kGood;
using screen::kImproper;
using screen::kMenu;
using screen::kShortMemory;
using screen::kSourcePrompt;

using textscreen::joinRows;
using textscreen::kScreenBytes;
using textscreen::render;

// What SAVESCR.COM saved: the screen, vector 1Eh and the 16-byte BIOS
// inter-application area.
struct MachineState {
    bool saved = false;
    std::vector<std::string> rows;
    std::array<uint8_t, 4> disketteVector{};
};

MachineState loadState(const fs::path& path) {
    const std::string bytes = readFileText(path.string());
    MachineState state;
    if (bytes.size() != kScreenBytes + 4 + 16) {
        return state;
    }
    state.saved = true;
    state.rows = textscreen::savedRows(bytes);
    for (int i = 0; i < 4; ++i) {
        state.disketteVector[i] = static_cast<uint8_t>(bytes[kScreenBytes + i]);
    }
    return state;
}

// A synthetic 360 KiB diskette image: every sector's bytes differ from
// every other sector's.
std::string makeImage() {
    std::string image(368640, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>((i / 512) * 5 + (i % 512) / 2 + 1);
    }
    return image;
}

// One DOSBox session in a fresh directory, mounted as C:, on a 386 CPU
// (DOSBox then refuses later instructions, such as BSWAP or CMOV, as
// invalid opcodes and the run hangs until the timeout). The autoexec saves
// the machine state, clears the screen, runs the given lines, saves
// the state again and ends DOSBox.
class DosBoxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!onPath("dosbox") || !onPath("timeout")) {
            GTEST_SKIP() << "dosbox (and timeout) not installed: apt-get install dosbox";
        }
        for (const char* program : {"KSCONV.COM", "KEYS.COM", "SAVESCR.COM"}) {
            if (!fs::exists(kDosDir / program)) {
                GTEST_SKIP() << (kDosDir / program) << " not built: the DOS build is off or "
                             << "the toolchain cannot build it (see CMake's message)";
            }
        }
        std::string pattern = (fs::temp_directory_path() / "ksconv-dosbox-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "c");
        for (const char* program : {"KSCONV.COM", "KEYS.COM", "SAVESCR.COM"}) {
            fs::copy_file(kDosDir / program, dir_ / "c" / program);
        }
    }

    void TearDown() override {
        if (dir_.empty()) {
            return;
        }
        if (HasFailure()) {
            std::cout << "Run this to repeat: " << command() << "\n";
        } else {
            fs::remove_all(dir_);
        }
    }

    std::string command() const {
        return "cd " + dir_.string() + " && HOME=" + dir_.string() +
               " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 60 dosbox -conf "
               "dosbox.conf >dosbox.log 2>&1";
    }

    // Runs DOSBox with `lines` in the autoexec; `image` mounts the synthetic
    // diskette as BIOS drive 0 (A:).
    void session(const std::vector<std::string>& lines, bool image) {
        std::ofstream conf(dir_ / "dosbox.conf");
        conf << dosboxSettings() << "mount c " << (dir_ / "c").string() << "\n";
        if (image) {
            std::ofstream(dir_ / "floppy.img", std::ios::binary) << makeImage();
            conf << "imgmount 0 " << (dir_ / "floppy.img").string() << " -fs none\n";
        }
        conf << "c:\nsavescr c:\\before.bin\ncls\n";
        for (const std::string& line : lines) {
            conf << line << "\n";
        }
        conf << "savescr c:\\after.bin\nexit\n";
        conf.close();
        const int status = std::system(command().c_str());
        ASSERT_EQ(status, 0) << "DOSBox failed or timed out:\n"
                             << readFileText((dir_ / "dosbox.log").string());
        before_ = loadState(dir_ / "c" / "BEFORE.BIN");
        after_ = loadState(dir_ / "c" / "AFTER.BIN");
        ASSERT_TRUE(before_.saved && after_.saved) << "SAVESCR.COM left no state";
    }

    void expectScreen(const std::string& output) const {
        EXPECT_EQ(joinRows(after_.rows), joinRows(render(output)));
    }

    // Files the run left on C:, the helpers and their state files aside.
    std::set<std::string> leftFiles() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_ / "c")) {
            const std::string name = entry.path().filename().string();
            if (name != "KSCONV.COM" && name != "KEYS.COM" && name != "SAVESCR.COM" &&
                name != "BEFORE.BIN" && name != "AFTER.BIN") {
                names.insert(name);
            }
        }
        return names;
    }

    std::string fileOnC(const std::string& name) const {
        return readFileText((dir_ / "c" / name).string());
    }

    fs::path dir_;
    MachineState before_;
    MachineState after_;
};

// A run typed ahead: what the screen shows, and the file it leaves. A key
// without a character (F1) ends the echo text early: the key's 0 stands in
// it where the letter would.
struct RunCase {
    const char* name;
    unsigned loadfixKiB;  // memory DOSBox's LOADFIX takes before starting it, or 0
    const char* keys;     // KEYS.COM notation: \e Esc, \0 F1
    bool image;
    std::string output;
    const char* file;  // the one file left on C:, or nullptr
    unsigned blocks;
};

std::string dialogueUpToMenu(char drive, const std::string& report) {
    return kSourcePrompt + driveEcho(drive) + report + kMenu;
}

std::vector<RunCase> runCases() {
    const std::string noDisk = kDiskError + kDiskError;
    const std::string toDestination =
        dialogueUpToMenu('A', noDisk) + catalogueEcho('A') + kDestinationPrompt;
    return {
        {"EscAtTheDrivePrompt", 0, "\\e", false, kSourcePrompt, nullptr, 0},
        {"EscAtTheMenu", 0, "a\\e", false, dialogueUpToMenu('A', noDisk), nullptr, 0},
        {"EscAtTheDestinationPrompt", 0, "aa\\e", false, toDestination, nullptr, 0},
        {"ImproperKeysAreEchoedAndRefused", 0, "1q\\0A[m\\e", false,
         kSourcePrompt + driveEcho('1') + kImproper + kSourcePrompt + driveEcho('Q') + kImproper +
             kSourcePrompt + "Drive selected = " + kImproper + dialogueUpToMenu('A', noDisk) +
             catalogueEcho('[') + kImproper + kMenu + catalogueEcho('M') + kImproper + kMenu,
         nullptr, 0},
        {"NoDiskStillWritesTheStagedZeros", 0, "aac", false, toDestination + driveEcho('C'),
         "SCENERY.A", 130},
        {"DestinationDosDoesNotHave", 0, "aak", false, toDestination + driveEcho('K') + kDiskError,
         nullptr, 0},
        {"MountedDiskette", 0, "aac", true,
         dialogueUpToMenu('A', kGood) + catalogueEcho('A') + kDestinationPrompt + driveEcho('C'),
         "SCENERY.A", 130},
        {"MountedDisketteShortLastChunk", 0, "ahc", true,
         dialogueUpToMenu('A', kGood) + catalogueEcho('H') + kDestinationPrompt + driveEcho('C'),
         "SCENERY.TH", 161},
        {"MountedDisketteAllBlocks", 0, "Alc", true,
         dialogueUpToMenu('A', kGood) + catalogueEcho('L') + kDestinationPrompt + driveEcho('C'),
         "SCENERY.OTH", 255},
        {"LoadedHigherInMemory", 200, "aac", true,
         dialogueUpToMenu('A', kGood) + catalogueEcho('A') + kDestinationPrompt + driveEcho('C'),
         "SCENERY.A", 130},
        {"TooLittleForTheStagingArea", 400, "aac", true, kShortMemory, nullptr, 0},
        // About 32 KiB left: less than the program's own segment, so the check
        // and the report must run without touching the BSS or a stack of its own.
        {"LessThanItsOwnSegment", 600, "aac", true, kShortMemory, nullptr, 0},
    };
}

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class DosBoxRuns : public DosBoxTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(DosBoxRuns, ScreenFileAndVector) {
    const RunCase& c = GetParam();
    if (c.loadfixKiB == 0) {
        ASSERT_NO_FATAL_FAILURE(session({std::string("keys ") + c.keys, "ksconv"}, c.image));
        expectScreen(c.output);
    } else {
        const std::string kib = std::to_string(c.loadfixKiB);
        ASSERT_NO_FATAL_FAILURE(
            session({std::string("keys ") + c.keys, "loadfix -" + kib + " ksconv"}, c.image));
        expectScreen(kib + " kb allocated.\r\n" + c.output + kib + " kb freed.\r\n");
    }
    EXPECT_EQ(after_.disketteVector, before_.disketteVector) << "vector 1Eh not restored";

    const std::set<std::string> expected =
        c.file != nullptr ? std::set<std::string>{c.file} : std::set<std::string>{};
    ASSERT_EQ(leftFiles(), expected);
    if (c.file == nullptr) {
        return;
    }
    const std::string file = fileOnC(c.file);
    ASSERT_EQ(file.size(), c.blocks * 1024u);
    if (!c.image) {
        EXPECT_EQ(file, std::string(file.size(), '\0')) << "an unread block is not zero";
        return;
    }
    // DOSBox reads 512 bytes per sector whatever the parameter table says,
    // so each block read refills only the buffer's first half; the second
    // half still holds the boot track's second sector (image bytes 512 to
    // 1023). Every block of the file must carry it at that place.
    const std::string image = makeImage();
    const std::string bootSector2 = image.substr(512, 512);
    for (unsigned block = 0; block < c.blocks; ++block) {
        ASSERT_EQ(file.substr(block * 1024 + 512, 512), bootSector2) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(KsconvCom, DosBoxRuns, ::testing::ValuesIn(runCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A second run in the same memory must not pass on the first run's blocks:
// the staging area is zeroed at every start.
TEST_F(DosBoxTest, StagingAreaIsZeroedAtEveryStart) {
    ASSERT_NO_FATAL_FAILURE(session({"keys aac", "ksconv", "keys bbc", "ksconv"}, true));
    EXPECT_EQ(after_.disketteVector, before_.disketteVector);
    ASSERT_EQ(leftFiles(),
              (std::set<std::string>{std::string("SCENERY.A"), std::string("SCENERY.B")}));
    const std::string first = fileOnC("SCENERY.A");
    ASSERT_EQ(first.size(), 130u * 1024u);
    ASSERT_NE(first, std::string(first.size(), '\0')) << "the first run staged nothing";
    // Drive B has no image: every read fails and only zeros may be written.
    EXPECT_EQ(fileOnC("SCENERY.B"), std::string(130u * 1024u, '\0'));
}

}  // namespace
