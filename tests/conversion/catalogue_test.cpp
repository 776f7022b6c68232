// The catalogue, its menu and the scenery file name.
#include "conversion/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conversion/driver.h"
#include "run/texts.h"
#include "tests/support/fake_pc.h"

namespace {

// One expected result of the two choices that build a file name: `entry` is the zero-based menu
// index (0 for a, 11 for l), and `blocks` is the number of 1024-byte blocks to write.
struct NameCase {
    uint8_t entry;
    char destination;
    const char* name;
    WriteCount blocks;
};

// Calls the choice functions directly, without keys or screen. startRun has to come first, since
// RunState is declared uninitialised and the name is built on the template it lays down.
TEST(Catalogue, ChoicesComposeTheNameAndTheCount) {
    const NameCase cases[] = {
        {0, 'C', "C:scenery.A", 130},    {1, 'A', "A:scenery.B", 130},
        {2, 'B', "B:scenery.G", 130},    {3, 'D', "D:scenery.D", 130},
        {4, 'E', "E:scenery.E", 130},    {5, 'F', "F:scenery.Z", 130},
        {6, 'G', "G:scenery.H", 177},    {7, 'C', "C:scenery.TH", 161},
        {8, 'C', "C:scenery.IOT", 130},  {9, 'K', "K:scenery.KAP", 130},
        {10, 'L', "L:scenery.LAM", 178}, {11, 'C', "C:scenery.OTH", 255},
    };
    for (const NameCase& c : cases) {
        FakePc pc;
        RunState run;
        startRun(run, pc);
        // The drive letter is still the placeholder here; only setDestinationLetter replaces it.
        EXPECT_EQ(run.sceneryFileName[0], 'x');
        applyCatalogueChoice(run, c.entry);
        setDestinationLetter(run, static_cast<uint8_t>(c.destination));
        EXPECT_STREQ(run.sceneryFileName, c.name) << "entry " << int(c.entry);
        EXPECT_EQ(run.writeCount, c.blocks) << "entry " << int(c.entry);
        // The whole four-byte extension field is copied, zero bytes included.
        const std::size_t length = std::strlen(c.name);
        // EXPECT_STREQ stops at the first zero, so the tail needs its own check. "C:scenery.A" has
        // length 11, which leaves bytes 11 to 13 to test; a three-letter extension leaves only
        // byte 13.
        for (std::size_t i = length; i < sizeof run.sceneryFileName; ++i) {
            EXPECT_EQ(run.sceneryFileName[i], 0) << c.name << " byte " << i;
        }
    }
}

// Chooses twice on the same run. If only the new letter were copied, the O and T of IOT would
// survive and the name would end in AOT.
TEST(Catalogue, ALongerExtensionIsOverwrittenWhole) {
    FakePc pc;
    RunState run;
    startRun(run, pc);
    applyCatalogueChoice(run, 8);  // IOT
    applyCatalogueChoice(run, 0);  // A
    setDestinationLetter(run, 'C');
    EXPECT_STREQ(run.sceneryFileName, "C:scenery.A");
}

TEST(Catalogue, MenuLinesLineUpTheRightColumn) {
    const std::string menu = CatalogueMenu;
    const std::string header =
        "Now, choose by letter the Scenery Disk being converted\r\nfrom the list below:\r\n";
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // It is fatal because the substr below relies on it.
    ASSERT_EQ(menu.rfind(header, 0), 0u);
    std::string rest = menu.substr(header.size());
    struct Line {
        const char* left;
        std::size_t blanks;
        const char* right;
    };
    // Each left text plus its blanks is 29 characters wide: 21 + 8 for Alpha, 20 + 9 for Beta, 23
    // + 6 for Epsilon.
    const Line lines[] = {
        {"a. Scenery Disk Alpha", 8, "g. Scenery Disk Eta"},
        {"b. Scenery Disk Beta", 9, "h. Scenery Disk Theta"},
        {"c. Scenery Disk Gamma", 8, "i. Scenery Disk Iota"},
        {"d. Scenery Disk Delta", 8, "j. Scenery Disk Kappa"},
        {"e. Scenery Disk Epsilon", 6, "k. Scenery Disk Lambda"},
        {"f. Scenery Disk Zeta", 9, "l. any other Kestrane Scenery Disk"},
    };
    for (const Line& line : lines) {
        const std::string expected =
            std::string(line.left) + std::string(line.blanks, ' ') + line.right + "\r\n";
        // Fatal on a mismatch, since the next line is found by cutting off this one's length.
        ASSERT_EQ(rest.substr(0, expected.size()), expected);
        EXPECT_EQ(expected.find(line.right), 29u);
        rest = rest.substr(expected.size());
    }
    // Nothing may follow the sixth line.
    EXPECT_TRUE(rest.empty());
}

}  // namespace
