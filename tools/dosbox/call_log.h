// The record DISKETTE.COM appends to its log file for every INT 13h call,
// whatever the drive or function: the registers as the caller set them, the
// caller's stack pointer, vector 1Eh and the 11 bytes of the table it points
// to at that moment, and what the service answered.
#pragma once

#include <stdint.h>

namespace calllog {

enum : uint8_t {
    kServedOk = 0,      // served from the map, carry clear
    kServedFailed = 1,  // served from the map, carry set
    kPassedOn = 2,      // another drive or function: the previous handler's
};

struct Record {
    uint8_t ah, al, ch, cl, dh, dl;
    uint16_t bx, es;
    uint16_t ss, sp;  // the caller's stack, the interrupt's three words on it
    uint16_t vectorOffset, vectorSegment;
    uint8_t table[11];
    uint8_t outcome;
    uint8_t resultAh, resultAl;
};
static_assert(sizeof(Record) == 32);

}  // namespace calllog
