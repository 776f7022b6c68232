// Every text the conversion shows on the screen, each written once here.
#include "run/texts.h"

// Line ends are spelled out as carriage return plus line feed, because printText passes bytes on
// one by one and adds nothing.
const char SourceDrivePrompt[] =
    "\r\nPlace your Kestrane Scenery Disk in any available drive,\r\n"
    "then type that drive's letter. (a..p).   Esc = DOS exit.\r\n";

const char CatalogueMenu[] =
    "Now, choose by letter the Scenery Disk being converted\r\nfrom the list below:\r\n"
    "a. Scenery Disk Alpha        g. Scenery Disk Eta\r\n"
    "b. Scenery Disk Beta         h. Scenery Disk Theta\r\n"
    "c. Scenery Disk Gamma        i. Scenery Disk Iota\r\n"
    "d. Scenery Disk Delta        j. Scenery Disk Kappa\r\n"
    "e. Scenery Disk Epsilon      k. Scenery Disk Lambda\r\n"
    "f. Scenery Disk Zeta         l. any other Kestrane Scenery Disk\r\n";

const char DestinationDrivePrompt[] =
    "And lastly, type the formatted drive letter onto which you would\r\n"
    "like to have your new scenery file stored: ";

const char ImproperChoiceMessage[] = "Improper choice, try again.\r\n\r\n";

const char GoodDiskOperationMessage[] = "good disk operation\r\n\r\n";

const char DiskErrorMessage[] = "disk error\r\n";

// The length is exact: 18 visible characters, two line-end bytes and the terminating zero make 21.
// RunState::driveEcho has the same size.
const char DriveEcho[21] = "Drive selected = a\r\n";

const char CatalogueEcho[30] = "Scenery Disk selected = a\r\n\r\n";

// These checks keep a key inside its array, but do not prove that the position holds the 'a'.
// Rewording an echo means recounting: "Drive selected = " is 17 characters, so its key sits at
// index 17.
static_assert(kDriveEchoKeyPosition < sizeof DriveEcho);
static_assert(kCatalogueEchoKeyPosition < sizeof CatalogueEcho);
