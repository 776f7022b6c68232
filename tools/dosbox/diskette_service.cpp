// DISKETTE.COM's INT 13h handler: reads and resets of its one drive served
// from the sector map file, every call written to the log.
//
// Why it may call DOS from inside INT 13h: the drive it serves is not a DOS
// drive (DOSBox's DOS reaches its mounted folders without the BIOS and never
// reads this drive), so a call for it comes only from a program's own BIOS
// request, made between DOS calls, while DOS is idle. The service checks
// DOS's InDOS flag all the same and answers 80h (no response) if DOS is busy.
// It switches to its own PSP, so that the file handles are its own, and back
// before it returns; it works on a stack of its own.
#include "platform/dos/far_memory.h"
#include "platform/dos/registers.h"
#include "tools/dosbox/call_log.h"
#include "tools/dosbox/diskette_read.h"
#include "tools/dosbox/dos_calls.h"
#include "tools/dosbox/service_state.h"

extern "C" {
extern uint16_t programSegmentPrefix;
void copyFromFar(void* to, uint16_t segment, uint16_t offset, uint16_t count);
void zeroFar(uint16_t segment, uint16_t offset, uint16_t count);
}

uint8_t servedDrive;
uint16_t mapHandle;
uint16_t logHandle;
uint16_t inDosSegment;
uint16_t inDosOffset;
diskette::MapIndex mapIndex;

namespace {

enum : uint8_t {
    kFunctionReset = 0x00,
    kFunctionRead = 0x02,
};

enum : uint16_t {
    kTableVectorOffset = 0x1E * 4,
};

// The caller's buffer, ES:BX, moved on by a 32-bit count of bytes.
struct FarBuffer {
    uint16_t segment;
    uint16_t offset;

    FarBuffer at(uint32_t displacement) const {
        const uint32_t linear = uint32_t{offset} + displacement;
        return {static_cast<uint16_t>(segment + (linear >> 4)), static_cast<uint16_t>(linear & 15)};
    }
};

// Moves sector bytes from the map file straight into the caller's buffer.
struct DosMedia {
    FarBuffer buffer;

    bool copy(uint32_t dataOffset, uint16_t bytes, uint32_t bufferOffset) {
        const FarBuffer to = buffer.at(bufferOffset);
        return seek(mapHandle, dataOffset) &&
               transferBytes(0x3F, mapHandle, to.segment, to.offset, bytes);
    }

    void zero(uint32_t bufferOffset, uint32_t bytes) {
        while (bytes > 0) {
            const uint16_t chunk = bytes > 0x8000 ? 0x8000 : static_cast<uint16_t>(bytes);
            const FarBuffer to = buffer.at(bufferOffset);
            zeroFar(to.segment, to.offset, chunk);
            bufferOffset += chunk;
            bytes -= chunk;
        }
    }
};

diskette::ReadResult serveRead(const Registers& regs, const uint8_t* table) {
    const uint32_t physical = uint32_t{regs.es} * 16 + regs.bx;
    const diskette::ReadRequest request{
        regs.al, regs.ch, regs.cl, regs.dh,
        diskette::roomBeforeBoundary(static_cast<uint16_t>(physical))};
    DosMedia media{{regs.es, regs.bx}};
    return diskette::readSectors(mapIndex, media, table, request);
}

bool dosIsBusy() {
    uint8_t flag = 0;
    copyFromFar(&flag, inDosSegment, inDosOffset, 1);
    return flag != 0;
}

calllog::Record record;

// The log is the service's own file: written with its own PSP current.
void appendRecord() {
    const uint16_t callerPsp = currentPsp();
    setPsp(programSegmentPrefix);
    writeFile(logHandle, &record, sizeof record);
    setPsp(callerPsp);
}

}  // namespace

// Called by int13Entry on the service's own stack, with DS = ES = CS. The
// caller's flags are the third word of its stack at ss:sp. True when the
// call was answered here (AX in serviceResultAx), false to pass it on.
extern "C" bool serveDisketteCall(Registers* regs, uint16_t ss, uint16_t sp) {
    record = calllog::Record{};
    record.ah = regs->ah;
    record.al = regs->al;
    record.ch = regs->ch;
    record.cl = regs->cl;
    record.dh = regs->dh;
    record.dl = regs->dl;
    record.bx = regs->bx;
    record.es = regs->es;
    record.ss = ss;
    record.sp = sp;
    record.vectorOffset = readFarWord(0, kTableVectorOffset);
    record.vectorSegment = readFarWord(0, kTableVectorOffset + 2);
    copyFromFar(record.table, record.vectorSegment, record.vectorOffset, sizeof record.table);

    const bool ours =
        regs->dl == servedDrive && (regs->ah == kFunctionReset || regs->ah == kFunctionRead);
    const bool busy = dosIsBusy();
    diskette::ReadResult result{diskette::kStatusOk, 0, diskette::Failure::None};
    if (ours && busy) {
        result = {diskette::kStatusTimeout, 0, diskette::Failure::None};
    } else if (ours) {
        // The map is the service's own file too.
        const uint16_t callerPsp = currentPsp();
        setPsp(programSegmentPrefix);
        if (regs->ah == kFunctionRead) {
            result = serveRead(*regs, record.table);
        }
        setPsp(callerPsp);
        record.outcome = result.status == 0 ? calllog::kServedOk : calllog::kServedFailed;
        record.resultAh = result.status;
        record.resultAl = result.sectorsRead;
        appendRecord();
    } else if (!busy) {
        record.outcome = calllog::kPassedOn;
        appendRecord();
    }
    if (!ours) {
        return false;
    }
    serviceResultAx = static_cast<uint16_t>(result.status << 8 | result.sectorsRead);
    const uint16_t flags = readFarWord(ss, static_cast<uint16_t>(sp + 4));
    writeFarWord(ss, static_cast<uint16_t>(sp + 4),
                 result.status == 0 ? static_cast<uint16_t>(flags & ~kCarryFlag)
                                    : static_cast<uint16_t>(flags | kCarryFlag));
    return true;
}
