// The manual page and the bash completion name exactly the options `--help` lists.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/host/command_line.h"

namespace {

// Collects the long options from the program's help text, the manual page and the bash completion,
// and requires the three sets to be equal. As sets are compared, order and repeats do not matter.
// A file that cannot be opened reads as an empty string, which the test rejects before it
// compares.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every long option ("--name") in `text`; roff writes each '-' as "\-".
std::set<std::string> longOptions(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    std::set<std::string> options;
    // A match must end in a letter, so `--dir=` gives `--dir`, and a row of hyphens gives nothing.
    const std::regex option(R"(--[a-z][a-z-]*[a-z])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert(it->str());
    }
    return options;
}

TEST(ManPage, NamesTheOptionsHelpLists) {
    std::ostringstream out, err;
    int exitCode = -1;
    ASSERT_FALSE(parseCommandLine({"--help"}, out, err, exitCode).has_value());
    const std::set<std::string> help = longOptions(out.str());
    // The lower limit keeps an empty or badly cut help text from being used as the standard for
    // the other two.
    ASSERT_GE(help.size(), 12u) << out.str();

    const std::string folder = std::string(KSCONV_SOURCE_DIR) + "/platform/host/install/";
    const std::string page = fileText(folder + "ksconv.1");
    const std::string completion = fileText(folder + "ksconv.bash");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(completion.empty());
    EXPECT_EQ(longOptions(page), help);
    EXPECT_EQ(longOptions(completion), help);
    for (const char* shortOption : {"\\-h", "\\-V"}) {
        EXPECT_NE(page.find(shortOption), std::string::npos) << shortOption;
    }
}

}  // namespace
