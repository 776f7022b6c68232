// The console dialogue: keys in, texts out, and the prompt cycle.
#include "conversion/console.h"

#include "conversion/texts.h"

namespace {

enum : uint8_t {
    kEsc = 27,
    kFoldFrom = 97,
    kFoldBy = 32,
    kFirstLetter = 65,
};

// Waits for a key. Esc ends the run; codes of 97 and more are folded down by 32.
uint8_t readKey(RunState& run) {
    uint8_t key = run.pc->waitForKey();
    if (key == kEsc) {
        exitRun(run);
    }
    if (key >= kFoldFrom) {
        key = static_cast<uint8_t>(key - kFoldBy);
    }
    return key;
}

}  // namespace

void printText(RunState& run, const char* text) {
    for (const char* p = text; *p != 0; ++p) {
        run.pc->writeTeletype(static_cast<uint8_t>(*p));
    }
}

uint8_t askChoice(RunState& run, const char* prompt, char* echo, uint8_t keyPosition,
                  uint8_t limit) {
    for (;;) {
        printText(run, prompt);
        const uint8_t key = readKey(run);
        echo[keyPosition] = static_cast<char>(key);
        printText(run, echo);
        if (key >= kFirstLetter && key - kFirstLetter < limit) {
            return static_cast<uint8_t>(key - kFirstLetter);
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
