// The register structure every interrupt call goes through, and that call.
#pragma once

#include <stdint.h>

// Laid out as the interrupt routine pops and pushes it: the eight general
// registers in POPA order, then ES, DS and the flags. The four data
// registers can be reached whole or by halves, as the services define them.
struct Registers {
    uint16_t di, si, bp, unusedSp;
    union {
        uint16_t bx;
        struct {
            uint8_t bl, bh;
        };
    };
    union {
        uint16_t dx;
        struct {
            uint8_t dl, dh;
        };
    };
    union {
        uint16_t cx;
        struct {
            uint8_t cl, ch;
        };
    };
    union {
        uint16_t ax;
        struct {
            uint8_t al, ah;
        };
    };
    uint16_t es, ds;
    uint16_t flags;
};
static_assert(sizeof(Registers) == 22, "intcall copies exactly 22 bytes");

enum : uint16_t {
    kCarryFlag = 0x0001,
    kInterruptFlag = 0x0200,
};

// The program's own data segment (also its code, stack and PSP segment).
uint16_t dataSegment();

// Zeroes everything, points DS and ES at the program's data, enables
// interrupts and sets the carry flag, so a service that does nothing counts
// as failed.
void initRegisters(Registers& regs);

inline bool carrySet(const Registers& regs) {
    return (regs.flags & kCarryFlag) != 0;
}

// Calls interrupt `number` with `in`, and stores the registers it returns
// in `out` (which may be `in`). Implemented in intcall.S.
extern "C" void intcall(uint8_t number, const Registers* in, Registers* out);
