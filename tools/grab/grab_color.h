// The screen's text rendition for a person at a terminal: each cell's text and
// background colour as 24-bit colour sequences, and the special glyphs as the
// nearest standard characters, so every line has its true width.
#pragma once
#include <string>
#include <vector>

#include "screen/snapshot.h"

namespace quorlen1::grab {

// What a terminal carries out, by its TERM: colour (SGR) sequences, and cursor
// moves (home, row;col, clear to the end) that redraw in place. "dumb" takes
// neither, the plain DEC terminals no colour; any other, and a console whose
// TERM is not set (null or empty: Windows says what its console takes itself),
// both.
struct TerminalKind {
  bool color = true;
  bool cursor = true;
};
TerminalKind TerminalKindOf(const char* term);

struct TextStyle {
  bool color = false;    // paint each cell's colours (SGR 38;2 and 48;2)
  bool nearest = false;  // special glyphs as the nearest standard characters
};

// The rendition's lines, each without its '\n': tile rows with tiles, else folded
// as --text folds them. A coloured line ends with the colours reset (ESC "[0m"),
// so what follows it is in the terminal's own colours.
std::vector<std::string> StyledLines(const ScreenSnapshot& snap, bool tiles, const TextStyle& style);

// The same lines, each ended by '\n'. Plain style gives --text's and --tiles'
// bytes exactly.
std::string StyledText(const ScreenSnapshot& snap, bool tiles, const TextStyle& style);

// The columns a line of styled text takes on a terminal: its characters (one
// column each, as every glyph shown is), not counting the escape sequences.
std::size_t VisibleColumns(const std::string& styled);

// Redraws a terminal that shows `before` (its lines from the top, at the cursor
// home) so that it shows `after`, rewriting only the lines that changed (cursor
// moved to each; the line cleared to its end) and clearing what is below the last.
std::string RedrawChanged(const std::vector<std::string>& before,
                          const std::vector<std::string>& after);

}  // namespace quorlen1::grab
