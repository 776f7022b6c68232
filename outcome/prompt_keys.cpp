// What each key answers at a prompt, from the core's own texts and limits.
#include "outcome/prompt_keys.h"

#include <algorithm>
#include <string_view>

#include "conversion/catalogue.h"
#include "conversion/driver.h"
#include "run/texts.h"

namespace {

constexpr char kLetters[] = "abcdefghijklmnop";
constexpr std::size_t kLetterKeys = sizeof kLetters - 1;

// The name of catalogue entry `letter` as the menu lists it ("x. Name"),
// or empty when the menu has none.
std::string catalogueEntry(char letter) {
    const std::string_view menu = CatalogueMenu;
    const std::string mark = std::string(1, letter) + ". ";
    for (std::size_t at = menu.find(mark); at != std::string_view::npos;
         at = menu.find(mark, at + 1)) {
        if (at == 0 || (menu[at - 1] != ' ' && menu[at - 1] != '\n')) continue;
        const std::size_t start = at + mark.size();
        const std::size_t end = std::min(menu.find("  ", start), menu.find('\r', start));
        return std::string(menu.substr(start, end - start));
    }
    return {};
}

}  // namespace

std::vector<std::string> promptKeyNames(Prompt prompt) {
    if (prompt == Prompt::None) return {};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kLetterKeys; ++i) {
        const char letter = kLetters[i];
        const std::string key = std::string(1, letter) + ": ";
        const std::string drive = "drive " + std::string(1, static_cast<char>('A' + i));
        std::string answer;
        if (prompt == Prompt::SourceDrive && i < kSourceDriveLimit) answer = drive;
        if (prompt == Prompt::DestinationDrive && i < kDestinationDriveLimit) answer = drive;
        if (prompt == Prompt::Catalogue && i < kCatalogueSize) answer = catalogueEntry(letter);
        names.push_back(key + (answer.empty() ? "not a choice here" : answer));
    }
    names.push_back("Esc: DOS exit");
    return names;
}
