// The catalogue of known scenery disks and the scenery file name it completes.
#include "conversion/catalogue.h"

const uint8_t CatalogueBlockCounts[kCatalogueSize] = {130, 130, 130, 130, 130, 130,
                                                      177, 161, 130, 130, 178, 255};

const char CatalogueExtensions[kCatalogueSize][4] = {"A", "B",  "G",   "D",   "E",   "Z",
                                                     "H", "TH", "IOT", "KAP", "LAM", "OTH"};

const char CatalogueMenu[] =
    "Now, choose by letter the Scenery Disk being converted\r\nfrom the list below:\r\n"
    "a. Scenery Disk Alpha        g. Scenery Disk Eta\r\n"
    "b. Scenery Disk Beta         h. Scenery Disk Theta\r\n"
    "c. Scenery Disk Gamma        i. Scenery Disk Iota\r\n"
    "d. Scenery Disk Delta        j. Scenery Disk Kappa\r\n"
    "e. Scenery Disk Epsilon      k. Scenery Disk Lambda\r\n"
    "f. Scenery Disk Zeta         l. any other Kestrane Scenery Disk\r\n";

constexpr uint8_t kExtensionOffset = 10;  // after "x:scenery."

void applyCatalogueChoice(RunState& run, uint8_t index) {
    for (uint8_t i = 0; i < 4; ++i) {
        run.sceneryFileName[kExtensionOffset + i] = CatalogueExtensions[index][i];
    }
    run.writeCount = CatalogueBlockCounts[index];
}

void setDestinationLetter(RunState& run, uint8_t letter) {
    run.sceneryFileName[0] = static_cast<char>(letter);
}
