// The run report's file: checked before the run, written at its end through a
// temporary file and a rename, so that it replaces only an earlier report.
#pragma once

#include <optional>
#include <string>

#include "emulated_pc/dos_drives.h"

struct ReportTarget {
    std::string path;
    FileIdentity directory;                // the folder the report goes into
    std::string name;                      // its name there
    std::optional<FileIdentity> existing;  // an earlier report at `path`
};

// Checks that a report can go to `path`: its folder exists and can be written
// in, and at `path` stands nothing or an earlier ksconv report (a JSON object
// whose "program" is "ksconv"). Anything else there is refused: false, with
// `error` saying why.
bool checkReportTarget(const std::string& path, ReportTarget& target, std::string& error);

// Writes `text` into a temporary file beside `target.path`, flushes it to the
// disk and renames it over `target.path`. False with `error` on any failure,
// with the temporary file removed and whatever stood at the path left as it was.
bool writeReport(const ReportTarget& target, const std::string& text, std::string& error);
