// PcServices over the real BIOS and DOS: each operation fills a register
// structure, calls intcall, and turns the carry flag into its failure flag.
#include "platform/dos/dos_pc.h"

#include "platform/dos/far_memory.h"
#include "platform/dos/memory_plan.h"
#include "platform/dos/registers.h"
#include "platform/dos/teletype.h"

namespace {

enum : uint8_t {
    kDisketteService = 0x13,
    kKeyboardService = 0x16,
    kDosService = 0x21,
};

enum : uint16_t {
    kVectorTableSegment = 0x0000,
    kDisketteVectorOffset = 0x1E * 4,
};

// One register block serves every call: the program has one thread and no
// call nests in another, and a block on the stack would cost 22 bytes of
// every call's depth. It lies in the loaded image, not the BSS, because the
// short-memory report calls the teletype before the BSS may be touched.
[[gnu::section(".data.registers")]] Registers regs;

uint16_t offsetOf(const void* object) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(object));
}

}  // namespace

uint8_t DosPc::waitForKey() {
    initRegisters(regs);
    regs.ah = 0x00;
    intcall(kKeyboardService, &regs, &regs);
    return regs.al;
}

void DosPc::writeTeletype(uint8_t character) {
    teletype(regs, character);
}

void DosPc::resetDiskette(DriveIndex drive) {
    initRegisters(regs);
    regs.ah = 0x00;
    regs.dl = drive;
    intcall(kDisketteService, &regs, &regs);
}

bool DosPc::readSectors(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t firstSectorId,
                        uint8_t count, uint8_t* buffer) {
    initRegisters(regs);
    regs.ah = 0x02;
    regs.al = count;
    regs.ch = cylinder;
    regs.cl = firstSectorId;  // whole: no cylinder bits split off
    regs.dh = head;
    regs.dl = drive;
    regs.bx = offsetOf(buffer);
    intcall(kDisketteService, &regs, &regs);
    return carrySet(regs);
}

FarAddress DosPc::getDisketteVector() {
    return FarAddress{readFarWord(kVectorTableSegment, kDisketteVectorOffset),
                      readFarWord(kVectorTableSegment, kDisketteVectorOffset + 2)};
}

void DosPc::setDisketteVector(FarAddress table) {
    writeFarWord(kVectorTableSegment, kDisketteVectorOffset, table.offset);
    writeFarWord(kVectorTableSegment, kDisketteVectorOffset + 2, table.segment);
}

bool DosPc::createFile(const char* name, uint8_t attribute, FileHandle& handle) {
    initRegisters(regs);
    regs.ah = 0x3C;
    regs.cx = attribute;
    regs.dx = offsetOf(name);
    intcall(kDosService, &regs, &regs);
    handle = regs.ax;
    return carrySet(regs);
}

bool DosPc::writeFile(FileHandle handle, uint16_t count, BlockNumber firstSlot, uint16_t& taken) {
    initRegisters(regs);
    regs.ah = 0x40;
    regs.bx = handle;
    regs.cx = count;
    regs.ds = slotSegment(staging_, firstSlot);
    regs.dx = 0;
    intcall(kDosService, &regs, &regs);
    taken = carrySet(regs) ? 0 : regs.ax;
    return carrySet(regs);
}

bool DosPc::closeFile(FileHandle handle) {
    initRegisters(regs);
    regs.ah = 0x3E;
    regs.bx = handle;
    intcall(kDosService, &regs, &regs);
    return carrySet(regs);
}

void DosPc::terminate() {
    leaveProgram();
}

FarAddress DosPc::farAddressOf(const void* object) {
    return FarAddress{offsetOf(object), dataSegment()};
}

void DosPc::storeSlot(BlockNumber slot, const uint8_t* block) {
    copyToSegment(slotSegment(staging_, slot), block, kSlotBytes);
}
