// The JSON report of a run: every image, every diskette request, the read
// phase, the catalogue entry and the file, with the run's outcome; the same
// for the Linux program and the page.
#pragma once

#include <string>

#include "emulated_pc/call_record.h"
#include "outcome/exit_status.h"

// The report of the run that `record` holds and that ended with `outcome`,
// ending with a line break.
std::string runReport(const CallRecord& record, const RunOutcome& outcome,
                      const std::string& timeUtc);

// The time now in UTC, as ISO 8601 gives it, for the report.
std::string utcNow();
