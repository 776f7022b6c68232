// The one way a text reaches the screen.
#include "run/print_text.h"

void printText(RunState& run, const char* text) {
    for (const char* p = text; *p != 0; ++p) {
        run.pc->writeTeletype(static_cast<uint8_t>(*p));
    }
}
