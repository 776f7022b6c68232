// The BIOS teletype, one character at a time.
#include "platform/dos/teletype.h"

namespace {

constexpr uint8_t kVideoService = 0x10;
constexpr uint8_t kTeletypeOutput = 0x0E;

}  // namespace

void teletype(Registers& regs, uint8_t character) {
    initRegisters(regs);
    regs.ah = kTeletypeOutput;
    regs.al = character;
    regs.bh = 0;  // display page 0
    intcall(kVideoService, &regs, &regs);
}

void teletypeText(const char* text) {
    Registers regs;
    for (; *text != 0; ++text) {
        teletype(regs, static_cast<uint8_t>(*text));
    }
}
