// Where the scenery disk keeps its blocks, and the diskette parameter tables
// that read it, installed through interrupt vector 1Eh.
#include "disk/layout.h"

// Turns block numbers into disk addresses and switches the BIOS between two sector formats.
// locateBlock is plain arithmetic, while the other functions go through run.pc to read or set the
// diskette vector. saveDisketteVector has to run before either install, since
// restoreDisketteVector writes back whatever was saved.
const DisketteParameterTable StandardParameterTable = {0xCF, 0x02, 0x25, 0x02, 0x09, 0x2A,
                                                       0xFF, 0x50, 0x83, 0x19, 0x04};

const DisketteParameterTable SceneryParameterTable = {0xCF, 0x02, 0x25, 0x03, 0x05, 0x2A,
                                                      0xFF, 0x50, 0x83, 0x13, 0x04};

namespace {

constexpr uint8_t kSectorsPerTrack = 5;
constexpr uint8_t kCylindersPerHead = 40;
constexpr uint8_t kFirstSectorId = 101;

}  // namespace

BlockAddress locateBlock(BlockNumber block) {
    const uint8_t quotient = static_cast<uint8_t>(block / kSectorsPerTrack);
    const uint8_t remainder = static_cast<uint8_t>(block % kSectorsPerTrack);
    const uint8_t track = static_cast<uint8_t>(quotient + 1);  // the boot track comes first
    BlockAddress address;
    // Block 194 gives 194 / 5 = 38, so track 39 on head 0, ID 105. Block 195 gives track 40, which
    // becomes cylinder 0 on head 1.
    if (track < kCylindersPerHead) {
        address.head = 0;
        address.cylinder = track;
    } else {
        address.head = 1;
        address.cylinder = static_cast<uint8_t>(track - kCylindersPerHead);
    }
    address.sectorId = static_cast<uint8_t>(kFirstSectorId + remainder);
    return address;
}

void saveDisketteVector(RunState& run) {
    run.savedDisketteVector = run.pc->getDisketteVector();
}

void installStandardTable(RunState& run) {
    // The vector holds an address, not a copy, so the table needs static storage to stay valid
    // between calls.
    run.pc->setDisketteVector(run.pc->farAddressOf(&StandardParameterTable));
}

void installSceneryTable(RunState& run) {
    run.pc->setDisketteVector(run.pc->farAddressOf(&SceneryParameterTable));
}

void restoreDisketteVector(RunState& run) {
    run.pc->setDisketteVector(run.savedDisketteVector);
}
