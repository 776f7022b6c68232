// The catalogue of known scenery disks and the scenery file name it completes.
#include "conversion/catalogue.h"

// Two parallel tables, indexed alike, supply the file extension and write count that a catalogue
// choice stores in the run state.
const uint8_t CatalogueBlockCounts[kCatalogueSize] = {130, 130, 130, 130, 130, 130,
                                                      177, 161, 130, 130, 178, 255};

const char CatalogueExtensions[kCatalogueSize][4] = {"A", "B",  "G",   "D",   "E",   "Z",
                                                     "H", "TH", "IOT", "KAP", "LAM", "OTH"};

constexpr uint8_t kExtensionOffset = 10;  // after "x:scenery."

// The index must be below kCatalogueSize. All four bytes are copied, so the zero padding after "A"
// also erases a longer earlier extension such as "KAP".
void applyCatalogueChoice(RunState& run, uint8_t index) {
    for (uint8_t i = 0; i < 4; ++i) {
        run.sceneryFileName[kExtensionOffset + i] = CatalogueExtensions[index][i];
    }
    run.writeCount = CatalogueBlockCounts[index];
}

void setDestinationLetter(RunState& run, uint8_t letter) {
    run.sceneryFileName[0] = static_cast<char>(letter);
}
