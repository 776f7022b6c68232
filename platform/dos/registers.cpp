// Presetting the register structure for a call through intcall.
#include "platform/dos/registers.h"

// Kept by the start-up routine: the segment of the program segment prefix,
// which in a .COM program is also the code, data and stack segment.
extern "C" uint16_t programSegmentPrefix;

uint16_t dataSegment() {
    return programSegmentPrefix;
}

void initRegisters(Registers& regs) {
    regs = Registers{};
    regs.ds = programSegmentPrefix;
    regs.es = programSegmentPrefix;
    regs.flags = kCarryFlag | kInterruptFlag;
}
