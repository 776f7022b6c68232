// The emulated machine from the command line: the one place where the files
// the options name are opened and checked.
#pragma once

#include <string>

#include "platform/host/command_line.h"
#include "platform/host/host_pc.h"

// Loads every image, checks every DOS drive's folder and the report's path,
// and fills `setup`. False with `error`, one line naming the option, the file
// and what is wrong, on the first that fails.
bool openMachine(const MachineOptions& options, HostPc::Setup& setup, std::string& error);

// The line that says which diskette drives hold which images and which DOS
// drives are which folders, without "ksconv: " and without a line break.
std::string machineDescription(const MachineOptions& options, const HostPc::Setup& setup);

// What the dialogue would otherwise meet only late, or not at all: a forced
// stepping the image's ID fields disagree with, a DOS drive's folder that
// takes no file. "warning: ..." clauses joined by "; ", or an empty string.
// The description above ends with them too.
std::string machineWarnings(const MachineOptions& options, const HostPc::Setup& setup);
