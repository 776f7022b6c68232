// Signals and clean-ups of the host program. Everything a handler reads lives
// in fixed arrays and flags, and the handlers make async-signal-safe calls only.
#include "platform/host/clean_up.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace cleanup {
namespace {

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                  SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

struct TerminalState {
    termios saved;
    termios raw;
};
TerminalState terminal;
volatile sig_atomic_t terminalFd = -1;  // set after `terminal` is filled

constexpr std::size_t kSlots = 8;
constexpr std::size_t kPathBytes = 4096;
struct Slot {
    char path[kPathBytes];
    Temporary kind;
    volatile sig_atomic_t used;
};
Slot slots[kSlots];

bool installed = false;
// The machine's record of its open devices, and how to stop them.
void (*volatile stopDevices)(void*) = nullptr;
void* volatile deviceRecord = nullptr;

void restoreSettings() {
    const int fd = terminalFd;
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &terminal.saved);
    }
}

void removeTemporaries(Temporary kind) {
    for (Slot& slot : slots) {
        if (slot.used != 0 && slot.kind == kind) {
            unlink(slot.path);
            slot.used = 0;
        }
    }
}

bool inForeground(int fd) {
    return tcgetpgrp(fd) == getpgrp();
}

void onEndingSignal(int signalNumber) {
    endBySignal(signalNumber);
}

void onStopSignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = terminalFd;
    if (fd >= 0 && inForeground(fd)) {
        tcsetattr(fd, TCSANOW, &terminal.saved);
    }
    // Stop now with the default action; the process goes on from here on CONT.
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    sigprocmask(SIG_BLOCK, &only, nullptr);  // the handler's own mask, until it returns
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigfillset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    if (terminalFd >= 0 && inForeground(terminalFd)) {
        tcsetattr(terminalFd, TCSANOW, &terminal.raw);
    }
    errno = savedErrno;
}

void onContinue(int) {
    const int savedErrno = errno;
    const int fd = terminalFd;
    if (fd >= 0 && inForeground(fd)) {
        tcsetattr(fd, TCSANOW, &terminal.raw);
    }
    errno = savedErrno;
}

void install(int signalNumber, void (*handler)(int)) {
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
        return;  // nohup and the like: the signal stays ignored
    }
    struct sigaction action {};
    action.sa_handler = handler;
    // Nothing else interrupts a clean-up; tcsetattr works in the background.
    sigfillset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void installSignalHandlers() {
    if (installed) {
        return;
    }
    installed = true;
    for (int s : kEndingSignals) {
        install(s, onEndingSignal);
    }
    for (int s : kStopSignals) {
        install(s, onStopSignal);
    }
    install(SIGCONT, onContinue);
}

void terminalInRawMode(int fd, const termios& saved, const termios& raw) {
    installSignalHandlers();
    terminal.saved = saved;
    terminal.raw = raw;
    terminalFd = fd;
}

void restoreTerminal() {
    restoreSettings();
    terminalFd = -1;
}

void addTemporary(Temporary kind, const std::string& path) {
    installSignalHandlers();
    for (Slot& slot : slots) {
        if (slot.used == 0 && path.size() < kPathBytes) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.kind = kind;
            slot.used = 1;
            return;
        }
    }
}

void forgetTemporary(const std::string& path) {
    for (Slot& slot : slots) {
        if (slot.used != 0 && path == slot.path) {
            slot.used = 0;
        }
    }
}

void devicesInUse(void (*stop)(void* record), void* record) {
    installSignalHandlers();
    stopDevices = nullptr;
    deviceRecord = record;
    stopDevices = stop;
}

void temporarySceneryFile(const std::string& path, bool exists) {
    if (exists) {
        addTemporary(Temporary::SceneryFile, path);
    } else {
        forgetTemporary(path);
    }
}

void runAll() {
    if (void (*stop)(void*) = stopDevices) {
        stopDevices = nullptr;
        stop(deviceRecord);
    }
    restoreSettings();
    terminalFd = -1;
    removeTemporaries(Temporary::SceneryFile);
    removeTemporaries(Temporary::Report);
    removeTemporaries(Temporary::FluxFile);
}

void endBySignal(int signalNumber) {
    runAll();
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    // A signal whose default action does not end the process (or one that is
    // blocked beyond reach) still ends the run, with the shell's status for it.
    _exit(128 + signalNumber);
}

}  // namespace cleanup
