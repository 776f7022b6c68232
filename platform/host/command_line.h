// The command line of ksconv: the emulated machine's drives, folders and keys.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/stepping.h"
#include "platform/host/device_disk.h"

struct MachineOptions {
    std::map<char, std::string> drives;        // diskette drive 'A'..'P' -> image file
    std::map<char, std::string> driveOrigins;  // the argument that named each image
    std::map<char, std::string> dirs;          // DOS drive 'A'..'L' -> host directory
    std::map<char, std::string> dirOrigins;    // the --dir argument that named each folder
    std::string keys;                          // decoded type-ahead keys
    bool trace = false;                        // one line per platform call on stderr
    std::string report;                        // JSON report file; empty: none
    Stepping stepping = Stepping::Automatic;   // --double-step, --single-step
    std::vector<std::string> inspect;          // --inspect IMAGE...: describe them instead of a run
    bool json = false;                         // --inspect --json
    bool ignoreChecksum = false;               // read flux files whose checksum fails
    DeviceDiskOptions device;                  // --device-drive, --save-flux
};

// Parses argv and checks the syntax of the options; the files they name are
// checked where they are opened. Returns the options, or std::nullopt with
// `exitCode` set: 0 after --help or --version (printed on standard output),
// 2 after a usage error (one message already printed on standard error).
std::optional<MachineOptions> parseCommandLine(int argc, char** argv, int& exitCode);

// The same with the arguments after the program name and the streams given.
std::optional<MachineOptions> parseCommandLine(const std::vector<std::string>& arguments,
                                               std::ostream& out, std::ostream& err, int& exitCode);
