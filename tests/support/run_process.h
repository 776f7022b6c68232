// Runs a program to its end and collects what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `arguments` (the program first) with `input` on its standard input.
ProcessResult runProcess(const std::vector<std::string>& arguments, const std::string& input = "");

// The arguments as one shell command line, for "run this to repeat" messages.
std::string commandLine(const std::vector<std::string>& arguments);
