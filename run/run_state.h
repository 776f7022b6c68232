// The state of one run: everything the run keeps lives here, for the whole run.
#pragma once

#include "run/pc_services.h"

// Number of 1024-byte blocks the writer takes from the staging area.
typedef uint16_t WriteCount;

struct RunState {
    PcServices* pc;

    // Conversion dialogue.
    DriveIndex sourceDrive;
    char driveEcho[21];        // "Drive selected = a\r\n"
    char catalogueEcho[30];    // "Scenery Disk selected = a\r\n\r\n"
    char sceneryFileName[14];  // "x:scenery." and a zero-padded extension field
    WriteCount writeCount;

    // Diskette parameter vector as found at start-up.
    FarAddress savedDisketteVector;

    // Read phase.
    BlockNumber currentBlock;
    uint8_t attemptsLeft;
};
