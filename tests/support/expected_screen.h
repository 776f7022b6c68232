// What the screen shows, written out independently of the converter's own
// constants, so that a changed byte in a text shows up as a failure.
#pragma once

#include <string>

namespace screen {

inline const std::string kSourcePrompt =
    "\r\nPlace your Kestrane Scenery Disk in any available drive,\r\n"
    "then type that drive's letter. (a..p).   Esc = DOS exit.\r\n";
inline const std::string kMenu =
    "Now, choose by letter the Scenery Disk being converted\r\nfrom the list below:\r\n"
    "a. Scenery Disk Alpha        g. Scenery Disk Eta\r\n"
    "b. Scenery Disk Beta         h. Scenery Disk Theta\r\n"
    "c. Scenery Disk Gamma        i. Scenery Disk Iota\r\n"
    "d. Scenery Disk Delta        j. Scenery Disk Kappa\r\n"
    "e. Scenery Disk Epsilon      k. Scenery Disk Lambda\r\n"
    "f. Scenery Disk Zeta         l. any other Kestrane Scenery Disk\r\n";
inline const std::string kDestinationPrompt =
    "And lastly, type the formatted drive letter onto which you would\r\n"
    "like to have your new scenery file stored: ";
inline const std::string kImproper = "Improper choice, try again.\r\n\r\n";
inline const std::string kGood = "good disk operation\r\n\r\n";
inline const std::string kDiskError = "disk error\r\n";
// KSCONV.COM's own, when DOS gives it too little memory.
inline const std::string kShortMemory =
    "Not enough memory: KSCONV needs 319 KiB of free conventional memory.\r\n";

// The echo of a key as the converter prints it: the label, the key, and the
// rest of the echo text; a key of 0 ends the text at the key.
inline std::string driveEcho(char key) {
    const std::string label = "Drive selected = ";
    return key == 0 ? label : label + key + "\r\n";
}
inline std::string catalogueEcho(char key) {
    const std::string label = "Scenery Disk selected = ";
    return key == 0 ? label : label + key + "\r\n\r\n";
}

}  // namespace screen
