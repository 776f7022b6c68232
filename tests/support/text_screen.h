// The PC's 80x25 text screen in the DOSBox tests: what a stream of teletype
// output leaves on a cleared screen, and what SAVESCR.COM saved of the real one.
#pragma once

#include <string>
#include <vector>

namespace textscreen {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr std::size_t kScreenBytes = kColumns * kRows * 2;

// One string per row, trailing spaces dropped: carriage return, line feed
// (scrolling at the bottom), backspace and bell act as the BIOS teletype's.
std::vector<std::string> render(const std::string& output);

// The rows of a saved screen (character and attribute pairs), trailing
// spaces dropped; empty when `bytes` is shorter than a screen.
std::vector<std::string> savedRows(const std::string& bytes);

// The rows as one text, a line each, for comparisons that print well.
std::string joinRows(const std::vector<std::string>& rows);

}  // namespace textscreen
