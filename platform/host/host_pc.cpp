// The emulated PC the converter runs on under Linux: the terminal's keyboard
// and screen, and a run that ends with the report, the summary line and the
// exit status.
#include "platform/host/host_pc.h"

#include <unistd.h>

#include <cstdlib>

#include "outcome/run_outcome.h"
#include "outcome/run_report.h"
#include "outcome/screen_texts.h"
#include "platform/host/clean_up.h"

namespace {

EmulatedPc::Options optionsFor(HostPc::Setup& setup) {
    EmulatedPc::Options options;
    options.directories = std::move(setup.directories);
    options.temporaryFiles = cleanup::temporarySceneryFile;
    options.traceFd = setup.trace ? STDERR_FILENO : -1;
    options.digests = setup.report.has_value();
    options.knownTextAtEnd = converterTextAtEnd;
    return options;
}

}  // namespace

HostPc::HostPc(HostConsole& console, Setup setup)
    : EmulatedPc(optionsFor(setup)),
      console_(console),
      report_(std::move(setup.report)),
      devices_(std::move(setup.devices)) {
    for (std::size_t i = 0; i < setup.drives.size(); ++i) {
        if (setup.drives[i] != nullptr) {
            mount(static_cast<DriveIndex>(i), std::move(setup.drives[i]));
        }
    }
    if (report_) {
        dosDrives().protectEntry("the run report", report_->directory, report_->name);
        if (report_->existing) {
            dosDrives().protect("the run report", *report_->existing);
        }
    }
}

std::optional<uint8_t> HostPc::nextKey() {
    console_.flush();
    return console_.nextKey();
}

void HostPc::show(uint8_t character) {
    console_.put(character);
}

void HostPc::terminate() {
    RunOutcome outcome = outcomeOf(endRun());
    traceExit(outcome.status);
    // The drive stops however the run ended; the flux read is kept unless
    // the run was left at a prompt (Esc, or no more keys).
    std::string flux;
    if (!devices_->finish(outcome.status == kEndedAtPrompt ? "the run ended at a prompt" : "",
                          flux)) {
        outcome.status = kReportNotWritten;
    }
    if (!flux.empty()) {
        outcome.summary += "; " + flux;
    }
    console_.flush();
    console_.endLine();
    console_.restoreTerminal();
    if (report_) {
        std::string why;
        if (!writeReport(*report_, runReport(record(), outcome, utcNow()), why)) {
            outcome.status = kReportNotWritten;
            outcome.summary += "; the report " + report_->path + " could not be written: " + why;
        }
    }
    const std::string line = "ksconv: " + outcome.summary + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::exit(outcome.status);
}
