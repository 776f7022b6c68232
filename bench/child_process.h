// Running a program as a child process and measuring it: wall time, and the
// peak resident set size of the program itself.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ChildRun {
    bool started = false;
    bool exitedZero = false;
    int status = 0;         // as waitpid returned it
    double seconds = 0;     // wall clock, fork to reaping
    double cpuSeconds = 0;  // user + system time the child used
    // VmHWM of the program's own memory, read as it exits; 0 unless asked for.
    // ru_maxrss would not do: a forked child's figure also covers the copy of
    // the parent it was before exec.
    long peakKiB = 0;
};

// Runs argv[0] with the arguments argv[1..], stdin and stdout on /dev/null
// (stderr is kept so that failures show), and waits for it. With `measurePeak`
// the child is traced so that it can be stopped once as it exits; timing runs
// leave that out.
ChildRun runChild(const std::vector<std::string>& argv, bool measurePeak);

// "exited with status N" or "killed by signal N", for messages.
std::string describeStatus(const ChildRun& run);

double median(std::vector<double> values);

}  // namespace bench
