// ksconv in a web page: the converter on an emulated PC whose diskette drives
// hold the images the page was given. The page calls these functions.
#include <emscripten.h>

#include <string>

#include "conversion/driver.h"
#include "emulated_pc/cp437.h"
#include "image/flux/kryoflux_stream.h"
#include "image/image_file.h"
#include "outcome/not_run.h"
#include "platform/web/web_pc.h"

namespace {

WebPc& machine() {
    static WebPc pc;
    return pc;
}

}  // namespace

extern "C" {

// Puts the image `name` from the in-memory folder `folder` in diskette drive
// `drive` (0 for A). Gives an empty text, or the message that refuses it.
EMSCRIPTEN_KEEPALIVE const char* ksconv_mount(int drive, const char* folder, const char* name) {
    static std::string message;
    message.clear();
    if (drive < 0 || !machine().mount(static_cast<DriveIndex>(drive), folder, name, message)) {
        if (message.empty()) message = std::string(name) + ": no such diskette drive";
    }
    return message.c_str();
}

// Puts the disk in drive `choice` (A, B, 0 to 3) on the flux reader the page
// opened in diskette drive `drive`. Gives an empty text, or why it cannot.
EMSCRIPTEN_KEEPALIVE const char* ksconv_mount_device(int drive, const char* choice) {
    static std::string message;
    message.clear();
    if (drive < 0 || !machine().mountDevice(static_cast<DriveIndex>(drive), choice, message)) {
        if (message.empty()) message = "greaseweazle: no such diskette drive";
    }
    return message.c_str();
}

// The outcome when no diskette drive holds an image the PC reads, as the
// command line gives it: "STATUS SUMMARY", `why` saying what was refused.
EMSCRIPTEN_KEEPALIVE const char* ksconv_not_run(const char* why) {
    static std::string text;
    const RunOutcome outcome = notRun(why);
    text = std::to_string(outcome.status) + " " + outcome.summary;
    return text.c_str();
}

// The run: three prompts, the read phase and the writer. It waits for keys
// and never comes back; the page starts a new run on a fresh machine.
EMSCRIPTEN_KEEPALIVE void ksconv_run() {
    static RunState run;
    startRun(run, machine());
    runConversion(run);
}

// The Unicode code point of the glyph the PC shows for `code`.
EMSCRIPTEN_KEEPALIVE int ksconv_glyph(int code) {
    return cp437CodePoint(static_cast<uint8_t>(code));
}

// The image formats the drives read, each with how its files are named.
EMSCRIPTEN_KEEPALIVE const char* ksconv_formats() {
    static const std::string names = knownFormatFiles();
    return names.c_str();
}

// The largest file any drive reads: the page reads no more of a file.
EMSCRIPTEN_KEEPALIVE double ksconv_largest_image() {
    return static_cast<double>(largestImageBytes());
}

// The KryoFlux set a file `name` belongs to, named like "trackNN.H.raw" for
// track00.0.raw; an empty text when it is no stream file. The page puts the
// files of one set in one drive.
EMSCRIPTEN_KEEPALIVE const char* ksconv_stream_set(const char* name) {
    static std::string set;
    unsigned track = 0, head = 0;
    std::string prefix;
    set = parseStreamFileName(name, track, head, prefix) ? prefix + "NN.H.raw" : "";
    return set.c_str();
}
}
