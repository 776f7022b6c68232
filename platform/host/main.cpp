// ksconv on Linux: the converter on an emulated PC whose diskette drives hold
// disk images and whose DOS drives are host directories.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "conversion/driver.h"
#include "platform/host/command_line.h"
#include "platform/host/host_pc.h"
#include "platform/host/images/image_file.h"
#include "platform/host/inspect.h"

namespace {

void usageError(const std::string& message) {
    std::fprintf(stderr, "ksconv: %s\n", message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    const std::optional<MachineOptions> options = parseCommandLine(argc, argv, exitCode);
    if (!options) {
        return exitCode;
    }

    if (!options->inspect.empty()) {
        ImageLoadOptions loadOptions;
        loadOptions.ignoreChecksum = options->ignoreChecksum;
        return inspectImage(options->inspect, options->json, options->stepping, std::cout,
                            std::cerr, loadOptions);
    }

    // Every image is checked before anything appears on the screen.
    HostPc::Setup setup;
    for (const auto& [letter, path] : options->drives) {
        auto image = std::make_unique<LoadedImage>();
        std::string message;
        ImageLoadOptions loadOptions;
        loadOptions.ignoreChecksum = options->ignoreChecksum;
        if (loadImage(path, *image, message, options->stepping, loadOptions) !=
            LoadStatus::Loaded) {
            usageError(message);
            return 2;
        }
        setup.drives[static_cast<std::size_t>(letter - 'A')] = std::move(image);
    }
    setup.directories = options->dirs;
    setup.trace = options->trace;
    if (!options->report.empty()) {
        setup.reportFd = ::open(options->report.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (setup.reportFd < 0) {
            usageError("--report: cannot write " + options->report);
            return 2;
        }
    }

    static HostConsole console(options->keys);
    static HostPc pc(console, std::move(setup));
    static RunState run;
    startRun(run, pc);
    runConversion(run);
}
