// Keyboard decoding, screen translation and terminal handling of the host console.
#include "platform/host/console/host_console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "emulated_pc/cp437.h"
#include "platform/host/clean_up.h"
#include "platform/host/console/terminal_mode.h"

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kExtendedKey = 0;
// How long the bytes of one escape sequence may lag behind its Esc.
constexpr int kSequenceWaitMs = 50;
// Longer sequences are cut off; the rest arrives as ordinary keys.
constexpr int kMaxSequenceLength = 32;

}  // namespace

HostConsole::HostConsole(std::string typeAhead, int inputFd, int outputFd)
    : typeAhead_(std::move(typeAhead)),
      inputFd_(inputFd),
      outputFd_(outputFd),
      inputIsTerminal_(isatty(inputFd) == 1),
      outputIsTerminal_(isatty(outputFd) == 1) {
    if (inputIsTerminal_) rawMode_ = enterRawMode(inputFd_);
    setExitFlush([this] { flush(); });
}

HostConsole::~HostConsole() {
    flush();
    setExitFlush(nullptr);
    restoreTerminal();
}

void HostConsole::restoreTerminal() {
    if (!rawMode_) return;
    leaveRawMode();
    rawMode_ = false;
}

std::optional<uint8_t> HostConsole::nextKey() {
    flush();
    if (typeAheadPosition_ < typeAhead_.size()) {
        return static_cast<uint8_t>(typeAhead_[typeAheadPosition_++]);
    }
    const std::optional<uint8_t> byte = readByte(-1);
    if (!byte || !inputIsTerminal_) return byte;
    switch (*byte) {
        case 127:
            return 8;
        case 10:
            return 13;
        case kEsc:
            return keyAfterEscape();
        default:
            return byte;
    }
}

uint8_t HostConsole::keyAfterEscape() {
    const std::optional<uint8_t> introducer = readByte(kSequenceWaitMs);
    if (!introducer) return kEsc;
    if (*introducer != '[' && *introducer != 'O') {
        // Alt+key: the terminal sends Esc and the key at once; a PC gives one
        // key without a character.
        return kExtendedKey;
    }
    // CSI: parameters and intermediates (0x20-0x3F) up to a final byte
    // (0x40-0x7E); the Linux console's function keys add one '[' first.
    // SS3: optional parameters, then one final byte.
    bool first = true;
    for (int length = 0; length < kMaxSequenceLength; ++length) {
        const std::optional<uint8_t> byte = readByte(kSequenceWaitMs);
        if (!byte) break;
        if (first && *introducer == '[' && *byte == '[') {
            first = false;
            continue;
        }
        first = false;
        if (*byte >= 0x40 && *byte <= 0x7E) break;
        if (*byte < 0x20 || *byte > 0x3F) {
            // Not part of a sequence: it is a key of its own.
            --inputPosition_;
            break;
        }
    }
    return kExtendedKey;
}

std::optional<uint8_t> HostConsole::readByte(int timeoutMs) {
    if (inputPosition_ == inputBuffer_.size()) {
        inputBuffer_.clear();
        inputPosition_ = 0;
        if (timeoutMs >= 0) {
            pollfd waitFor{inputFd_, POLLIN, 0};
            int ready;
            do {
                ready = poll(&waitFor, 1, timeoutMs);
            } while (ready < 0 && errno == EINTR);
            if (ready <= 0) return std::nullopt;
        }
        char chunk[256];
        ssize_t count;
        do {
            count = read(inputFd_, chunk, sizeof chunk);
        } while (count < 0 && errno == EINTR);
        if (count <= 0) return std::nullopt;
        inputBuffer_.assign(chunk, static_cast<std::size_t>(count));
    }
    return static_cast<uint8_t>(inputBuffer_[inputPosition_++]);
}

void HostConsole::put(uint8_t character) {
    switch (character) {
        case '\r':
        case '\n':
            column_ = 0;
            break;
        case '\b':
            if (column_ > 0) --column_;
            break;
        case '\a':
            break;
        default:
            ++column_;
    }
    if (outputIsTerminal_ && teletypeShowsGlyph(character)) {
        appendCp437Utf8(character, outputBuffer_);
    } else {
        outputBuffer_ += static_cast<char>(character);
    }
}

void HostConsole::flush() {
    std::size_t written = 0;
    while (!outputFailed_ && written < outputBuffer_.size()) {
        const ssize_t count =
            write(outputFd_, outputBuffer_.data() + written, outputBuffer_.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EPIPE) {
            // A closed pipe ends the run as SIGPIPE does, also where it is ignored.
            cleanup::endBySignal(SIGPIPE);
        }
        if (count <= 0) {
            // The screen is gone: the run goes on without it.
            outputFailed_ = true;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    outputBuffer_.clear();
}

void HostConsole::endLine() {
    if (outputIsTerminal_ && column_ != 0) {
        put('\r');
        put('\n');
        flush();
    }
}
