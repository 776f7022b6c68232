// ksconv on a real terminal: tmux runs it, types keys and reads the screen.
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

namespace {

namespace fs = std::filesystem;

const std::string kKsconv = KSCONV_BINARY_DIR "/ksconv";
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

// ksconv in a detached tmux session of fixed size on a private server. A
// shell in the pane notes `stty -g` before and after ksconv, its process id
// and its exit status in files of the session's folder.
class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        bool found = false;
        run("command -v tmux", &found);
        if (!found) GTEST_SKIP() << "tmux is not installed; the real-terminal test needs it";
        ASSERT_EQ(access(kKsconv.c_str(), X_OK), 0) << kKsconv << " is missing";
        char pattern[] = "/tmp/ksconv-terminal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::create_directory(folder_ + "/work");
        std::ofstream(folder_ + "/run.sh")
            << "cd \"$1/work\" || exit 1\n"
               "stty -g > \"$1/before\"\n"
               "sh -c 'echo $$ > \"$1/pid.new\" && mv \"$1/pid.new\" \"$1/pid\" && exec \"$2\"' "
               "sh \"$1\" \"$2\"\n"
               "status=$?\n"
               "stty -g > \"$1/after\"\n"
               "echo $status > \"$1/status.new\" && mv \"$1/status.new\" \"$1/status\"\n"
               "exec sleep 600\n";
        tmux_ = "tmux -S " + shellQuoted(folder_ + "/tmux.socket") + " ";
        bool started = false;
        run("LC_ALL=C.UTF-8 " + tmux_ + "-u -f /dev/null new-session -d -s ksconv -x 100 -y 60 " +
                shellQuoted("sh " + shellQuoted(folder_ + "/run.sh") + " " + shellQuoted(folder_) +
                            " " + shellQuoted(kKsconv)),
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

    void awaitFirstPrompt() {
        ASSERT_TRUE(screenShows([](const std::string& s) {
            return s.find(kFirstPromptEnd) != std::string::npos;
        })) << "no first prompt:\n"
            << screen();
        // The keyboard is raw while ksconv waits for a key.
        const std::string before = fileOnceWritten("before");
        ASSERT_FALSE(before.empty());
        EXPECT_NE(paneSettings(), before) << "the terminal is not in raw mode at the prompt";
    }

    std::string folder_;
    std::string tmux_;
    bool started_ = false;
};

TEST_F(Terminal, KeysActAsOnAPcAndEscRestoresTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(awaitFirstPrompt());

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
    EXPECT_EQ(fileOnceWritten("status"), "0") << screen();
    EXPECT_EQ(readFile(folder_ + "/after"), readFile(folder_ + "/before"));
    EXPECT_EQ(paneSettings(), readFile(folder_ + "/before"));
}

TEST_F(Terminal, SigtermAtAPromptRestoresTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(awaitFirstPrompt());
    const pid_t pid = static_cast<pid_t>(std::stol(fileOnceWritten("pid")));
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(fileOnceWritten("status"), std::to_string(128 + SIGTERM)) << screen();
    EXPECT_EQ(readFile(folder_ + "/after"), readFile(folder_ + "/before"));
}

}  // namespace
