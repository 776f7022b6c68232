// The DOS calls DISKETTE.COM makes.
#include "tools/dosbox/dos_calls.h"

enum : uint8_t {
    kDosService = 0x21,
};

uint16_t offsetOf(const void* object) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(object));
}

bool dos(Registers& regs) {
    intcall(kDosService, &regs, &regs);
    return !carrySet(regs);
}

uint16_t currentPsp() {
    Registers regs;
    initRegisters(regs);
    regs.ah = 0x51;
    dos(regs);
    return regs.bx;
}

void setPsp(uint16_t psp) {
    Registers regs;
    initRegisters(regs);
    regs.ah = 0x50;
    regs.bx = psp;
    dos(regs);
}

bool seek(uint16_t handle, uint32_t position) {
    Registers regs;
    initRegisters(regs);
    regs.ax = 0x4200;
    regs.bx = handle;
    regs.cx = static_cast<uint16_t>(position >> 16);
    regs.dx = static_cast<uint16_t>(position);
    return dos(regs);
}

bool transferBytes(uint8_t function, uint16_t handle, uint16_t segment, uint16_t offset,
                   uint16_t count) {
    Registers regs;
    initRegisters(regs);
    regs.ah = function;
    regs.bx = handle;
    regs.cx = count;
    regs.ds = segment;
    regs.dx = offset;
    return dos(regs) && regs.ax == count;
}

bool readFile(uint16_t handle, void* to, uint16_t count) {
    return transferBytes(0x3F, handle, dataSegment(), offsetOf(to), count);
}

bool writeFile(uint16_t handle, const void* from, uint16_t count) {
    return transferBytes(0x40, handle, dataSegment(), offsetOf(from), count);
}

void closeFile(uint16_t handle) {
    Registers regs;
    initRegisters(regs);
    regs.ah = 0x3E;
    regs.bx = handle;
    dos(regs);
}

void getVector(uint8_t number, uint16_t& segment, uint16_t& offset) {
    Registers regs;
    initRegisters(regs);
    regs.ah = 0x35;
    regs.al = number;
    dos(regs);
    segment = regs.es;
    offset = regs.bx;
}

void setVector(uint8_t number, uint16_t segment, uint16_t offset) {
    Registers regs;
    initRegisters(regs);
    regs.ah = 0x25;
    regs.al = number;
    regs.ds = segment;
    regs.dx = offset;
    dos(regs);
}
