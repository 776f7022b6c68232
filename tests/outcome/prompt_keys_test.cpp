// The on-screen keys named by what they answer: at each prompt, every letter
// the dialogue takes there is named for its drive or catalogue entry, the
// rest as no choice, and nothing is named before a prompt.
#include "outcome/prompt_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "conversion/catalogue.h"
#include "run/texts.h"

namespace {

const std::string kNoChoice = "not a choice here";

TEST(PromptKeys, DrivePromptsNameTheDrivesTheyTake) {
    struct Row {
        Prompt prompt;
        int drives;
    };
    for (const Row row : {Row{Prompt::SourceDrive, 16}, Row{Prompt::DestinationDrive, 12}}) {
        const std::vector<std::string> names = promptKeyNames(row.prompt);
        ASSERT_EQ(names.size(), 17u);
        for (int i = 0; i < 16; ++i) {
            const std::string letter(1, static_cast<char>('a' + i));
            const std::string drive(1, static_cast<char>('A' + i));
            EXPECT_EQ(names[i], letter + ": " + (i < row.drives ? "drive " + drive : kNoChoice));
        }
        EXPECT_EQ(names[16], "Esc: DOS exit");
    }
}

TEST(PromptKeys, CatalogueKeysNameTheMenusEntries) {
    const std::vector<std::string> names = promptKeyNames(Prompt::Catalogue);
    ASSERT_EQ(names.size(), 17u);
    const std::string menu = CatalogueMenu;
    for (int i = 0; i < 16; ++i) {
        const std::string letter(1, static_cast<char>('a' + i));
        ASSERT_EQ(names[i].substr(0, 3), letter + ": ");
        const std::string answer = names[i].substr(3);
        if (i >= kCatalogueSize) {
            EXPECT_EQ(answer, kNoChoice);
            continue;
        }
        // The menu lists the entry under its letter, and the name ends there.
        const std::size_t at = menu.find(letter + ". " + answer);
        ASSERT_NE(at, std::string::npos) << names[i];
        EXPECT_TRUE(at == 0 || menu[at - 1] == ' ' || menu[at - 1] == '\n') << names[i];
        const char after = menu[at + 3 + answer.size()];
        EXPECT_TRUE(after == ' ' || after == '\r') << names[i];
        EXPECT_FALSE(answer.empty());
        EXPECT_EQ(answer.find("  "), std::string::npos) << names[i];
    }
    EXPECT_EQ(names[2], "c: Scenery Disk Gamma");
    EXPECT_EQ(names[11], "l: any other Kestrane Scenery Disk");
}

TEST(PromptKeys, NoPromptNamesNoKey) {
    EXPECT_TRUE(promptKeyNames(Prompt::None).empty());
}

}  // namespace
