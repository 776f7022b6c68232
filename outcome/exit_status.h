// How a run of ksconv ends: its exit status and the one line that says what
// happened, the same for the Linux program and the page.
#pragma once

#include <string>

// Exit statuses of the Linux program; the page's report carries the same.
enum ExitStatus : int {
    kAllBlocksRead = 0,     // the file was written, every block read from the disk
    kSomeBlocksZero = 1,    // the file was written, some blocks are zero bytes
    kUsageError = 2,        // nothing ran
    kNoFileWritten = 3,     // create, a write or the close failed
    kEndedAtPrompt = 4,     // Esc or the end of the keys at a prompt
    kReportNotWritten = 5,  // the run report or the kept flux could not be written at the end
    kInternalError = 6,     // the host program itself failed
};

// The exit status of a run and the one line that says what happened.
struct RunOutcome {
    int status = 0;
    std::string summary;  // without "ksconv: " and without a line break
};
