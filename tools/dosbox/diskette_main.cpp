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
// 512-byte sectors; the service (diskette_service.cpp) answers reads (02h) and
// resets (00h) of its one drive itself and passes every other call on to
// DOSBox's handler.
#include "platform/dos/command_tail.h"
#include "platform/dos/far_memory.h"
#include "platform/dos/registers.h"
#include "platform/dos/teletype.h"
#include "tools/dosbox/dos_calls.h"
#include "tools/dosbox/sector_map_file.h"
#include "tools/dosbox/service_state.h"

extern "C" {
extern uint16_t programSegmentPrefix;
extern char _end[];
extern char _stack_top[];
void copyFromFar(void* to, uint16_t segment, uint16_t offset, uint16_t count);
}

namespace {

enum : uint8_t {
    kDisketteService = 0x13,
};

enum : uint16_t {
    kEnvironmentPointer = 0x2C,  // in the PSP
    kStackRoom = 0x400,          // kept free below the start-up stack
};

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
        teletypeText("DISKETTE: cannot open the sector map\r\n");
        return false;
    }
    mapHandle = regs.ax;
    uint8_t header[sectormap::kHeaderBytes];
    if (!readFile(mapHandle, header, sizeof header)) {
        teletypeText("DISKETTE: the sector map is too short\r\n");
        return false;
    }
    for (uint8_t i = 0; i < sizeof sectormap::kMagic; ++i) {
        if (header[i] != static_cast<uint8_t>(sectormap::kMagic[i])) {
            teletypeText("DISKETTE: not a sector map\r\n");
            return false;
        }
    }
    const uint16_t tracks = static_cast<uint16_t>(header[sectormap::kHeaderTrackCount] |
                                                  header[sectormap::kHeaderTrackCount + 1] << 8);
    const uint16_t sectors = static_cast<uint16_t>(header[sectormap::kHeaderSectorCount] |
                                                   header[sectormap::kHeaderSectorCount + 1] << 8);
    if (tracks > sectormap::kMaxTracks || sectors > sectormap::kMaxSectors) {
        teletypeText("DISKETTE: the sector map has too many tracks or sectors\r\n");
        return false;
    }
    const uint16_t trackBytes = static_cast<uint16_t>(tracks * sectormap::kTrackBytes);
    const uint16_t sectorBytes = static_cast<uint16_t>(sectors * sectormap::kSectorBytes);
    char* const tables = _end;
    const uint32_t tablesEnd = uint32_t{offsetOf(tables)} + trackBytes + sectorBytes;
    if (tablesEnd + kStackRoom > offsetOf(_stack_top)) {
        teletypeText("DISKETTE: the sector map's tables do not fit\r\n");
        return false;
    }
    if (!readFile(mapHandle, tables, trackBytes) ||
        !readFile(mapHandle, tables + trackBytes, sectorBytes)) {
        teletypeText("DISKETTE: the sector map is cut short\r\n");
        return false;
    }
    const auto* trackTable = reinterpret_cast<const sectormap::TrackEntry*>(tables);
    for (uint16_t t = 0; t < tracks; ++t) {
        if (uint32_t{trackTable[t].firstSector} + trackTable[t].sectorCount > sectors) {
            teletypeText("DISKETTE: a track of the sector map names sectors it does not have\r\n");
            return false;
        }
    }
    mapIndex = {trackTable, tracks,
                reinterpret_cast<const sectormap::SectorEntry*>(tables + trackBytes)};
    paragraphs = static_cast<uint16_t>((tablesEnd + 15) / 16);
    return true;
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
        teletypeText("DISKETTE: the drive is a letter from A to P\r\n");
        return;
    }
    uint16_t segment = 0;
    uint16_t offset = 0;
    getVector(kDisketteService, segment, offset);
    if (residentAt(segment, offset)) {
        teletypeText("DISKETTE: already resident; DISKETTE /U first\r\n");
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
        teletypeText("DISKETTE: cannot create the log\r\n");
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
        teletypeText("DISKETTE: no resident copy is the INT 13h handler\r\n");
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
        teletypeText("usage: DISKETTE drive map-file log-file | DISKETTE /U\r\n");
    }
}
