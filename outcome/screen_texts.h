// The converter's texts as they appear among the printed ones: where one ends
// the text printed so far, and which prompt the run showed last.
#pragma once

#include <cstddef>
#include <string>

#include "emulated_pc/call_record.h"

// The length of the converter's text that `printed` ends with, or 0. The
// trace gives each text its own line.
std::size_t converterTextAtEnd(const std::string& printed);

// The prompts that wait for a key.
enum class Prompt { None, SourceDrive, Catalogue, DestinationDrive };

// The prompt shown last; None before any.
Prompt lastPrompt(const CallRecord& record);

// The prompt shown last, in words ("the catalogue prompt"); empty before any.
std::string promptShownLast(const CallRecord& record);
