// The conversion driver: owns the run from start-up to the return to DOS.
#include "conversion/driver.h"

#include "conversion/catalogue.h"
#include "conversion/dialogue.h"
#include "disk/layout.h"
#include "disk/read_phase.h"
#include "output/scenery_writer.h"
#include "run/texts.h"

namespace {

// Carries one conversion from first prompt to exit in a fixed order. startRun fills the RunState,
// and runConversion then passes it through source prompt, disk read, catalogue choice, destination
// prompt and file writing. startRun must come first, because the prompts print through run.pc and
// write each key into the echo copies.
const char kSceneryFileName[] = "x:scenery.\0\0\0";

// One N for both arrays makes a size mismatch fail to compile; trailing zeros are copied too.
template <unsigned N>
void copyText(char (&to)[N], const char (&from)[N]) {
    for (unsigned i = 0; i < N; ++i) {
        to[i] = from[i];
    }
}

}  // namespace

void startRun(RunState& run, PcServices& pc) {
    run.pc = &pc;
    run.sourceDrive = 0;
    copyText(run.driveEcho, DriveEcho);
    copyText(run.catalogueEcho, CatalogueEcho);
    copyText(run.sceneryFileName, kSceneryFileName);
    run.writeCount = 0;
    run.savedDisketteVector = FarAddress{0, 0};
    run.currentBlock = 0;
    run.attemptsLeft = 0;
}

void runConversion(RunState& run) {
    // Must precede the read, which ends by putting this saved vector back; otherwise 0:0 would be
    // installed.
    saveDisketteVector(run);

    run.sourceDrive =
        askChoice(run, SourceDrivePrompt, run.driveEcho, kDriveEchoKeyPosition, kSourceDriveLimit);
    readSourceDisk(run);

    const uint8_t entry =
        askChoice(run, CatalogueMenu, run.catalogueEcho, kCatalogueEchoKeyPosition, kCatalogueSize);
    applyCatalogueChoice(run, entry);

    const uint8_t destination = askChoice(run, DestinationDrivePrompt, run.driveEcho,
                                          kDriveEchoKeyPosition, kDestinationDriveLimit);
    // The answer is an index, so 2 becomes 'C'.
    setDestinationLetter(run, static_cast<uint8_t>('A' + destination));

    writeSceneryFile(run);
    exitRun(run);
}
