// The built-in demo screens: one table of names, geometry and usage text, shared
// by quorlen1-board, quorlen1-grab's --demo (on a pseudo-terminal or in-process)
// and their usage texts. A new screen is one more row in demo.cpp. Standard C++
// only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quorlen1::board {

struct DemoScreen {
  const char* name;          // as given to --demo
  std::uint8_t displayType;  // header byte 0: kDisplayTypeVga or kDisplayTypeXga
  std::uint8_t tileMode;     // header byte 1: kTileMode16 or kTileMode32
  std::uint8_t cols;         // header byte 2
  std::uint8_t rows;         // header byte 3: tile rows (two per text line in 16x16 tiles)
  const char* resolution;    // shown in the screen's title, "VGA 640x480"
  const char* about;         // one line of usage text
};

// Every screen; the first is the default.
const std::vector<DemoScreen>& DemoScreens();
const DemoScreen& DefaultDemoScreen();

// The screen of that name (exact, lower case), or null.
const DemoScreen* FindDemoScreen(const std::string& name);

// "vga16 (default), vga32, xga16, xga32": the names for a usage message.
std::string DemoScreenNames();

// The one wording of a name that is no demo screen, for every program that takes
// one: "unknown demo screen 'NAME' (known: vga16 (default), ...)", the name
// shown printable.
std::string UnknownDemoScreen(const std::string& name);

// Usage lines, one per screen: indent, the name padded to nameWidth, its about
// text, '\n'.
std::string DemoScreenUsage(const std::string& indent, std::size_t nameWidth);

// A whole reply (header, words, colour sets) of the screen: a status screen of
// the size its row gives, drawn for its tile mode.
std::vector<std::uint8_t> DemoReply(const DemoScreen& screen);

}  // namespace quorlen1::board
