// What quorlen1-grab writes: the screen as text, the laid-out cells as a table,
// the reason behind an "Error", and the raw bytes a capture received.
#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "screen/color.h"
#include "screen/snapshot.h"

namespace quorlen1::grab {

// One UTF-16 code unit as UTF-8 (a lone surrogate becomes U+FFFD).
std::string Utf8(char16_t unit);

// "#RRGGBB".
std::string HexColor(ColorRef color);

// One line per tile row, each cell's glyph code point exactly as selection gives
// it (private-use code points included), each line ended by '\n'. Empty when the
// snapshot has no rows or columns.
std::string ScreenText(const ScreenSnapshot& snap);

// The same, one line per text line: in 16x16 tiles a board draws a character as
// its upper half in one tile row and its lower half in the next, so a row is left
// out when every cell of it is the lower half of the same character code as the
// upper-half cell above it (in a row that was not itself left out). Any other
// row, and every row in 16x32 tiles, is kept.
std::string FoldedScreenText(const ScreenSnapshot& snap);

// Tab-separated, a header line and then one line per cell in layout order:
// index row col kind codePoint bkColor textColor lowerHalf x yText left top right
// bottom; kind is Ordinary or PairGlyph, codePoint U+XXXX, colours #RRGGBB.
void WriteCells(const ScreenSnapshot& snap, std::ostream& out);
std::string CellsText(const ScreenSnapshot& snap);

// A line a user can act on, for a capture that did not end Accepted. accessHint
// follows "permission denied" when not empty.
std::string FailureReason(const CaptureOutcome& outcome, const std::string& port,
                          const std::string& accessHint = "");

// What the reads of one capture delivered: every byte in order (the raw reply as
// it came), and which block the current read is for.
class ReadLog {
 public:
  const std::vector<std::uint8_t>& received() const { return received_; }
  // "header", "word block", "colour block" for the first, second and third read.
  const char* BlockName() const;
  void StartRead() { ++reads_; }
  void Add(const std::uint8_t* data, std::uint32_t n) { received_.insert(received_.end(), data, data + n); }

 private:
  int reads_ = 0;
  std::vector<std::uint8_t> received_;
};

// Passes every call through to another port system and notes every read in log.
class LoggingPortSystem : public PortSystem {
 public:
  LoggingPortSystem(PortSystem& inner, ReadLog& log) : inner_(inner), log_(log) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override;
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }

 private:
  PortSystem& inner_;
  ReadLog& log_;
};

}  // namespace quorlen1::grab
