// Raw terminal mode with restoration at exit and on termination signals.
#include "platform/host/console/terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Read by the signal handler: set before rawFd is published.
struct termios savedSettings;
volatile sig_atomic_t rawFd = -1;
struct sigaction previousActions[kSignalCount];
bool handlerInstalled[kSignalCount];
bool exitHookRegistered = false;
std::function<void()> exitFlush;

// Async-signal-safe: tcsetattr, then the signal again with its default action
// (the handler is installed with SA_RESETHAND).
void restoreOnSignal(int signalNumber) {
    const int fd = rawFd;
    if (fd >= 0) tcsetattr(fd, TCSANOW, &savedSettings);
    raise(signalNumber);
}

void restoreAtExit() {
    if (exitFlush) {
        std::function<void()> flush = std::move(exitFlush);
        exitFlush = nullptr;
        flush();
    }
    leaveRawMode();
}

}  // namespace

bool enterRawMode(int fd) {
    if (rawFd >= 0 || !isatty(fd)) return false;
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) return false;
    savedSettings = settings;
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;

    if (!exitHookRegistered) {
        std::atexit(restoreAtExit);
        exitHookRegistered = true;
    }
    rawFd = fd;
    // A signal that was ignored when the program started (nohup) stays ignored.
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = restoreOnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        handlerInstalled[i] = false;
        if (sigaction(kSignals[i], nullptr, &previousActions[i]) == 0 &&
            previousActions[i].sa_handler == SIG_DFL) {
            handlerInstalled[i] = sigaction(kSignals[i], &action, nullptr) == 0;
        }
    }
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        leaveRawMode();
        return false;
    }
    return true;
}

void leaveRawMode() {
    const int fd = rawFd;
    if (fd < 0) return;
    tcsetattr(fd, TCSANOW, &savedSettings);
    rawFd = -1;
    // A handler installed over this one since (which may chain to it) stays.
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current;
        if (handlerInstalled[i] && sigaction(kSignals[i], nullptr, &current) == 0 &&
            current.sa_handler == restoreOnSignal) {
            sigaction(kSignals[i], &previousActions[i], nullptr);
        }
        handlerInstalled[i] = false;
    }
}

void setExitFlush(std::function<void()> flush) {
    exitFlush = std::move(flush);
    if (!exitHookRegistered) {
        std::atexit(restoreAtExit);
        exitHookRegistered = true;
    }
}
