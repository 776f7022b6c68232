// Raw keyboard mode on a terminal, and its restoration on every way out.
#pragma once

#include <functional>

// Switches the terminal `fd` to raw input: no echo, no line buffering, no
// signal keys (Ctrl+C arrives as code 3), no flow control, no CR/LF
// translation of input. Output processing is left as it was. The settings
// found are restored by leaveRawMode, at exit, and by the clean-ups that
// signals run (platform/host/clean_up.h); a stop restores them until the
// process continues in the foreground. Only one terminal is in raw mode at a
// time. Returns false when `fd` is not a terminal or its settings cannot be
// changed.
bool enterRawMode(int fd);

// Restores the settings saved by enterRawMode. Does nothing when raw mode is
// not in force.
void leaveRawMode();

// A function run once at exit before the terminal is restored (the console
// flushes its screen output there); empty to remove it.
void setExitFlush(std::function<void()> flush);
