// DISKETTE.COM: a resident diskette drive for DOSBox, served from a flat
// sector map file under the PC's own read rules (diskette_read.h).
//
//   DISKETTE A C:\DISK.MAP C:\INT13.LOG   serves BIOS drive 0 (letter A to P
//                                          for drives 0 to 15) from the map,
//                                          logs every INT 13h call, and stays
//                                          resident
//   DISKETTE /U                            unhooks the resident copy, closes
//                                          its files and frees its memory
//
// DOSBox's own INT 13h ignores the diskette parameter table and serves only
// 512-byte sectors; this service answers reads (02h) and resets (00h) of its
// one drive itself and passes every other call on to DOSBox's handler.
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
#include "tests/dos/command_tail.h"
#include "tools/dosbox/call_log.h"
#include "tools/dosbox/diskette_read.h"
#include "tools/dosbox/sector_map_file.h"

extern "C" {
extern uint16_t programSegmentPrefix;
extern const char serviceSignature[24];
extern uint16_t previousInt13[2];
extern uint16_t serviceResultAx;
extern char _end[];
extern char _stack_top[];
void int13Entry();
void copyFromFar(void* to, uint16_t segment, uint16_t offset, uint16_t count);
void zeroFar(uint16_t segment, uint16_t offset, uint16_t count);
}

namespace {

enum : uint8_t {
    kDisketteService = 0x13,
    kDosService = 0x21,
    kFunctionReset = 0x00,
    kFunctionRead = 0x02,
};

enum : uint16_t {
    kTableVectorOffset = 0x1E * 4,
    kEnvironmentPointer = 0x2C,  // in the PSP
    kStackRoom = 0x400,          // kept free below the start-up stack
};

// The service's state, in the resident image.
uint8_t servedDrive;
uint16_t mapHandle;
uint16_t logHandle;
uint16_t inDosSegment;
uint16_t inDosOffset;
diskette::MapIndex mapIndex;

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

// Reads or writes `count` bytes at segment:offset; true only when all moved.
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

void say(const char* text) {
    for (; *text != 0; ++text) {
        Registers regs;
        initRegisters(regs);
        regs.ah = 0x0E;
        regs.al = static_cast<uint8_t>(*text);
        intcall(0x10, &regs, &regs);
    }
}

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
    const diskette::ReadRequest request{regs.al, regs.ch, regs.cl, regs.dh,
                                        static_cast<uint16_t>(physical)};
    DosMedia media{{regs.es, regs.bx}};
    return diskette::readSectors(mapIndex, media, table, request);
}

bool dosIsBusy() {
    uint8_t flag = 0;
    copyFromFar(&flag, inDosSegment, inDosOffset, 1);
    return flag != 0;
}

calllog::Record record;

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
    diskette::ReadResult result{diskette::kStatusOk, 0};
    if (ours && busy) {
        result = {diskette::kStatusTimeout, 0};
    } else if (ours) {
        const uint16_t callerPsp = currentPsp();
        setPsp(programSegmentPrefix);
        if (regs->ah == kFunctionRead) {
            result = serveRead(*regs, record.table);
        }
        record.outcome = result.status == 0 ? calllog::kServedOk : calllog::kServedFailed;
        record.resultAh = result.status;
        record.resultAl = result.sectorsRead;
        writeFile(logHandle, &record, sizeof record);
        setPsp(callerPsp);
    } else if (!busy) {
        record.outcome = calllog::kPassedOn;
        const uint16_t callerPsp = currentPsp();
        setPsp(programSegmentPrefix);
        writeFile(logHandle, &record, sizeof record);
        setPsp(callerPsp);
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

namespace {

char words[3][64];

// Splits the command tail into up to three words; gives how many it found.
uint8_t splitTail() {
    uint8_t count = 0;
    uint8_t length = 0;
    for (uint8_t i = 1; i <= commandTail[0] && i < 128; ++i) {
        const char c = static_cast<char>(commandTail[i]);
        if (c == ' ' || c == '\t') {
            if (length > 0) {
                ++count;
                length = 0;
            }
            continue;
        }
        if (count == 3) {
            return 4;
        }
        if (length < sizeof words[0] - 1) {
            words[count][length++] = c;
            words[count][length] = 0;
        }
    }
    return length > 0 ? count + 1 : count;
}

bool loadMap(const char* path, uint16_t& paragraphs) {
    Registers regs;
    initRegisters(regs);
    regs.ax = 0x3D00;  // open, read only
    regs.dx = offsetOf(path);
    if (!dos(regs)) {
        say("DISKETTE: cannot open the sector map\r\n");
        return false;
    }
    mapHandle = regs.ax;
    uint8_t header[sectormap::kHeaderBytes];
    if (!readFile(mapHandle, header, sizeof header)) {
        say("DISKETTE: the sector map is too short\r\n");
        return false;
    }
    for (uint8_t i = 0; i < sizeof sectormap::kMagic; ++i) {
        if (header[i] != static_cast<uint8_t>(sectormap::kMagic[i])) {
            say("DISKETTE: not a sector map\r\n");
            return false;
        }
    }
    const uint16_t tracks = static_cast<uint16_t>(header[sectormap::kHeaderTrackCount] |
                                                  header[sectormap::kHeaderTrackCount + 1] << 8);
    const uint16_t sectors = static_cast<uint16_t>(header[sectormap::kHeaderSectorCount] |
                                                   header[sectormap::kHeaderSectorCount + 1] << 8);
    if (tracks > sectormap::kMaxTracks || sectors > sectormap::kMaxSectors) {
        say("DISKETTE: the sector map has too many tracks or sectors\r\n");
        return false;
    }
    const uint16_t trackBytes = static_cast<uint16_t>(tracks * sectormap::kTrackBytes);
    const uint16_t sectorBytes = static_cast<uint16_t>(sectors * sectormap::kSectorBytes);
    char* const tables = _end;
    const uint32_t tablesEnd = uint32_t{offsetOf(tables)} + trackBytes + sectorBytes;
    if (tablesEnd + kStackRoom > offsetOf(_stack_top)) {
        say("DISKETTE: the sector map's tables do not fit\r\n");
        return false;
    }
    if (!readFile(mapHandle, tables, trackBytes) ||
        !readFile(mapHandle, tables + trackBytes, sectorBytes)) {
        say("DISKETTE: the sector map is cut short\r\n");
        return false;
    }
    const auto* trackTable = reinterpret_cast<const sectormap::TrackEntry*>(tables);
    for (uint16_t t = 0; t < tracks; ++t) {
        if (uint32_t{trackTable[t].firstSector} + trackTable[t].sectorCount > sectors) {
            say("DISKETTE: a track of the sector map names sectors it does not have\r\n");
            return false;
        }
    }
    mapIndex = {trackTable, tracks,
                reinterpret_cast<const sectormap::SectorEntry*>(tables + trackBytes)};
    paragraphs = static_cast<uint16_t>((tablesEnd + 15) / 16);
    return true;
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

bool residentAt(uint16_t segment, uint16_t offset) {
    if (offset != offsetOf(reinterpret_cast<const void*>(&int13Entry))) {
        return false;
    }
    char found[sizeof serviceSignature];
    copyFromFar(found, segment, offsetOf(serviceSignature), sizeof found);
    for (uint8_t i = 0; i < sizeof found; ++i) {
        if (found[i] != serviceSignature[i]) {
            return false;
        }
    }
    return true;
}

void install() {
    const char letter = static_cast<char>(words[0][0] | 0x20);
    if (words[0][1] != 0 || letter < 'a' || letter > 'p') {
        say("DISKETTE: the drive is a letter from A to P\r\n");
        return;
    }
    uint16_t segment = 0;
    uint16_t offset = 0;
    getVector(kDisketteService, segment, offset);
    if (residentAt(segment, offset)) {
        say("DISKETTE: already resident; DISKETTE /U first\r\n");
        return;
    }
    uint16_t paragraphs = 0;
    if (!loadMap(words[1], paragraphs)) {
        return;
    }
    Registers regs;
    initRegisters(regs);
    regs.ah = 0x3C;  // create the log, empty
    regs.dx = offsetOf(words[2]);
    if (!dos(regs)) {
        say("DISKETTE: cannot create the log\r\n");
        return;
    }
    logHandle = regs.ax;

    initRegisters(regs);
    regs.ah = 0x34;  // where DOS keeps its InDOS flag
    dos(regs);
    inDosSegment = regs.es;
    inDosOffset = regs.bx;

    servedDrive = static_cast<uint8_t>(letter - 'a');
    previousInt13[0] = offset;
    previousInt13[1] = segment;
    setVector(kDisketteService, dataSegment(),
              offsetOf(reinterpret_cast<const void*>(&int13Entry)));

    // The environment is not needed while resident.
    initRegisters(regs);
    regs.ah = 0x49;
    regs.es = readFarWord(programSegmentPrefix, kEnvironmentPointer);
    dos(regs);

    initRegisters(regs);
    regs.ax = 0x3100;  // stay resident, status 0
    regs.dx = paragraphs;
    dos(regs);
}

void unload() {
    uint16_t segment = 0;
    uint16_t offset = 0;
    getVector(kDisketteService, segment, offset);
    if (!residentAt(segment, offset)) {
        say("DISKETTE: no resident copy is the INT 13h handler\r\n");
        return;
    }
    // The resident copy is this same program: its variables lie at the same
    // offsets in its own segment.
    setVector(kDisketteService, readFarWord(segment, offsetOf(&previousInt13[1])),
              readFarWord(segment, offsetOf(&previousInt13[0])));
    const uint16_t ownPsp = currentPsp();
    setPsp(segment);
    closeFile(readFarWord(segment, offsetOf(&mapHandle)));
    closeFile(readFarWord(segment, offsetOf(&logHandle)));
    setPsp(ownPsp);
    Registers regs;
    initRegisters(regs);
    regs.ah = 0x49;
    regs.es = segment;
    dos(regs);
}

}  // namespace

extern "C" void helperMain() {
    const uint8_t count = splitTail();
    if (count == 1 && (words[0][0] == '/' || words[0][0] == '-') && (words[0][1] | 0x20) == 'u' &&
        words[0][2] == 0) {
        unload();
    } else if (count == 3) {
        install();
    } else {
        say("usage: DISKETTE drive map-file log-file | DISKETTE /U\r\n");
    }
}
