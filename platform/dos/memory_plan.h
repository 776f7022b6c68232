// Where KSCONV.COM keeps the staging area and the diskette I/O buffer in
// conventional memory: plain arithmetic on segments, shared with the tests.
#pragma once

#include <stdint.h>

#include "run/pc_services.h"

enum : uint16_t {
    kProgramParagraphs = 0x1000,  // the 64 KiB segment that starts at the PSP
    kSlotParagraphs = 64,         // one 1024-byte slot
    kStagingParagraphs = kSlotCount * kSlotParagraphs,
    kIoBufferBytes = 4096,
    kIoAreaBytes = 2 * kIoBufferBytes,
    kPspMemoryTopOffset = 2,  // PSP word: the segment just past the program's memory
};

// The staging area starts right above the program's segment.
constexpr uint16_t stagingSegment(uint16_t psp) {
    return static_cast<uint16_t>(psp + kProgramParagraphs);
}

// Each slot starts at offset 0 of its own segment, so a chunk of up to
// 32 KiB from any slot never crosses a segment end.
constexpr uint16_t slotSegment(uint16_t staging, uint16_t slot) {
    return static_cast<uint16_t>(staging + slot * kSlotParagraphs);
}

// True when the memory DOS gave, from the PSP up to `memoryTop`, holds the
// program's segment and the whole staging area.
constexpr bool stagingFits(uint16_t psp, uint16_t memoryTop) {
    return uint32_t{psp} + kProgramParagraphs + kStagingParagraphs <= memoryTop;
}

// A diskette DMA transfer may not cross a 64 KiB physical boundary. Given
// the 8 KiB area at `segment`:`areaOffset`, gives how far into it a
// 4096-byte buffer starts so that it crosses none: the area's start when
// that fits, otherwise the boundary inside the area.
constexpr uint16_t dmaSafeDisplacement(uint16_t segment, uint16_t areaOffset) {
    const uint32_t physical = uint32_t{segment} * 16 + areaOffset;
    const uint32_t inBank = physical & 0xFFFF;
    if (inBank + kIoBufferBytes <= 0x10000) {
        return 0;
    }
    return static_cast<uint16_t>(0x10000 - inBank);
}
