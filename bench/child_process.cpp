// Running a program as a child process and measuring it.
#include "bench/child_process.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace bench {

namespace {

// Waits for one change of state in `pid`, starting again when a signal interrupts the wait.
// Returns `pid`, or -1 on any other error; `usage` may be null when the caller doesn't need the
// times.
pid_t waitFor(pid_t pid, int& status, struct rusage* usage = nullptr) {
    pid_t waited;
    do {
        waited = ::wait4(pid, &status, 0, usage);
    } while (waited < 0 && errno == EINTR);
    return waited;
}

// For example, 1 s and 250,000 us give 1.25.
double secondsOf(const struct timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The "VmHWM:" line of /proc/PID/status, in KiB; 0 when absent.
long highWaterKiB(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return 0;
    }
    long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            // `strtol` skips the blanks after the six characters of the label and stops at the
            // unit that follows the number.
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return kib;
}

// Follows a traced child from its exec stop to its end, reading its high-water
// mark at the exit stop; other signals are passed on unchanged.
bool followTraced(pid_t pid, ChildRun& run, struct rusage& usage) {
    int status = 0;
    if (waitFor(pid, status) != pid || !WIFSTOPPED(status)) {
        run.status = status;
        return false;  // exec failed: the child has exited already
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    // Each pass handles one stop and lets the child run on; only its real end, by exit or by
    // signal, leaves the loop with a result.
    for (;;) {
        if (waitFor(pid, status, &usage) != pid) {
            return false;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            run.status = status;
            return true;
        }
        long signal = 0;
        // An exit event arrives as a SIGTRAP stop with the event number in the byte above the
        // signal. The child's memory still exists here, whereas after reaping its /proc entry is
        // gone. `signal` stays 0, so this SIGTRAP is not delivered to the child.
        if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            run.peakKiB = highWaterKiB(pid);
        } else if (WIFSTOPPED(status)) {
            signal = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal));
    }
}

}  // namespace

ChildRun runChild(const std::vector<std::string>& argv, bool measurePeak) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // `execv` finds the end of the list by this null. The other pointers borrow from `argv`, so
    // its strings must stay unchanged until the exec.
    args.push_back(nullptr);

    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return run;
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        // Being traced makes a successful exec stop the child with SIGTRAP, the first stop
        // `followTraced` waits for.
        if (measurePeak) {
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // Zeroed, so the CPU time is 0 if no wait fills it in.
    struct rusage usage {};
    const bool followed =
        measurePeak ? followTraced(pid, run, usage) : waitFor(pid, run.status, &usage) == pid;
    const auto end = std::chrono::steady_clock::now();
    run.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    run.started = followed;
    // `followed` is tested first because an untouched status of 0 would also read as a clean exit.
    run.exitedZero = followed && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    run.seconds = std::chrono::duration<double>(end - start).count();
    return run;
}

std::string describeStatus(const ChildRun& run) {
    if (WIFSIGNALED(run.status)) {
        return "killed by signal " + std::to_string(WTERMSIG(run.status));
    }
    if (WIFEXITED(run.status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(run.status));
    }
    return "could not be started";
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace bench
