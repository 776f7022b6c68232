// The outcome when nothing can run: no diskette drive holds an image the PC
// reads, so no dialogue starts and no file is written.
#pragma once

#include <string>

#include "outcome/exit_status.h"

// The outcome of a run refused before it started, for the reason `why`.
inline RunOutcome notRun(const std::string& why) {
    return {kUsageError, why};
}
