// SAVESCR.COM: saves the machine state the DOSBox tests check into the file
// its command tail names: the 80x25 text screen (4000 bytes from B800:0000,
// character and attribute pairs), vector 1Eh (4 bytes from 0000:0078) and
// the BIOS inter-application area (16 bytes from 0040:00F0).
#include "platform/dos/command_tail.h"
#include "platform/dos/registers.h"

namespace {

struct FarBlock {
    uint16_t segment;
    uint16_t offset;
    uint16_t bytes;
};

const FarBlock kSaved[] = {
    {0xB800, 0x0000, 4000},
    {0x0000, 0x0078, 4},
    {0x0040, 0x00F0, 16},
};

char fileName[128];

bool dosCall(Registers& regs) {
    intcall(0x21, &regs, &regs);
    return !carrySet(regs);
}

}  // namespace

extern "C" void helperMain() {
    const uint8_t length = commandTail[0];
    uint8_t n = 0;
    for (uint8_t i = 1; i <= length; ++i) {
        if (commandTail[i] != ' ') {
            fileName[n++] = static_cast<char>(commandTail[i]);
        }
    }
    fileName[n] = 0;

    Registers regs;
    initRegisters(regs);
    regs.ah = 0x3C;
    regs.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(fileName));
    if (!dosCall(regs)) {
        return;
    }
    const uint16_t handle = regs.ax;
    for (const FarBlock& block : kSaved) {
        initRegisters(regs);
        regs.ah = 0x40;
        regs.bx = handle;
        regs.cx = block.bytes;
        regs.ds = block.segment;
        regs.dx = block.offset;
        dosCall(regs);
    }
    initRegisters(regs);
    regs.ah = 0x3E;
    regs.bx = handle;
    dosCall(regs);
}
