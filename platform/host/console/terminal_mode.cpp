// Raw terminal mode; its restoration belongs to the program's clean-ups.
#include "platform/host/console/terminal_mode.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/host/clean_up.h"

namespace {

// Ties raw mode on one terminal to its undoing. enterRawMode hands the found settings to the
// clean-ups, leaveRawMode has them put back, and a single exit hook flushes the output before it
// calls leaveRawMode. rawInForce admits one raw terminal at a time and turns a repeated restore
// into a no-op.
bool rawInForce = false;
bool exitHookRegistered = false;
std::function<void()> exitFlush;

void restoreAtExit() {
    if (exitFlush) {
        std::function<void()> flush = std::move(exitFlush);
        exitFlush = nullptr;
        flush();
    }
    leaveRawMode();
}

void registerExitHook() {
    if (!exitHookRegistered) {
        std::atexit(restoreAtExit);
        exitHookRegistered = true;
    }
}

}  // namespace

bool enterRawMode(int fd) {
    if (rawInForce || !isatty(fd)) return false;
    termios saved;
    if (tcgetattr(fd, &saved) != 0) return false;
    termios raw = saved;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    registerExitHook();
    // Comes before tcsetattr, so a signal arriving right after the change already finds the
    // settings to restore.
    cleanup::terminalInRawMode(fd, saved, raw);
    rawInForce = true;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        leaveRawMode();
        return false;
    }
    return true;
}

void leaveRawMode() {
    if (!rawInForce) return;
    cleanup::restoreTerminal();
    rawInForce = false;
}

void setExitFlush(std::function<void()> flush) {
    exitFlush = std::move(flush);
    registerExitHook();
}
