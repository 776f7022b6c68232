// The emulated PC's keyboard and text screen on the host's terminal or streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Keys come first from the type-ahead text, taken in order as they stand,
// then from `inputFd`. From a terminal, the keyboard is read in raw mode and
// mapped as a PC keyboard would give the keys: a lone Esc is 27, an escape
// sequence (arrows, function keys, Home, ...) and Alt+key (Esc and a byte at
// once) are one extended key with code 0, Backspace (127) is 8 and Enter (13,
// or 10) is 13. From a pipe or a file each
// byte is one key exactly as it stands.
//
// Screen output is buffered and written to `outputFd`, flushed before a key is
// awaited, by flush() and at exit. On a terminal every code the PC shows as a
// glyph appears as its code page 437 glyph in UTF-8; bell, backspace, line
// feed and carriage return pass unchanged. Elsewhere the bytes pass exactly.
//
// The terminal's settings are restored by the destructor, restoreTerminal(),
// at exit and by the program's clean-ups on signals (platform/host/clean_up.h).
// A write to a closed pipe ends the program as SIGPIPE does. One console at a
// time.
class HostConsole {
  public:
    explicit HostConsole(std::string typeAhead, int inputFd = 0, int outputFd = 1);
    ~HostConsole();
    HostConsole(const HostConsole&) = delete;
    HostConsole& operator=(const HostConsole&) = delete;

    // The next key's character code; std::nullopt at the end of input.
    std::optional<uint8_t> nextKey();

    // Shows one character as the teletype does.
    void put(uint8_t character);

    void flush();

    // On a terminal, ends the line the cursor stands in, so that what follows
    // the run starts at column 0. Elsewhere nothing: the output stays exactly
    // the PC's.
    void endLine();

    // Puts the terminal's settings back as they were found. Idempotent.
    void restoreTerminal();

  private:
    // The next input byte, waiting at most `timeoutMs` (forever when negative);
    // std::nullopt at the end of input or when the time ran out.
    std::optional<uint8_t> readByte(int timeoutMs);
    // The key after an Esc byte from the terminal.
    uint8_t keyAfterEscape();

    std::string typeAhead_;
    std::size_t typeAheadPosition_ = 0;
    int inputFd_;
    int outputFd_;
    bool inputIsTerminal_;
    bool outputIsTerminal_;
    bool rawMode_ = false;
    std::string inputBuffer_;
    std::size_t inputPosition_ = 0;
    std::string outputBuffer_;
    bool outputFailed_ = false;
    unsigned column_ = 0;  // where the teletype's cursor stands
};
