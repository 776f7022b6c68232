// Runs a program to its end and collects what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `arguments` (the program first) with `input` on its standard input,
// in the folder `cwd` (empty: this process's own).
ProcessResult runProcess(const std::vector<std::string>& arguments, const std::string& input = "",
                         const std::string& cwd = "");

// The arguments as one shell command line.
std::string commandLine(const std::vector<std::string>& arguments);

// "Run this to repeat: " and the command line, for a failure's message.
std::string repeatHint(const std::vector<std::string>& arguments);
