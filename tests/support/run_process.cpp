// Runs a program to its end and collects what it printed and how it ended.
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Starts a program in a child process, serves its three pipes from one poll loop until both
// outputs close, then collects its exit status. commandLine and repeatHint only turn an argument
// list into text for a shell. `arguments` must not be empty: its first entry is the path given to
// execv, which does not search PATH.
ProcessResult runProcess(const std::vector<std::string>& arguments, const std::string& input,
                         const std::string& cwd) {
    int in[2], out[2], err[2];
    ProcessResult result;
    // O_CLOEXEC closes the pipe ends at execv, while the dup2 copies on 0 to 2 stay open.
    // Otherwise the program would hold its own input's write end and never see end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Exits with 127, just as a failed execv does, so the status does not tell the two apart.
        // A relative program path is resolved from the new folder.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::size_t written = 0;
    // With nothing to send, closing at once gives the child end of file; poll ignores the -1.
    if (input.empty()) {
        ::close(in[1]);
        in[1] = -1;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    // Counts the output pipes only, so unsent input does not keep the loop going.
    int open = 2;
    while (open > 0) {
        fds[2].fd = in[1];
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can come without POLLIN once the writer is gone; the read then returns 0 and
            // the pipe is closed.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char chunk[65536];
                const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
                if (got > 0) {
                    (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t put = ::write(in[1], input.data() + written, input.size() - written);
            written += put > 0 ? static_cast<std::size_t>(put) : 0;
            if (put < 0 || written == input.size()) {
                ::close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0) {
        ::close(in[1]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string commandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& a : arguments) {
        std::string quoted = "'";
        for (char c : a) {
            // A quote cannot stand inside single quotes, so it closes them, adds an escaped one
            // and reopens: it's becomes 'it'\''s'.
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        line += (line.empty() ? "" : " ") + quoted + "'";
    }
    return line;
}

std::string repeatHint(const std::vector<std::string>& arguments) {
    return "Run this to repeat: " + commandLine(arguments);
}
