// What each key answers at a prompt, for keys named by their meaning.
#pragma once

#include <string>
#include <vector>

#include "outcome/screen_texts.h"

// The letter keys a to p and then Esc, each named with what it answers at
// `prompt`: "a: drive A", "c: Scenery Disk Gamma", "m: not a choice here",
// "Esc: DOS exit". None for Prompt::None, where no key's meaning is known.
std::vector<std::string> promptKeyNames(Prompt prompt);
