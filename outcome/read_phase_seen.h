// The read phase as the record of a run shows it: the boot track, how many
// blocks were staged before one failed, and which came from the next sector,
// found at the core's own addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulated_pc/call_record.h"
#include "run/pc_services.h"

struct ReadPhaseSeen {
    bool started = false;
    uint8_t drive = 0;
    bool bootRead = false;
    unsigned staged = 0;  // blocks read before the first that failed
    bool failed = false;  // a block failed all its attempts
    bool complete = false;
    std::vector<BlockNumber> fromNextSector;  // staged blocks a deleted mark moved up
};

ReadPhaseSeen readPhaseSeen(const CallRecord& record);

// The last read of `block` from `drive`, or nullptr when it was never read.
const CallRecord::Attempt* lastReadOf(const CallRecord& record, uint8_t drive, BlockNumber block);

// Where `block` lies, "cylinder 3, head 0, sector 101", and why its last read failed.
std::string whereBlock(const CallRecord& record, uint8_t drive, BlockNumber block);
