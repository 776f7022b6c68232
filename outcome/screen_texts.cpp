// The converter's texts as they appear among the printed ones, taken from
// the core's own texts.
#include "outcome/screen_texts.h"

#include <cstring>
#include <utility>

#include "run/texts.h"

namespace {

// Recognises the converter's own texts by comparing the end of what was printed with the core's
// constants. converterTextAtEnd measures the text at the end of one string, while lastPrompt
// searches the record's printed texts from the newest back, and promptShownLast puts its answer
// into words.
bool endsWith(const std::string& text, const char* tail) {
    const std::string end = tail;
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::size_t converterTextAtEnd(const std::string& printed) {
    for (const char* known : {SourceDrivePrompt, CatalogueMenu, DestinationDrivePrompt,
                              ImproperChoiceMessage, GoodDiskOperationMessage, DiskErrorMessage}) {
        if (endsWith(printed, known)) return std::strlen(known);
    }
    // An echo: the text before its key, the key, and the rest of the echo text.
    for (const auto& [echo, keyPosition] :
         {std::pair<const char*, std::size_t>{DriveEcho, kDriveEchoKeyPosition},
          {CatalogueEcho, kCatalogueEchoKeyPosition}}) {
        const std::string label(echo, keyPosition);
        // The character at keyPosition is the key that was pressed and may be anything, so it is
        // skipped. In an echo of 10 characters with the key at 7, the first 7 and the last 2 are
        // compared.
        const char* rest = echo + keyPosition + 1;
        const std::size_t length = std::strlen(echo);
        // The length test must come first: the subtraction after it is unsigned and would wrap for
        // a shorter text.
        if (printed.size() >= length &&
            printed.compare(printed.size() - length, label.size(), label) == 0 &&
            endsWith(printed, rest)) {
            return length;
        }
    }
    return 0;
}

Prompt lastPrompt(const CallRecord& record) {
    // Going backwards makes the newest prompt win, and texts printed after it, such as an echo or
    // a message, are passed over.
    for (auto text = record.printed.rbegin(); text != record.printed.rend(); ++text) {
        if (endsWith(*text, SourceDrivePrompt)) return Prompt::SourceDrive;
        if (endsWith(*text, CatalogueMenu)) return Prompt::Catalogue;
        if (endsWith(*text, DestinationDrivePrompt)) return Prompt::DestinationDrive;
    }
    return Prompt::None;
}

std::string promptShownLast(const CallRecord& record) {
    switch (lastPrompt(record)) {
        case Prompt::SourceDrive:
            return "the source drive prompt";
        case Prompt::Catalogue:
            return "the catalogue prompt";
        case Prompt::DestinationDrive:
            return "the destination drive prompt";
        case Prompt::None:
            break;
    }
    return {};
}
