// The host console: key decoding, screen translation, terminal restoration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "emulated_pc/cp437.h"
#include "platform/host/console/host_console.h"
#include "platform/host/console/key_escapes.h"

namespace {

// appendCp437Utf8 adds to the string it is given, so each call starts from an empty one. The
// result may be several bytes long: code 03h gives the three bytes of a heart.
std::string glyph(uint8_t code) {
    std::string text;
    appendCp437Utf8(code, text);
    return text;
}

// One write call has to take everything. The texts used here are at most a few hundred bytes,
// which fit in a pipe's buffer, so the call returns although nobody is reading yet. A failed
// ASSERT leaves just this helper; the calling test goes on.
void writeAll(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Everything the other end has ready now, without waiting for more.
std::string readAvailable(int fd) {
    std::string text;
    char chunk[512];
    pollfd ready{fd, POLLIN, 0};
    // A timeout of 0 makes poll answer at once, so an empty pipe gives an empty string instead of
    // a wait. The loop collects longer output in pieces of 512 bytes.
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count <= 0) break;
        text.append(chunk, static_cast<std::size_t>(count));
    }
    return text;
}

// Compares the four flag words and the control characters one by one. The line speeds are left
// out, and so is any padding, which a comparison of raw memory would include.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// A pseudo-terminal in its default (cooked) settings, output unprocessed so
// the bytes the console writes arrive unchanged at the master side.
class Pty : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        termios settings;
        ASSERT_EQ(tcgetattr(slave_, &settings), 0);
        // With OPOST off the terminal does not turn a line feed into carriage return and line
        // feed, so a "\r\n" seen at the master side was written by the console itself.
        settings.c_oflag &= ~OPOST;
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &settings), 0);
        // Read back after the change, so "original" means the settings the console finds and must
        // restore, with OPOST already off.
        ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    }
    void TearDown() override {
        close(master_);
        close(slave_);
    }
    termios current() const {
        termios settings;
        tcgetattr(slave_, &settings);
        return settings;
    }
    int master_ = -1;
    int slave_ = -1;
    termios original_{};
};

// ---------------------------------------------------------------- code page 437

TEST(Cp437, KnownGlyphs) {
    // Codes below 20h and 7Fh are expected as the pictures a PC screen shows, not as control
    // characters. 00h shows as a blank, and FFh is the no-break space, which keeps it distinct
    // from the space at 20h.
    const struct {
        uint8_t code;
        const char* utf8;
    } cases[] = {
        {0x00, " "}, {0x01, "☺"},  {0x03, "♥"}, {0x09, "○"}, {0x0B, "♂"},
        {0x0C, "♀"}, {0x0F, "☼"},  {0x10, "►"}, {0x1B, "←"}, {0x1F, "▼"},
        {0x41, "A"}, {0x5C, "\\"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"},
        {0xA8, "¿"}, {0xB0, "░"},  {0xC5, "┼"}, {0xDB, "█"}, {0xE1, "ß"},
        {0xE6, "µ"}, {0xF9, "∙"},  {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    for (const auto& c : cases) EXPECT_EQ(glyph(c.code), c.utf8) << "code " << int(c.code);
}

// Every code has a glyph of its own; only 0 and the space are both blank.
TEST(Cp437, GlyphsAreDistinct) {
    std::set<char16_t> seen;
    for (int code = 0; code < 256; ++code) {
        if (code == 0) continue;
        // insert reports false when the code point is already in the set, which means that an
        // earlier code has the same glyph.
        EXPECT_TRUE(seen.insert(cp437CodePoint(static_cast<uint8_t>(code))).second)
            << "code " << code << " repeats a glyph";
    }
    EXPECT_EQ(cp437CodePoint(0), cp437CodePoint(0x20));
}

// The upper half against the C library's own IBM437 converter.
TEST(Cp437, UpperHalfMatchesTheSystemConverter) {
    // Just the upper half is compared, because the library's converter maps the codes below 20h to
    // control characters and not to pictures.
    iconv_t converter = iconv_open("UTF-8", "IBM437");
    if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
    for (int code = 0x80; code < 0x100; ++code) {
        char in = static_cast<char>(code);
        char out[8] = {};
        // iconv moves both pointers past what it has used. Afterwards outPointer stands just
        // behind the last byte written, so the range from out to outPointer is the converted
        // character. Eight bytes are enough, as UTF-8 needs at most four.
        char* inPointer = &in;
        char* outPointer = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        ASSERT_NE(iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft),
                  static_cast<std::size_t>(-1));
        EXPECT_EQ(glyph(static_cast<uint8_t>(code)), std::string(out, outPointer))
            << "code " << code;
    }
    iconv_close(converter);
}

// ---------------------------------------------------------------- key escapes

TEST(DecodeKeys, WellFormedText) {
    // \x takes exactly two digits: \x414 is 41h, the letter A, followed by a plain 4. Expected
    // strings that contain a zero byte are given with their length so that they are not cut short
    // there.
    const struct {
        const char* text;
        std::string keys;
    } cases[] = {
        {"", ""},
        {"aBc", "aBc"},
        {"\\e", "\x1B"},
        {"b\\ra\\rc", "b\ra\rc"},
        {"\\b\\0x", std::string("\b\0x", 3)},
        {"\\\\e", "\\e"},
        {"\\x03\\xfF\\x00", std::string("\x03\xFF\x00", 3)},
        {"\\x414", "A4"},
    };
    for (const auto& c : cases) {
        // Starts with old text to show that decodeKeys replaces the string instead of adding to
        // it.
        std::string keys = "stale";
        std::string error;
        EXPECT_TRUE(decodeKeys(c.text, keys, error)) << c.text << ": " << error;
        EXPECT_EQ(keys, c.keys) << c.text;
    }
}

// The last case is three backslashes: the first two make one escaped backslash and the third has
// nothing after it, so the message gives position 3, counted from 1. Escape letters are
// case-sensitive: \E is refused where \e is Esc.
TEST(DecodeKeys, MalformedText) {
    const struct {
        const char* text;
        const char* mention;
    } cases[] = {
        {"ab\\", "ends"},           {"\\q", "\\q"},  {"a\\n", "\\n"},
        {"\\x", "two hexadecimal"}, {"\\x4", "two"}, {"\\x4g", "two"},
        {"\\xg4", "two"},           {"\\E", "\\E"},  {"\\\\\\", "position 3"},
    };
    for (const auto& c : cases) {
        std::string keys;
        std::string error;
        EXPECT_FALSE(decodeKeys(c.text, keys, error)) << c.text;
        EXPECT_NE(error.find(c.mention), std::string::npos) << c.text << ": " << error;
    }
}

// ---------------------------------------------------------------- pipes

// From a pipe every byte is a key as it stands, after the type-ahead, and the
// end of the pipe ends the input.
TEST(ConsolePipe, KeysAreBytesAsTheyStand) {
    int input[2];
    int output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    const std::string piped("\x1B[A\x7F\n\r\x03\x00\xE0", 9);
    writeAll(input[1], piped);
    // Closing the write end is what lets the reader see the end of the input. Left open, the call
    // to nextKey after the ninth byte would wait for more.
    close(input[1]);
    {
        HostConsole console(std::string("\x1B\x7F", 2), input[0], output[1]);
        std::string keys;
        while (std::optional<uint8_t> key = console.nextKey()) keys += static_cast<char>(*key);
        // The bytes that a terminal would have mapped stay as they are: 1Bh [ A remains three
        // keys, 7Fh is not turned into 8 and 0Ah not into 13. The zero byte is a key as well; an
        // empty optional, not a zero, marks the end.
        EXPECT_EQ(keys, std::string("\x1B\x7F", 2) + piped);
        EXPECT_EQ(console.nextKey(), std::nullopt);
    }
    close(input[0]);
    close(output[0]);
    close(output[1]);
}

// Output that is not a terminal receives every code unchanged, and what was
// put is written before the console waits for a key.
TEST(ConsolePipe, OutputIsExactAndFlushedBeforeAKey) {
    int input[2];
    int output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    std::string all;
    for (int code = 0; code < 256; ++code) all += static_cast<char>(code);
    // Written beforehand so that nextKey finds a key and returns.
    writeAll(input[1], "k");
    {
        HostConsole console("", input[0], output[1]);
        for (char c : all) console.put(static_cast<uint8_t>(c));
        // Nothing has arrived yet: put has kept the 256 bytes in the console's buffer. The call to
        // nextKey below is what sends them.
        EXPECT_EQ(readAvailable(output[0]), "");
        EXPECT_EQ(console.nextKey(), 'k');
        EXPECT_EQ(readAvailable(output[0]), all);
        console.put('z');
        // A pipe gets the PC's bytes only: no line ends after them.
        console.endLine();
    }
    // The console has been destroyed by now, and the character put after the last key must have
    // been written without another call to nextKey.
    EXPECT_EQ(readAvailable(output[0]), "z");
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
}

// ---------------------------------------------------------------- terminals

// Reads keys until the sentinel 1 (Ctrl+A), which no sequence swallows.
std::vector<int> keysUntilSentinel(HostConsole& console) {
    std::vector<int> keys;
    // The limit of 16 ends the loop if decoding yields a stream of wrong keys; the longest case
    // expects four.
    for (int i = 0; i < 16; ++i) {
        std::optional<uint8_t> key = console.nextKey();
        if (!key || *key == 1) break;
        keys.push_back(*key);
    }
    return keys;
}

TEST_F(Pty, KeysDecodeAsAPcKeyboardGivesThem) {
    // A whole escape sequence becomes a single 0, whatever its length. In the Linux console's F1
    // the second [ must not be taken for the end of the sequence, or the A would come through as a
    // letter. Control codes such as 3 and 19 arrive as keys because the console has switched off
    // the terminal's own use of them.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int> keys;
    } cases[] = {
        {"letters", "aZ", {'a', 'Z'}},
        {"arrow (CSI)", "\x1B[A", {0}},
        {"arrow between letters", "a\x1B[Bb", {'a', 0, 'b'}},
        {"F1 (SS3)", "\x1BOP", {0}},
        {"Ctrl+Right (CSI with parameters)", "\x1B[1;5C", {0}},
        {"F5 (CSI with ~)", "\x1B[15~", {0}},
        {"F1 of the Linux console", "\x1B[[A", {0}},
        {"two arrows", "\x1B[D\x1B[C", {0, 0}},
        {"Alt+x (Esc and the letter at once)", "\x1Bx", {0}},
        {"Alt+x between letters", "a\x1Bxb", {'a', 0, 'b'}},
        {"Alt+Esc", "\x1B\x1B", {0}},
        {"Backspace", "\x7F", {8}},
        {"Ctrl+H", "\b", {8}},
        {"Enter", "\r", {13}},
        {"Ctrl+J", "\n", {13}},
        {"Ctrl+C, Ctrl+Z, Ctrl+\\", "\x03\x1A\x1C", {3, 26, 28}},
        {"Ctrl+S, Ctrl+Q, Ctrl+D, Ctrl+V", "\x13\x11\x04\x16", {19, 17, 4, 22}},
        {"high bytes", "\xE9\x80", {0xE9, 0x80}},
    };
    // One console serves the whole table, so bytes that one case left undecoded would show up in
    // the next.
    HostConsole console("", slave_, slave_);
    for (const auto& c : cases) {
        // The sequence and the sentinel go out in one write, so an Esc and what follows it are
        // there together. That is what makes Esc and x count as Alt+x.
        writeAll(master_, c.bytes + "\x01");
        EXPECT_EQ(keysUntilSentinel(console), c.keys) << c.name;
    }
}

// An Esc with nothing behind it is the Esc key itself.
TEST_F(Pty, LoneEscIsEsc) {
    HostConsole console("", slave_, slave_);
    writeAll(master_, "\x1B");
    // The Esc must be read before q is sent. Written together they would be Alt+q and give a
    // single 0, as in the table above.
    EXPECT_EQ(console.nextKey(), 27);
    writeAll(master_, "q");
    EXPECT_EQ(console.nextKey(), 'q');
}

// After the run the shell's prompt starts a line of its own.
TEST_F(Pty, EndLineOnlyWhereTheCursorIsNotAtColumn0) {
    HostConsole console("", slave_, slave_);
    // The column is followed through backspaces: "ab" and two of them end at column 0 and need no
    // line end, while "abc" and one end at column 2 and get one. The cases share a console, so
    // each relies on the one before having left the cursor at column 0.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"stored: ", "stored: \r\n"}, {"line\r\n", "line\r\n"}, {"", ""},
        {"ab\b\b", "ab\b\b"},         {"abc\b", "abc\b\r\n"},
    };
    for (const auto& c : cases) {
        for (char ch : c.text) console.put(static_cast<uint8_t>(ch));
        console.flush();
        console.endLine();
        EXPECT_EQ(readAvailable(master_), c.shown) << c.text;
    }
}

// Type-ahead keys come first and unmapped, then the terminal's keys mapped.
TEST_F(Pty, TypeAheadBeforeTheKeyboard) {
    HostConsole console(std::string("\x7F\n\0", 3), slave_, slave_);
    // Sent after the console has opened. In the cooked settings the terminal itself would take 7Fh
    // as its erase key.
    writeAll(master_, "\x7F\n");
    std::vector<int> keys;
    // Three keys of type-ahead and two from the terminal. The -1 stands for the end of input and
    // cannot be mistaken for a key. The same bytes 7Fh and 0Ah stay 127 and 10 in the type-ahead
    // but become 8 and 13 from the terminal.
    for (int i = 0; i < 5; ++i) keys.push_back(console.nextKey().value_or(-1));
    EXPECT_EQ(keys, (std::vector<int>{127, 10, 0, 8, 13}));
}

TEST_F(Pty, ScreenShowsGlyphsInUtf8) {
    HostConsole console("", slave_, slave_);
    // Codes 13, 10, 7 and 8 pass through as controls, while 0, 9 and 1Bh are shown as glyphs. A
    // tab therefore does not move the cursor, and an Esc cannot start a terminal sequence.
    for (int code : {3, 0x41, 0x80, 13, 10, 7, 8, 0, 9, 0x1B, 0x7F, 0xFF})
        console.put(static_cast<uint8_t>(code));
    console.flush();
    EXPECT_EQ(readAvailable(master_), "♥AÇ\r\n\a\b ○←⌂\u00A0");
}

TEST_F(Pty, RawWhileOpenRestoredAfterwards) {
    {
        HostConsole console("", slave_, slave_);
        const termios raw = current();
        // ISIG off makes Ctrl+C a key instead of a signal, ICANON off delivers keys without
        // waiting for Enter, and IEXTEN off lets Ctrl+V through.
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        // With ICRNL off Enter arrives as 13, and with IXON off Ctrl+S and Ctrl+Q no longer stop
        // and restart the output.
        EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(raw.c_oflag, original_.c_oflag);
        console.restoreTerminal();
        EXPECT_TRUE(sameSettings(current(), original_));
        // A second call, and then the destructor, must leave the restored settings alone. The
        // block after this one checks the destructor without an explicit call.
        console.restoreTerminal();
        EXPECT_TRUE(sameSettings(current(), original_));
    }
    EXPECT_TRUE(sameSettings(current(), original_));
    {
        HostConsole console("", slave_, slave_);
        EXPECT_FALSE(sameSettings(current(), original_));
    }
    EXPECT_TRUE(sameSettings(current(), original_));
}

// A child process opens the console on the terminal, says it is ready, and
// waits for a key; then a signal ends it, or it exits on its own.
struct WayOut {
    const char* name;
    int signal;  // 0: the child calls std::exit instead
};

TEST_F(Pty, SettingsRestoredOnEveryWayOut) {
    const WayOut cases[] = {
        {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},
        {"SIGQUIT", SIGQUIT}, {"SIGPIPE", SIGPIPE}, {"SIGALRM", SIGALRM},
        {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"exit", 0},
    };
    for (const WayOut& c : cases) {
        // The child reports through this pipe once its console is open. A signal sent earlier
        // could end it before the terminal had been changed, and the case would prove nothing.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HostConsole console("", slave_, slave_);
            console.put('Q');  // left in the buffer: exit must write it
            if (write(ready[1], "r", 1) != 1) _exit(3);
            // std::exit does not destroy local objects, so the console's destructor does not run
            // here. Restoring the terminal and writing the buffered Q must happen by another route
            // at exit.
            if (c.signal == 0) std::exit(0);
            console.nextKey();
            // Reached if nextKey returns instead of being ended by the signal. _exit skips the
            // exit handlers, and the parent then sees a normal exit and fails the case.
            _exit(4);
        }
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << c.name;
        if (c.signal != 0) kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.signal != 0) {
            // The child has to die of the same signal and not exit with a code, so that its parent
            // can tell what ended it.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
            EXPECT_EQ(readAvailable(master_), "Q") << c.name;
        }
        EXPECT_TRUE(sameSettings(current(), original_)) << c.name;
        // Drops whatever a child ended by a signal may have written, so that it cannot be counted
        // in a later case's output.
        readAvailable(master_);
        close(ready[0]);
        close(ready[1]);
    }
}

// A signal ignored when the program started stays ignored.
TEST_F(Pty, IgnoredSignalStaysIgnored) {
    struct sigaction previous;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // Set before the console opens, since that is the state the console has to notice and keep.
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);
    {
        HostConsole console("", slave_, slave_);
        struct sigaction during;
        // A null new action just reads the current one.
        sigaction(SIGHUP, nullptr, &during);
        EXPECT_EQ(during.sa_handler, SIG_IGN);
    }
    // The signal's action belongs to the whole process, so it is put back for the tests that
    // follow.
    sigaction(SIGHUP, &previous, nullptr);
}

}  // namespace
