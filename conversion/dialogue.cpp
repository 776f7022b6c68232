// The console dialogue: keys in, the prompt cycle, and the way out.
#include "conversion/dialogue.h"

#include "run/print_text.h"
#include "run/texts.h"

namespace {

// Codes from 'a' up are folded down to upper case, 'a' onto 'A'.
constexpr uint8_t kFoldFrom = 'a';
constexpr uint8_t kFoldBy = 'a' - 'A';

// Waits for a key. Esc ends the run; codes from 'a' (97) up are folded down by 32.
uint8_t readKey(RunState& run) {
    uint8_t key = run.pc->waitForKey();
    if (key == kEscKey) {
        exitRun(run);
    }
    if (key >= kFoldFrom) {
        key = static_cast<uint8_t>(key - kFoldBy);
    }
    return key;
}

}  // namespace

uint8_t askChoice(RunState& run, const char* prompt, char* echo, uint8_t keyPosition,
                  uint8_t limit) {
    for (;;) {
        printText(run, prompt);
        const uint8_t key = readKey(run);
        echo[keyPosition] = static_cast<char>(key);
        printText(run, echo);
        if (key >= 'A' && key - 'A' < limit) {
            return static_cast<uint8_t>(key - 'A');
        }
        printText(run, ImproperChoiceMessage);
    }
}

void exitRun(RunState& run) {
    // terminate never comes back; the loop only tells the compiler so.
    for (;;) {
        run.pc->terminate();
    }
}
