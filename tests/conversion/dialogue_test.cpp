// The dialogue as transcripts: keys in, exact screen bytes out.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/expected_screen.h"
#include "tests/support/fake_pc.h"

namespace {

using namespace screen;

// One scripted session. `keys` is a std::string rather than a C string because a key without a
// character arrives as a zero byte, which has to be kept inside the script.
struct Transcript {
    const char* what;
    std::string keys;
    std::string expected;
    bool fileWritten;
};

// The screen up to the catalogue prompt for a source drive answered with `key`
// on a disk that reads well.
std::string throughReadPhase(char key) {
    // A successful boot track read shows nothing of its own, so a single good report stands
    // between the echo and the menu.
    return kSourcePrompt + driveEcho(key) + kGood + kMenu;
}

// Both letters are given in upper case, as the program echoes them, even where the typed key was
// lower case.
std::string throughCatalogue(char source, char entry) {
    return throughReadPhase(source) + catalogueEcho(entry) + kDestinationPrompt;
}

// Runs each script from the first prompt to termination and compares the whole screen. A script
// therefore has to end with Esc or with an accepted destination letter. Keys from 97 up are echoed
// 32 lower: { is 123 and shows as 91, [. The folding happens once, so 129 shows as 97, a
// lower-case a, and is still refused. A refused key is echoed first, then the message and the same
// prompt follow; a refusal at the menu causes no second disk read.
TEST(Dialogue, Transcripts) {
    // What follows the echo of a refused key at the first prompt: the message, then the prompt
    // again.
    const std::string improperFirst = kImproper + kSourcePrompt;
    const Transcript cases[] = {
        {"Esc at the first prompt", "\x1b", kSourcePrompt, false},
        {"Esc at the second prompt", "b\x1b", throughReadPhase('B'), false},
        {"Esc at the third prompt", "ba\x1b", throughCatalogue('B', 'A'), false},
        {"a whole run, lower case", "bac", throughCatalogue('B', 'A') + driveEcho('C'), true},
        {"a whole run, upper case", "BAC", throughCatalogue('B', 'A') + driveEcho('C'), true},
        {"an extended key cuts the echo short", std::string("\0b", 2) + "\x1b",
         kSourcePrompt + driveEcho(0) + improperFirst + driveEcho('B') + kGood + kMenu, false},
        {"Enter is echoed as a carriage return", "\rb\x1b",
         kSourcePrompt + driveEcho('\r') + improperFirst + driveEcho('B') + kGood + kMenu, false},
        {"Backspace steps back in the echo", "\bb\x1b",
         kSourcePrompt + driveEcho('\b') + improperFirst + driveEcho('B') + kGood + kMenu, false},
        {"Ctrl+C is an improper key", "\x03\x1b", kSourcePrompt + driveEcho('\x03') + improperFirst,
         false},
        {"digits and the blank are improper", "1 \x1b",
         kSourcePrompt + driveEcho('1') + improperFirst + driveEcho(' ') + improperFirst, false},
        {"codes from 123 up are folded: { is [", "{\x1b",
         kSourcePrompt + driveEcho('[') + improperFirst, false},
        {"127 folds to _, 129 to a, 255 to 223", "\x7f\x81\xff\x1b",
         kSourcePrompt + driveEcho('_') + improperFirst + driveEcho('a') + improperFirst +
             driveEcho('\xdf') + improperFirst,
         false},
        {"@ and Q lie just outside the first prompt's letters", "@q\x1b",
         kSourcePrompt + driveEcho('@') + improperFirst + driveEcho('Q') + improperFirst, false},
        {"P is the last source drive", "p\x1b", throughReadPhase('P'), false},
        {"M at the catalogue prompt is improper", "am\x1b",
         throughReadPhase('A') + catalogueEcho('M') + kImproper + kMenu, false},
        {"L is the last catalogue entry", "al\x1b", throughCatalogue('A', 'L'), false},
        {"M is improper at the third prompt, L is accepted", "aaml",
         throughCatalogue('A', 'A') + driveEcho('M') + kImproper + kDestinationPrompt +
             driveEcho('L'),
         true},
        {"an extended key at the catalogue prompt", std::string("a\0", 2) + "\x1b",
         throughReadPhase('A') + catalogueEcho(0) + kImproper + kMenu, false},
    };
    for (const Transcript& c : cases) {
        // A fresh machine for each script, so no screen text, file or vector carries over.
        FakePc pc;
        pc.keys = c.keys;
        runOnFake(pc);
        EXPECT_TRUE(pc.terminated) << c.what;
        EXPECT_EQ(pc.screen, c.expected) << c.what;
        EXPECT_EQ(pc.fileCreated, c.fileWritten) << c.what;
        EXPECT_EQ(pc.count(FakePc::Op::Terminate), 1u) << c.what;
        // However the run ends, vector 1Eh must hold the BIOS table address again, because the
        // program changes it for its own reads.
        EXPECT_TRUE(pc.vector == kBiosDisketteTableAddress) << c.what;
    }
}

// Follows the three answers to their effects. "phd" reads from drive 15 (P is 80, minus 65 for A),
// takes entry 7 with 161 blocks, and creates a file of 161 * 1024 = 164864 bytes on D.
TEST(Dialogue, AnswersSetTheDriveTheNameAndTheCount) {
    struct Case {
        std::string keys;
        uint8_t sourceDrive;
        const char* name;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"bac", 1, "C:scenery.A", 133120},   {"phd", 15, "D:scenery.TH", 164864},
        {"AIc", 0, "C:scenery.IOT", 133120}, {"mgA", 12, "A:scenery.H", 181248},
        {"ckk", 2, "K:scenery.LAM", 182272}, {"alc", 0, "C:scenery.OTH", 261120},
        {"cjc", 2, "C:scenery.KAP", 133120},
    };
    for (const Case& c : cases) {
        FakePc pc;
        pc.keys = c.keys;
        runOnFake(pc);
        // Fatal, because the name and size below mean something only once a file was created.
        ASSERT_TRUE(pc.fileCreated) << c.keys;
        EXPECT_EQ(pc.createdName, c.name) << c.keys;
        EXPECT_EQ(pc.file.size(), c.bytes) << c.keys;
        for (const FakePc::Call& call : pc.calls) {
            // Resets count as well as reads: a retry has to reset the drive being read, not the
            // destination. In "ckk" the two differ, 2 for reading and K for the file.
            if (call.op == FakePc::Op::Read || call.op == FakePc::Op::Reset) {
                EXPECT_EQ(call.drive, c.sourceDrive) << c.keys;
            }
        }
    }
}

TEST(Dialogue, KeysTypedDuringTheReadPhaseAnswerTheNextPrompts) {
    // The whole answer is typed ahead; the read phase reads no key.
    FakePc pc;
    pc.keys = "a\x1b";
    runOnFake(pc);
    std::size_t keysBeforeMenu = 0;
    for (const FakePc::Call& call : pc.calls) {
        // Counting stops at the first diskette read, so only the key that chose the source drive
        // is included.
        if (call.op == FakePc::Op::Read) {
            break;
        }
        keysBeforeMenu += call.op == FakePc::Op::Key ? 1 : 0;
    }
    EXPECT_EQ(keysBeforeMenu, 1u);
    // Esc is the second key and must still be waiting at the catalogue prompt. Had the read phase
    // swallowed it, the menu would have needed another key.
    EXPECT_EQ(pc.count(FakePc::Op::Key), 2u);
    EXPECT_EQ(pc.screen, throughReadPhase('A'));
}

}  // namespace
