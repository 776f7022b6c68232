// The emulated PC the converter runs on in a web page.
#include "platform/web/web_pc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "emulated_pc/cp437.h"
#include "outcome/exit_status.h"
#include "outcome/prompt_keys.h"
#include "outcome/run_outcome.h"
#include "outcome/run_report.h"
#include "outcome/screen_texts.h"
#include "platform/web/page_bridge.h"

namespace {

constexpr char kFirstDosDrive = 'A';
constexpr char kLastDosDrive = 'L';
constexpr DriveIndex kDisketteDrives = 16;

// DOS drive L is the folder /dos/L.
EmulatedPc::Options pageOptions() {
    // Emscripten starts with a umask of 0777, which leaves every new file
    // unreadable to the page; a Linux system's usual mask instead.
    ::umask(022);
    ::mkdir("/dos", 0777);
    EmulatedPc::Options options;
    options.knownTextAtEnd = converterTextAtEnd;
    for (char letter = kFirstDosDrive; letter <= kLastDosDrive; ++letter) {
        options.directories[letter] = std::string("/dos/") + letter;
        ::mkdir(options.directories[letter].c_str(), 0777);
    }
    return options;
}

}  // namespace

WebPc::WebPc() : EmulatedPc(pageOptions()) {}

bool WebPc::mount(DriveIndex drive, const std::string& folder, const std::string& name,
                  std::string& message) {
    if (drive >= kDisketteDrives) {
        message = name + ": no diskette drive beyond P";
        return false;
    }
    EmulatedPc::mount(drive, nullptr);
    // The image is opened by its bare name, so that every message names it as
    // the page does; the drive takes it while its folder is current.
    auto image = std::make_unique<MountedDisk>();
    const bool moved = ::chdir(folder.c_str()) == 0;
    const LoadStatus status = moved ? loadImage(name, *image, message) : LoadStatus::Unreadable;
    if (status == LoadStatus::Loaded) {
        EmulatedPc::mount(drive, std::move(image));
    }
    (void)!::chdir("/");
    if (!moved) {
        message = name + ": cannot read the image: no such folder";
    }
    return status == LoadStatus::Loaded;
}

bool WebPc::mountDevice(DriveIndex drive, const std::string& driveChoice, std::string& message) {
    DeviceReadOptions options;
    if (drive >= kDisketteDrives || device_ != nullptr) {
        message = "greaseweazle: one flux reader, in a diskette drive up to P";
        return false;
    }
    if (!parseDriveChoice(driveChoice, options.drive)) {
        message = "greaseweazle: drive " + driveChoice + ": not a drive (A, B, or 0 to 3)";
        return false;
    }
    EmulatedPc::mount(drive, nullptr);
    device_ = std::make_unique<WebDevice>(options);
    auto image = std::make_unique<MountedDisk>();
    if (!device_->open(*image, message)) {
        // Nothing was selected or started: there is nothing to stop.
        device_.reset();
        return false;
    }
    EmulatedPc::mount(drive, std::move(image));
    return true;
}

std::optional<uint8_t> WebPc::nextKey() {
    page::showScreen(screen_.text(), screen_.cursorRow(), screen_.cursorColumn());
    std::string keyNames;
    for (const std::string& name : promptKeyNames(lastPrompt(record()))) {
        keyNames += name + "\n";
    }
    page::keyWanted(printedSinceKey_, keyNames);
    printedSinceKey_.clear();
    return page::nextKey();
}

void WebPc::show(uint8_t character) {
    screen_.put(character);
    if (character == '\n') {
        printedSinceKey_ += '\n';
    } else if (teletypeShowsGlyph(character)) {
        appendCp437Utf8(character, printedSinceKey_);
    }
}

void WebPc::fileCompleted(const DosDrives::Completed& file) {
    page::fileWritten(file.dosName, file.hostPath);
}

void WebPc::terminate() {
    const RunOutcome outcome = outcomeOf(endRun());
    traceExit(outcome.status);
    // The drive stops however the run ended; the flux read is kept unless
    // the run was left at a prompt, as on the command line.
    if (device_ != nullptr) {
        const std::vector<uint8_t> scp = device_->finish(outcome.status != kEndedAtPrompt);
        if (!scp.empty()) {
            page::fluxCaptured(scp);
        }
    }
    page::showScreen(screen_.text(), screen_.cursorRow(), screen_.cursorColumn());
    // The screen and any download link appear first; the report follows.
    page::yieldToPage();
    page::runEnded(runReport(record(), outcome, utcNow()));
    page::haltForever();
}
