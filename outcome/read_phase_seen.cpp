// The read phase as the record of a run shows it, at the addresses the
// core's layout gives.
#include "outcome/read_phase_seen.h"

#include "disk/layout.h"

namespace {

// Rebuilds the course of the read phase from the recorded diskette requests. A block number
// becomes an address through locateBlock, and the last attempt at that address decides whether the
// block was read. The walk over the blocks takes its drive from the first request on record and
// stops at the first block without a good read.
CallRecord::Address addressOf(uint8_t drive, BlockNumber block) {
    const BlockAddress a = locateBlock(block);
    return {drive, a.cylinder, a.head, a.sectorId};
}

}  // namespace

const CallRecord::Attempt* lastReadOf(const CallRecord& record, uint8_t drive, BlockNumber block) {
    const auto* attempts = record.attemptsAt(addressOf(drive, block));
    // Only the last attempt counts: a block that failed twice and then succeeded is a block read.
    return attempts == nullptr ? nullptr : &attempts->back();
}

ReadPhaseSeen readPhaseSeen(const CallRecord& record) {
    ReadPhaseSeen phase;
    if (record.order.empty()) {
        return phase;
    }
    phase.started = true;
    phase.drive = std::get<0>(record.order.front());
    const auto* boot = record.attemptsAt(
        {phase.drive, kBootTrackStart.cylinder, kBootTrackStart.head, kBootTrackStart.sectorId});
    phase.bootRead = boot != nullptr && !boot->back().failed;
    for (BlockNumber block = 0; block < kBlocksRead; ++block) {
        const CallRecord::Attempt* last = lastReadOf(record, phase.drive, block);
        // With blocks 0 to 4 read and block 5 not, the walk stops here with staged at 5, so the
        // count is also the number of the block that stopped it. A block never requested sets
        // neither failed nor complete.
        if (last == nullptr || last->failed) {
            phase.failed = last != nullptr;
            return phase;
        }
        if (!last->skippedDeleted.empty()) {
            phase.fromNextSector.push_back(block);
        }
        ++phase.staged;
    }
    phase.complete = true;
    return phase;
}

std::string whereBlock(const CallRecord& record, uint8_t drive, BlockNumber block) {
    const BlockAddress a = locateBlock(block);
    std::string text = "cylinder " + std::to_string(a.cylinder) + ", head " +
                       std::to_string(a.head) + ", sector " + std::to_string(a.sectorId);
    if (const CallRecord::Attempt* last = lastReadOf(record, drive, block)) {
        text += ": " + last->reason;
    }
    return text;
}
