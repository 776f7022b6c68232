// The outcome of a run from the record of its calls: the exit status and the
// one summary line, for the Linux program and the page alike.
#pragma once

#include "emulated_pc/call_record.h"
#include "outcome/exit_status.h"

RunOutcome outcomeOf(const CallRecord& record);
