// ksconv on Linux: the converter on an emulated PC whose diskette drives hold
// disk images and whose DOS drives are host directories.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "conversion/driver.h"
#include "outcome/exit_status.h"
#include "outcome/not_run.h"
#include "platform/host/clean_up.h"
#include "platform/host/command_line.h"
#include "platform/host/host_pc.h"
#include "platform/host/inspect.h"
#include "platform/host/machine_setup.h"

namespace {

void say(const std::string& message) {
    const std::string line = "ksconv: " + message + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Whatever goes wrong inside the program ends it here: one line, the terminal
// restored, temporary files removed.
[[noreturn]] void internalError(const std::string& what) {
    cleanup::runAll();
    say("internal error: " + what + "; the run was abandoned");
    std::_Exit(kInternalError);
}

[[noreturn]] void onTerminate() {
    std::string what = "an unexpected failure";
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
    }
    internalError(what);
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(onTerminate);
    cleanup::installSignalHandlers();
    try {
        int exitCode = 0;
        const std::optional<MachineOptions> options = parseCommandLine(argc, argv, exitCode);
        if (!options) {
            return exitCode;
        }
        if (!options->inspect.empty()) {
            ImageLoadOptions loadOptions;
            loadOptions.ignoreChecksum = options->ignoreChecksum;
            // Each image in turn; a refused one does not stop the others.
            // Several images as JSON are one array of their descriptions.
            const bool array = options->json && options->inspect.size() > 1;
            int status = 0;
            std::string separator = array ? "[\n" : "";
            for (const std::string& image : options->inspect) {
                std::ostringstream one;
                const int result = inspectImage(image, options->json, options->stepping, one,
                                                std::cerr, loadOptions, options->device);
                status = status != 0 ? status : result;
                if (!one.str().empty()) {
                    std::cout << separator << one.str();
                    separator = array ? ",\n" : "\n";
                }
            }
            if (array) std::cout << (separator == "[\n" ? "[\n" : "") << "]\n";
            return status;
        }

        // Every file is opened and checked before anything appears on the screen.
        HostPc::Setup setup;
        std::string error;
        if (!openMachine(*options, setup, error)) {
            const RunOutcome outcome = notRun(error);
            say(outcome.summary);
            return outcome.status;
        }
        if (::isatty(STDERR_FILENO) == 1) {
            say(machineDescription(*options, setup));
        } else if (const std::string warnings = machineWarnings(*options, setup);
                   !warnings.empty()) {
            say(warnings);  // a pipe gets no start-up line, but gets these
        }

        static HostConsole console(options->keys);
        static HostPc pc(console, std::move(setup));
        static RunState run;
        startRun(run, pc);
        runConversion(run);
    } catch (const std::exception& error) {
        internalError(error.what());
    } catch (...) {
        internalError("an unexpected failure");
    }
}
