// What the emulated PC tells the page and asks of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace page {

// Waits for the next key the page's keyboard gives, without holding the page up.
uint8_t nextKey();

// The screen's 25 lines in UTF-8, and where the cursor stands.
void showScreen(const std::string& text, int cursorRow, int cursorColumn);

// The PC waits for a key: `printed` is the text shown since the last key (in
// UTF-8, lines ended by line feeds), `keyNames` the on-screen keys a to p and
// Esc named by what they answer, one to a line, or empty when not known.
void keyWanted(const std::string& printed, const std::string& keyNames);

// A scenery file is complete: its DOS name and where it lies in the in-memory folder.
void fileWritten(const std::string& dosName, const std::string& path);

// Lets the page show what it was given before the machine goes on.
void yieldToPage();

// A flux reader's capture has started: where, how many revolutions, and how
// many captures of the place came before it.
void captureStarted(unsigned cylinder, unsigned head, unsigned revolutions, unsigned attempt);
// The capture has ended, however it ended.
void captureEnded();
// Whether the user pressed Cancel while the flux reader reads.
bool readCancelled();
// The flux the reader captured, as a SuperCard Pro file.
void fluxCaptured(const std::vector<uint8_t>& scp);

// The run is over; `report` is its JSON report.
void runEnded(const std::string& report);

// Waits for good: the page starts the next run on a fresh machine.
[[noreturn]] void haltForever();

}  // namespace page
