// Where KSCONV.COM puts the staging area and the diskette I/O buffer.
#include "platform/dos/memory_plan.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct FitCase {
    uint16_t psp;
    uint16_t memoryTop;
    bool fits;
};

TEST(DosMemoryPlan, StagingFitsOnlyWhenDosGaveTheSegmentAndAllSlots) {
    const FitCase cases[] = {
        {0x0800, 0xA000, true},   // the usual case: most of 640 KiB free
        {0x1000, 0x5FC0, true},   // exactly 64 KiB + 255 KiB
        {0x1000, 0x5FBF, false},  // one paragraph short
        {0x9000, 0xA000, false},  // only the program's own segment
        {0x1000, 0x1000, false},  // nothing at all
        {0xC000, 0xFFFF, false},  // the sum passes 16 bits: must not wrap to "fits"
        {0xB041, 0xFFFF, false},  // one paragraph past the 16-bit limit
        {0xB03F, 0xFFFF, true},   // the highest PSP that can fit
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(stagingFits(c.psp, c.memoryTop), c.fits)
            << std::hex << "psp " << c.psp << " top " << c.memoryTop;
    }
}

TEST(DosMemoryPlan, SlotsFollowOneAnotherAndTheLastEndsAtTheCheckedTop) {
    const uint16_t psp = 0x0B2F;
    const uint16_t staging = stagingSegment(psp);
    EXPECT_EQ(staging, psp + 0x1000);
    for (uint16_t slot = 1; slot < kSlotCount; ++slot) {
        // 1024 bytes apart: slot n at paragraph n * 64, each at offset 0.
        EXPECT_EQ(slotSegment(staging, slot) - slotSegment(staging, slot - 1), 64) << slot;
    }
    const uint32_t endOfLastSlot = uint32_t{slotSegment(staging, kSlotCount - 1)} + 64;
    EXPECT_TRUE(stagingFits(psp, static_cast<uint16_t>(endOfLastSlot)));
    EXPECT_FALSE(stagingFits(psp, static_cast<uint16_t>(endOfLastSlot - 1)));
}

struct DmaCase {
    uint16_t segment;
    uint16_t offset;
    uint16_t displacement;
};

uint32_t physical(uint16_t segment, uint16_t offset) {
    return uint32_t{segment} * 16 + offset;
}

TEST(DosMemoryPlan, IoBufferStartsWhereNoDmaBoundaryFallsInside) {
    const DmaCase cases[] = {
        {0x1000, 0x0100, 0x0000},  // well inside a 64 KiB bank
        {0x1000, 0xF000, 0x0000},  // ends exactly on the boundary: allowed
        {0x1000, 0xF001, 0x0FFF},  // one byte over: starts at the boundary
        {0x1FFF, 0x000F, 0x0001},  // the boundary is one byte in
        {0x2000, 0x0000, 0x0000},  // starts on the boundary
        {0x0FFF, 0x0F00, 0x0000},  // the offset carries the address past the boundary
        {0x0E00, 0x1000, 0x0000},  // ends at 0x10000 exactly
        {0x0E00, 0x1080, 0x0F80},  // crosses 0x10000: moves up to it
    };
    for (const DmaCase& c : cases) {
        EXPECT_EQ(dmaSafeDisplacement(c.segment, c.offset), c.displacement)
            << std::hex << c.segment << ':' << c.offset;
    }
}

TEST(DosMemoryPlan, IoBufferStaysInsideTheAreaAndWithinOneBankWhereverDosLoads) {
    // Every load segment DOS could pick, with the area at a few offsets.
    for (uint16_t offset : {0x0100, 0x1120, 0x7FF1, 0xDFFF}) {
        for (uint32_t segment = 0x0060; segment <= 0x9FFF; ++segment) {
            const uint16_t d = dmaSafeDisplacement(static_cast<uint16_t>(segment), offset);
            ASSERT_LE(d + kIoBufferBytes, kIoAreaBytes) << std::hex << segment << ':' << offset;
            const uint32_t first = physical(static_cast<uint16_t>(segment), offset) + d;
            const uint32_t last = first + kIoBufferBytes - 1;
            ASSERT_EQ(first >> 16, last >> 16) << std::hex << segment << ':' << offset;
        }
    }
}

}  // namespace
