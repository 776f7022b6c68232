// ksconv on a real terminal: tmux runs it from an interactive dash, which
// leaves the terminal as the program left it, types keys and reads the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/ksconv.h"
#include "tests/support/scenery_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kFirstPromptEnd = "Esc = DOS exit.";
const std::string kImproper = "Improper choice, try again.";

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Runs a shell command and gives its standard output; `ok` tells whether it succeeded.
std::string run(const std::string& command, bool* ok = nullptr) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (ok) *ok = false;
        return output;
    }
    char chunk[4096];
    std::size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, count);
    const int status = pclose(pipe);
    if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// How often a line reading `label` is followed by the improper-choice line.
int improperAfter(const std::string& screen, const std::string& label) {
    const std::vector<std::string> all = lines(screen);
    int count = 0;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i] == label && all[i + 1] == kImproper) ++count;
    }
    return count;
}

// The file's text without its line end.
std::string readFile(const std::string& path) {
    std::string text = readFileText(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// An interactive dash in a detached tmux session of fixed size on a private
// server. The shell function k runs ksconv with its arguments in the folder
// "work", which holds the image disk.imd; around it, it notes `stty -g`
// before and after, ksconv's process id and its exit status in files of the
// session's folder.
class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        bool found = false;
        run("command -v tmux", &found);
        if (!found) GTEST_SKIP() << "tmux is not installed; the real-terminal test needs it";
        run("command -v dash", &found);
        if (!found) GTEST_SKIP() << "dash is not installed; the real-terminal test needs it";
        ASSERT_EQ(access(kKsconv.c_str(), X_OK), 0) << kKsconv << " is missing";
        char pattern[] = "/tmp/ksconv-terminal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::create_directory(folder_ + "/work");
        std::string error;
        ASSERT_TRUE(makeSceneryImage("imd", {}, folder_ + "/work/disk.imd", error)) << error;
        const std::string f = shellQuoted(folder_);
        std::ofstream(folder_ + "/env.sh")
            << "k() {\n"
               "  rm -f " +
                   f + "/before " + f + "/after " + f + "/pid " + f +
                   "/status\n"
                   "  stty -g > " +
                   f + "/before.new && mv " + f + "/before.new " + f +
                   "/before\n"
                   "  sh -c 'echo $$ > \"$0/pid.new\" && mv \"$0/pid.new\" \"$0/pid\" && "
                   "exec \"$@\"' " +
                   f + " " + shellQuoted(kKsconv) +
                   " \"$@\"\n"
                   "  echo $? > " +
                   f +
                   "/status.new\n"
                   "  stty -g > " +
                   f + "/after.new && mv " + f + "/after.new " + f +
                   "/after\n"
                   "  mv " +
                   f + "/status.new " + f +
                   "/status\n"
                   "}\n";
        tmux_ = "tmux -S " + shellQuoted(folder_ + "/tmux.socket") + " ";
        bool started = false;
        run("LC_ALL=C.UTF-8 " + tmux_ + "-u -f /dev/null new-session -d -s ksconv -x 100 -y 60 " +
                "-c " + shellQuoted(folder_ + "/work") + " " +
                shellQuoted("env PS1='$ ' ENV=" + shellQuoted(folder_ + "/env.sh") + " dash -i"),
            &started);
        ASSERT_TRUE(started) << "tmux could not start a session";
        started_ = true;
    }

    void TearDown() override {
        if (started_) run(tmux_ + "kill-server 2>/dev/null");
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    std::string screen() { return run(tmux_ + "capture-pane -p -S - -t ksconv"); }

    void type(const std::string& keyName) {
        bool sent = false;
        run(tmux_ + "send-keys -t ksconv " + keyName, &sent);
        ASSERT_TRUE(sent) << "send-keys " << keyName;
    }

    // Types a command line for the shell and Enter.
    void command(const std::string& line) {
        ASSERT_NO_FATAL_FAILURE(type("-l " + shellQuoted(line)));
        ASSERT_NO_FATAL_FAILURE(type("Enter"));
    }

    // Polls until `done` holds, for at most about twenty seconds.
    bool waitFor(const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 400; ++attempt) {
            if (done()) return true;
            usleep(50000);
        }
        return done();
    }

    bool screenShows(const std::function<bool(const std::string&)>& test) {
        return waitFor([&] { return test(screen()); });
    }

    std::string fileOnceWritten(const std::string& name) {
        const std::string path = folder_ + "/" + name;
        waitFor([&] { return fs::exists(path); });
        return readFile(path);
    }

    // The pane terminal's settings as `stty -g` gives them, read from outside.
    std::string paneSettings() {
        const std::string tty = readLine(run(tmux_ + "display-message -p -t ksconv '#{pane_tty}'"));
        return readLine(run("stty -g -F " + shellQuoted(tty)));
    }

    static std::string readLine(std::string text) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    int countOf(const std::string& text) {
        const std::string all = screen();
        int count = 0;
        for (std::size_t at = all.find(text); at != std::string::npos;
             at = all.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    // Runs k with `arguments` and waits for its first prompt, with the
    // keyboard in raw mode. Each run's prompt is counted, so runs can follow
    // one another in one session.
    void startKsconv(const std::string& arguments) {
        ASSERT_TRUE(screenShows([](const std::string& s) {
            return s.find("$") != std::string::npos;
        })) << "no shell prompt:\n"
            << screen();
        const int before = countOf(kFirstPromptEnd);
        ASSERT_NO_FATAL_FAILURE(command("k " + arguments));
        ASSERT_TRUE(waitFor([&] { return countOf(kFirstPromptEnd) > before; }))
            << "no first prompt:\n"
            << screen();
        const std::string settings = fileOnceWritten("before");
        ASSERT_FALSE(settings.empty());
        ASSERT_TRUE(waitFor([&] { return paneSettings() != settings; }))
            << "the terminal is not in raw mode at the prompt";
        pid_ = static_cast<pid_t>(std::stol(fileOnceWritten("pid")));
        ASSERT_GT(pid_, 1);
    }

    std::string folder_;
    std::string tmux_;
    bool started_ = false;
    pid_t pid_ = 0;
};

TEST_F(Terminal, KeysActAsOnAPcAndEscRestoresTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(startKsconv("disk.imd"));
    // On a terminal, one line first names the drives.
    EXPECT_NE(screen().find("ksconv: diskette drive A holds disk.imd (ImageDisk); DOS drive C is "
                            "the folder ."),
              std::string::npos)
        << screen();

    // An arrow is an extended key (code 0): the echo stops at it.
    type("Up");
    ASSERT_TRUE(screenShows([](const std::string& s) {
        return s.find("Drive selected = " + kImproper) != std::string::npos;
    })) << screen();

    // Backspace and Enter are improper; the echo leaves the label alone.
    type("BSpace");
    ASSERT_TRUE(screenShows([](const std::string& s) {
        return improperAfter(s, "Drive selected =") == 1;
    })) << screen();
    type("Enter");
    ASSERT_TRUE(screenShows([](const std::string& s) {
        return improperAfter(s, "Drive selected =") == 2;
    })) << screen();

    // Ctrl+C is a key (code 3), shown as its glyph.
    type("C-c");
    ASSERT_TRUE(screenShows([](const std::string& s) {
        return improperAfter(s, "Drive selected = ♥") == 1;
    })) << screen();

    type("Escape");
    EXPECT_EQ(fileOnceWritten("status"), "4") << screen();
    EXPECT_EQ(readFile(folder_ + "/after"), readFile(folder_ + "/before"));
    EXPECT_EQ(paneSettings(), readFile(folder_ + "/before"));
}

// Alt+letter is one extended key, improper at the prompt; Esc alone ends the run.
TEST_F(Terminal, AltLetterIsOneKeyAndEscAloneEndsTheRun) {
    ASSERT_NO_FATAL_FAILURE(startKsconv("disk.imd"));
    type("M-a");
    ASSERT_TRUE(screenShows([](const std::string& s) {
        return s.find("Drive selected = " + kImproper) != std::string::npos;
    })) << screen();
    // Alt+a did not end the run, nor did its letter count as a key.
    EXPECT_FALSE(fs::exists(folder_ + "/status"));
    EXPECT_EQ(screen().find("Drive selected = A"), std::string::npos) << screen();
    type("Escape");
    EXPECT_EQ(fileOnceWritten("status"), "4") << screen();
    EXPECT_EQ(readFile(folder_ + "/after"), readFile(folder_ + "/before"));
}

// Signals that end the program restore the terminal first, also where the
// shell does not.
TEST_F(Terminal, EndingSignalsAtAPromptRestoreTheTerminal) {
    for (int signalNumber : {SIGTERM, SIGPIPE, SIGUSR1}) {
        ASSERT_NO_FATAL_FAILURE(startKsconv("disk.imd"));
        ASSERT_EQ(kill(pid_, signalNumber), 0);
        EXPECT_EQ(fileOnceWritten("status"), std::to_string(128 + signalNumber)) << screen();
        EXPECT_EQ(readFile(folder_ + "/after"), readFile(folder_ + "/before")) << signalNumber;
        EXPECT_EQ(paneSettings(), readFile(folder_ + "/before")) << signalNumber;
    }
}

// A stop gives the shell its terminal back as it was; fg puts raw mode back
// and the run goes on where it stood.
TEST_F(Terminal, StopAndForegroundKeepTheKeyboardRaw) {
    ASSERT_NO_FATAL_FAILURE(startKsconv("disk.imd"));
    ASSERT_EQ(kill(pid_, SIGTSTP), 0);
    // The shell goes on with the rest of k, which notes the settings.
    EXPECT_EQ(fileOnceWritten("after"), readFile(folder_ + "/before")) << screen();
    ASSERT_NO_FATAL_FAILURE(command("fg"));
    ASSERT_TRUE(waitFor([&] { return paneSettings() != readFile(folder_ + "/before"); }))
        << "raw mode did not come back:\n"
        << screen();
    // A letter without Enter is read and echoed at once.
    type("b");
    ASSERT_TRUE(screenShows([](const std::string& s) {
        return s.find("Drive selected = B") != std::string::npos;
    })) << screen();
    type("Escape");
    ASSERT_TRUE(waitFor([&] { return paneSettings() == readFile(folder_ + "/before"); }))
        << screen();
}

// After the run, the shell's prompt starts a line of its own.
TEST_F(Terminal, TheShellPromptStartsItsOwnLine) {
    ASSERT_NO_FATAL_FAILURE(startKsconv("disk.imd"));
    type("a");
    type("a");
    ASSERT_TRUE(screenShows([](const std::string& s) {
        return s.find("new scenery file stored:") != std::string::npos;
    })) << screen();
    type("Escape");
    EXPECT_EQ(fileOnceWritten("status"), "4") << screen();
    ASSERT_TRUE(screenShows([](const std::string& s) {
        const std::vector<std::string> all = lines(s);
        for (std::size_t i = 0; i + 1 < all.size(); ++i) {
            if (all[i] == "like to have your new scenery file stored:" &&
                all[i + 1] ==
                    "ksconv: no scenery file written: the run ended by Esc at the "
                    "destination drive prompt") {
                return true;
            }
        }
        return false;
    })) << screen();
}

}  // namespace
