// The page side of the emulated PC, in the page's own script (page.js).
#include "platform/web/page_bridge.h"

#include <emscripten.h>

namespace {

// clang-format off
EM_ASYNC_JS(int, awaitKey, (), {
    return await Module.ksconvNextKey();
});

// UTF8ToString makes a JavaScript string of the text during the call, so the caller's buffer need
// not outlive it; the text ends at its first NUL.
EM_JS(void, screenToPage, (const char* text, int row, int column), {
    Module.ksconvShowScreen(UTF8ToString(text), row, column);
});

EM_JS(void, keyWantedToPage, (const char* printed, const char* keyNames), {
    Module.ksconvKeyWanted(UTF8ToString(printed), UTF8ToString(keyNames));
});

EM_JS(void, fileToPage, (const char* dosName, const char* path), {
    Module.ksconvFileWritten(UTF8ToString(dosName), UTF8ToString(path));
});

EM_JS(void, endToPage, (const char* report), {
    Module.ksconvRunEnded(UTF8ToString(report));
});

EM_JS(void, captureToPage, (unsigned cylinder, unsigned head, unsigned revolutions,
                            unsigned attempt), {
    Module.ksconvCapture({cylinder, head, revolutions, attempt});
});

// The same hook as for a start, given null instead of the four numbers: that is how the page tells
// the two apart.
EM_JS(void, captureEndToPage, (), {
    Module.ksconvCapture(null);
});

// Answers without suspending the C++ stack, so WebDevice's Cancellable can ask before each track
// until a cancel is seen.
EM_JS(int, cancelledInPage, (), {
    return Module.ksconvReadCancelled() ? 1 : 0;
});

// A view of the module's memory, valid only during the call: the page
// makes its blob of it at once, which copies it.
EM_JS(void, fluxToPage, (const uint8_t* bytes, int count), {
    Module.ksconvFluxCaptured(HEAPU8.subarray(bytes, bytes + count));
});

// A timer of 0 ms resumes in a later task; a promise already resolved would resume before the
// event loop took up other waiting tasks.
EM_ASYNC_JS(void, awaitNextTask, (), {
    await new Promise((resolve) => setTimeout(resolve, 0));
});

EM_ASYNC_JS(void, awaitNothing, (), {
    await new Promise(() => {});
});
// clang-format on

}  // namespace

namespace page {

// Keeps the low eight bits of the page's answer: 27 stays 27, and 283 would become 27 too.
uint8_t nextKey() {
    return static_cast<uint8_t>(awaitKey());
}

void showScreen(const std::string& text, int cursorRow, int cursorColumn) {
    screenToPage(text.c_str(), cursorRow, cursorColumn);
}

void keyWanted(const std::string& printed, const std::string& keyNames) {
    keyWantedToPage(printed.c_str(), keyNames.c_str());
}

void fileWritten(const std::string& dosName, const std::string& path) {
    fileToPage(dosName.c_str(), path.c_str());
}

void yieldToPage() {
    awaitNextTask();
}

void captureStarted(unsigned cylinder, unsigned head, unsigned revolutions, unsigned attempt) {
    captureToPage(cylinder, head, revolutions, attempt);
}

void captureEnded() {
    captureEndToPage();
}

bool readCancelled() {
    return cancelledInPage() != 0;
}

void fluxCaptured(const std::vector<uint8_t>& scp) {
    fluxToPage(scp.data(), static_cast<int>(scp.size()));
}

void runEnded(const std::string& report) {
    endToPage(report.c_str());
}

void haltForever() {
    // The promise never resolves, so the stack stays suspended here; if it did resolve, control
    // would run into undefined behaviour.
    awaitNothing();
    __builtin_unreachable();
}

}  // namespace page
