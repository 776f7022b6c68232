// The read phase: boot track, then blocks 0 to 254 into the staging area,
// with retries and drive resets, ending with one outcome report.
#include "disk/read_phase.h"

#include "disk/layout.h"
#include "run/print_text.h"
#include "run/texts.h"

namespace {

constexpr uint8_t kBootTrackAttempts = 5;
constexpr uint8_t kBlockAttempts = 3;

void resetDrive(RunState& run, DriveIndex drive) {
    run.pc->resetDiskette(drive);
}

void reportGoodDiskOperation(RunState& run) {
    restoreDisketteVector(run);
    printText(run, GoodDiskOperationMessage);
}

void readBootTrack(RunState& run) {
    installStandardTable(run);
    run.attemptsLeft = kBootTrackAttempts;
    for (;;) {
        if (!run.pc->readSectors(run.sourceDrive, kBootTrackStart.cylinder, kBootTrackStart.head,
                                 kBootTrackStart.sectorId, kBootTrackSectors, run.pc->ioBuffer())) {
            return;
        }
        if (--run.attemptsLeft == 0) {
            reportDiskError(run);
            return;
        }
        resetDrive(run, run.sourceDrive);
    }
}

// Reads block `block` into the start of the I/O buffer; true when it failed
// all its attempts.
bool readBlock(RunState& run, BlockNumber block) {
    run.attemptsLeft = kBlockAttempts;
    for (;;) {
        installSceneryTable(run);
        const BlockAddress address = locateBlock(block);
        if (!run.pc->readSectors(run.sourceDrive, address.cylinder, address.head, address.sectorId,
                                 1, run.pc->ioBuffer())) {
            return false;
        }
        if (--run.attemptsLeft == 0) {
            return true;
        }
        resetDrive(run, run.sourceDrive);
    }
}

// Reads block `block` and copies it into its slot; true when it failed all
// its attempts, and the slot is then untouched.
bool stageBlock(RunState& run, BlockNumber block) {
    if (readBlock(run, block)) {
        return true;
    }
    run.pc->storeSlot(block, run.pc->ioBuffer());
    return false;
}

}  // namespace

void reportDiskError(RunState& run) {
    restoreDisketteVector(run);
    printText(run, DiskErrorMessage);
}

void readSourceDisk(RunState& run) {
    readBootTrack(run);
    for (run.currentBlock = 0; run.currentBlock < kBlocksRead; ++run.currentBlock) {
        if (stageBlock(run, run.currentBlock)) {
            reportDiskError(run);
            return;
        }
    }
    reportGoodDiskOperation(run);
}
