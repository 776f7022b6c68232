// What the DOSBox tests share: finding the programs they need, and the
// settings every DOSBox run starts from.
#pragma once

#include <string>

// Whether `program` is an executable file in a folder of PATH.
bool onPath(const std::string& program);

// The settings file every DOSBox run starts from (tools/dosbox/dosbox.conf),
// followed by the start of its [autoexec] section.
std::string dosboxSettings();
