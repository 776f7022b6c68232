// KSCONV.COM from start-up to the run: the memory check, the staging area
// and I/O buffer put in place, then the conversion.
#include "conversion/driver.h"
#include "platform/dos/dos_pc.h"
#include "platform/dos/far_memory.h"
#include "platform/dos/memory_plan.h"

extern "C" uint16_t programSegmentPrefix;

namespace {

const char kShortMemoryMessage[] =
    "Not enough memory: KSCONV needs 319 KiB of free conventional memory.\r\n";

// The services are ready before the BSS is zeroed: the short-memory report
// uses them while only the loaded image may be touched.
constinit DosPc pc;

RunState run;
uint8_t ioArea[kIoAreaBytes];

}  // namespace

// Runs on the stack DOS set up, before the BSS exists: reads the PSP only.
extern "C" bool memoryIsEnough() {
    return stagingFits(programSegmentPrefix,
                       readFarWord(programSegmentPrefix, kPspMemoryTopOffset));
}

extern "C" [[noreturn]] void reportShortMemory() {
    for (const char* p = kShortMemoryMessage; *p != 0; ++p) {
        pc.writeTeletype(static_cast<uint8_t>(*p));
    }
    leaveProgram();
}

extern "C" [[noreturn]] void dosMain() {
    const uint16_t staging = stagingSegment(programSegmentPrefix);
    for (uint16_t slot = 0; slot < kSlotCount; ++slot) {
        clearSegment(slotSegment(staging, slot), kSlotBytes);
    }
    const uint16_t areaOffset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(ioArea));
    pc.place(staging, ioArea + dmaSafeDisplacement(programSegmentPrefix, areaOffset));

    startRun(run, pc);
    runConversion(run);
}
