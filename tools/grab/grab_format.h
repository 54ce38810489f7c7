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

// Tab-separated, a header line and then one line per cell in layout order:
// index row col kind codePoint bkColor textColor lowerHalf x yText left top right
// bottom; kind is Ordinary or PairGlyph, codePoint U+XXXX, colours #RRGGBB.
void WriteCells(const ScreenSnapshot& snap, std::ostream& out);

// A line a user can act on, for a capture that did not end Accepted.
std::string FailureReason(const CaptureOutcome& outcome, const std::string& port);

// Passes every call through to another port system and keeps every byte that
// the reads delivered, in order: the raw reply as it came.
class RecordingPortSystem : public PortSystem {
 public:
  explicit RecordingPortSystem(PortSystem& inner) : inner_(inner) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override;
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  const std::vector<std::uint8_t>& received() const { return received_; }

 private:
  PortSystem& inner_;
  std::vector<std::uint8_t> received_;
};

}  // namespace quorlen1::grab
