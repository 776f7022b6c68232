// The fixed texts the dialogue shows.
#include "conversion/texts.h"

// Holds the dialogue's zero-terminated prompts and its refusal text, whose closing blank line
// separates it from the prompt that askChoice then prints again.
const char SourceDrivePrompt[] =
    "\r\nPlace your Kestrane Scenery Disk in any available drive,\r\n"
    "then type that drive's letter. (a..p).   Esc = DOS exit.\r\n";

const char DestinationDrivePrompt[] =
    "And lastly, type the formatted drive letter onto which you would\r\n"
    "like to have your new scenery file stored: ";

const char ImproperChoiceMessage[] = "Improper choice, try again.\r\n\r\n";
