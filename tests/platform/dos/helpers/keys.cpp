// KEYS.COM: types its command tail ahead into the BIOS keyboard buffer
// (15 keys at most). A command tail cannot carry every key, so a backslash
// starts an escape: \e Esc, \r Enter, \b Backspace, \s space, \0 F1 (a key
// without a character), \xHH the character with hexadecimal code HH (no scan
// code), \\ a backslash. The one space after the program name is skipped.
#include "platform/dos/command_tail.h"
#include "platform/dos/registers.h"
#include "platform/dos/teletype.h"

namespace {

struct Key {
    uint8_t scanCode;
    uint8_t character;
};

Key decode(uint8_t escape) {
    switch (escape) {
        case 'e':
            return {0x01, 27};
        case 'r':
            return {0x1C, 13};
        case 'b':
            return {0x0E, 8};
        case 's':
            return {0x39, ' '};
        case '0':
            return {0x3B, 0};
        default:
            return {0, escape};
    }
}

// INT 16h function 05h; AL = 1 when the buffer is full.
bool pushKey(Key key) {
    Registers regs;
    initRegisters(regs);
    regs.ah = 0x05;
    regs.ch = key.scanCode;
    regs.cl = key.character;
    intcall(0x16, &regs, &regs);
    return regs.al == 0;
}

// The value of one hexadecimal digit, or 16 when it is none.
uint8_t hexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    c = static_cast<uint8_t>(c | 0x20);
    return c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10) : 16;
}

}  // namespace

extern "C" void helperMain() {
    const uint8_t length = commandTail[0];
    uint8_t i = (length > 0 && commandTail[1] == ' ') ? 2 : 1;
    while (i <= length) {
        Key key{0, commandTail[i++]};
        if (key.character == '\\' && i <= length) {
            const uint8_t escape = commandTail[i++];
            if (escape == 'x' && i + 1 <= length && hexDigit(commandTail[i]) < 16 &&
                hexDigit(commandTail[i + 1]) < 16) {
                key = {0, static_cast<uint8_t>(hexDigit(commandTail[i]) << 4 |
                                               hexDigit(commandTail[i + 1]))};
                i = static_cast<uint8_t>(i + 2);
            } else {
                key = decode(escape);
            }
        }
        if (!pushKey(key)) {
            teletypeText("KEYS: keyboard buffer full\r\n");
            return;
        }
    }
}
