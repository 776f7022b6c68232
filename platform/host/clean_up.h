// The one owner of the signals that end or stop ksconv, and of the ordered
// list of clean-ups that every way out runs first: a flux reader's drive
// stopped, the terminal's settings, then the temporary scenery files, then
// the temporary report and flux file.
//
// Signals that end the process by default (HUP, INT, QUIT, TERM, PIPE, ALRM,
// USR1, USR2) run the clean-ups and then take their default action, so the
// shell sees the usual status for the signal. A signal ignored when the
// program started stays ignored. Stop signals (TSTP, TTIN, TTOU) restore the
// terminal before the process stops; CONT puts raw mode back when the process
// is in the foreground again.
#pragma once

#include <termios.h>

#include <string>

namespace cleanup {

enum class Temporary { SceneryFile, Report, FluxFile };

// Takes over the signals above; safe to call more than once.
void installSignalHandlers();

// Raw mode is in force on `fd`: `saved` are the settings found, `raw` the
// ones in force. From now on every way out restores `saved`.
void terminalInRawMode(int fd, const termios& saved, const termios& raw);
// Restores the settings found and forgets the terminal. Idempotent.
void restoreTerminal();

// A temporary file every way out removes until forgetTemporary is called.
void addTemporary(Temporary kind, const std::string& path);
void forgetTemporary(const std::string& path);

// Drives spinning on flux readers: every way out first calls `stop` with the
// record of them the machine that opened them keeps; `stop` must be
// async-signal-safe. `stop` null when no drive is open.
void devicesInUse(void (*stop)(void* record), void* record);

// Told by the DOS drives of each temporary scenery file: one that exists is
// removed on every way out, one gone or put in place is forgotten.
void temporarySceneryFile(const std::string& path, bool exists);

// Runs every clean-up, in order: the terminal, then the temporary files.
// Async-signal-safe. Each clean-up runs once.
void runAll();

// Runs the clean-ups and ends the process as `signalNumber` would by default.
[[noreturn]] void endBySignal(int signalNumber);

}  // namespace cleanup
