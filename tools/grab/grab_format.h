// What quorlen1-grab writes: the screen as text, the laid-out cells as a table,
// the reason behind an "Error", and the raw bytes a capture received.
#pragma once
#include <chrono>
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
// Which tile rows that folding leaves out (all false outside 16x16 tiles).
std::vector<bool> FoldedRows(const ScreenSnapshot& snap);

// Tab-separated, a header line and then one line per cell in layout order:
// index row col kind codePoint bkColor textColor lowerHalf x yText left top right
// bottom; kind is Ordinary or PairGlyph, codePoint U+XXXX, colours #RRGGBB.
void WriteCells(const ScreenSnapshot& snap, std::ostream& out);
std::string CellsText(const ScreenSnapshot& snap);

// A line a user can act on, for a capture that did not end Accepted. accessHint
// follows "permission denied" when not empty.
std::string FailureReason(const CaptureOutcome& outcome, const std::string& port,
                          const std::string& accessHint = "");

// What the line held after a whole reply, looked at once the colour block was in.
enum class AfterReply : std::uint8_t {
  NotChecked,  // no whole reply, or the check was not asked for
  Quiet,       // nothing came for one interval time-out
  Bytes,       // bytes followed the colour block
  Unknown,     // the check could not be made (interrupted, --timeout, the port failed)
};

// What the reads of one capture delivered: every byte in order (the raw reply as
// it came, then whatever followed it and could be read at once), which block the
// current read is for, and what followed the reply.
class ReadLog {
 public:
  const std::vector<std::uint8_t>& received() const { return received_; }
  AfterReply afterReply() const { return afterReply_; }
  // The bytes that followed the colour block, as many as were queued when looked at.
  std::uint32_t bytesAfterReply() const { return bytesAfterReply_; }
  void NoteAfterReply(AfterReply seen, std::uint32_t bytes) {
    afterReply_ = seen;
    bytesAfterReply_ = bytes;
  }
  int reads() const { return reads_; }
  // What the current (or last) read delivered.
  std::uint32_t lastReadBytes() const { return lastRead_; }
  // "header", "word block", "colour block" for the first, second and third read.
  const char* BlockName() const;
  void StartRead() {
    ++reads_;
    lastRead_ = 0;
    readStarted_ = std::chrono::steady_clock::now();
  }
  // When the current (or last) read began.
  std::chrono::steady_clock::time_point ReadStarted() const { return readStarted_; }
  void Add(const std::uint8_t* data, std::uint32_t n) {
    received_.insert(received_.end(), data, data + n);
    lastRead_ += n;
  }

 private:
  int reads_ = 0;
  std::uint32_t lastRead_ = 0;
  AfterReply afterReply_ = AfterReply::NotChecked;
  std::uint32_t bytesAfterReply_ = 0;
  std::chrono::steady_clock::time_point readStarted_{};
  std::vector<std::uint8_t> received_;
};

// The reply has no framing, so a screen read out of step (the tail of an earlier
// reply, a stray byte before this one, noise) can look whole to the exchange. Why
// an accepted reply is refused, empty when it stands: a display type no board
// sends, or bytes that followed the colour block (log.afterReply()).
std::string RejectionReason(const ScreenSnapshot& snap, const ReadLog& log);

// Passes every call through to another port system and notes every read in log.
// With checkAfterReply, closing a port whose last read was a whole colour block
// first waits one interval time-out (through inner's Sleep, so an interruption
// or --timeout ends it) and notes in log whether anything followed; what is
// queued then is read into the log too.
class LoggingPortSystem : public PortSystem {
 public:
  LoggingPortSystem(PortSystem& inner, ReadLog& log, bool checkAfterReply)
      : inner_(inner), log_(log), checkAfterReply_(checkAfterReply) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override;
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }

 private:
  PortSystem& inner_;
  ReadLog& log_;
  bool checkAfterReply_;
};

}  // namespace quorlen1::grab
