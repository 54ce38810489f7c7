#include "tools/grab/grab_format.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "screen/screen_word.h"
#include "view/layout.h"

namespace quorlen1::grab {

std::string Utf8(char16_t unit) {
  unsigned u = unit;
  if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

std::string HexColor(ColorRef color) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", RedOf(color), GreenOf(color), BlueOf(color));
  return buf;
}

std::string ScreenText(const ScreenSnapshot& snap) {
  std::string text;
  LayoutCells(snap, [&](const ScreenCell& cell) {
    text += Utf8(cell.glyph.codePoint);
    if (cell.col == snap.cols - 1) text += '\n';
  });
  return text;
}

std::vector<bool> FoldedRows(const ScreenSnapshot& snap) {
  const auto cols = static_cast<std::size_t>(std::max(0, snap.cols));
  const auto rows = static_cast<std::size_t>(std::max(0, snap.rows));
  std::vector<bool> folded(rows, false);
  if (snap.tileMode != kTileMode16 || snap.words.size() < cols * rows) return folded;
  for (std::size_t r = 1; r < rows; ++r) {
    if (folded[r - 1]) continue;
    bool lowerOfAbove = cols > 0;
    for (std::size_t c = 0; c < cols && lowerOfAbove; ++c) {
      const std::uint16_t up = snap.words[(r - 1) * cols + c];
      const std::uint16_t low = snap.words[r * cols + c];
      lowerOfAbove = IsLowerHalf(low) && !IsLowerHalf(up) && CharCode(low) == CharCode(up);
    }
    folded[r] = lowerOfAbove;
  }
  return folded;
}

std::string FoldedScreenText(const ScreenSnapshot& snap) {
  if (snap.cols <= 0 || snap.rows <= 0) return ScreenText(snap);
  const std::vector<bool> folded = FoldedRows(snap);
  std::string text;
  LayoutCells(snap, [&](const ScreenCell& cell) {
    if (folded[static_cast<std::size_t>(cell.row)]) return;
    text += Utf8(cell.glyph.codePoint);
    if (cell.col == snap.cols - 1) text += '\n';
  });
  return text;
}

std::string CellsText(const ScreenSnapshot& snap) {
  std::ostringstream out;
  WriteCells(snap, out);
  return out.str();
}

void WriteCells(const ScreenSnapshot& snap, std::ostream& out) {
  out << "index\trow\tcol\tkind\tcodePoint\tbkColor\ttextColor\tlowerHalf\tx\tyText\tleft\ttop"
         "\tright\tbottom\n";
  LayoutCells(snap, [&](const ScreenCell& c) {
    char cp[8];
    std::snprintf(cp, sizeof cp, "U+%04X", static_cast<unsigned>(c.glyph.codePoint));
    out << c.index << '\t' << c.row << '\t' << c.col << '\t'
        << (c.glyph.kind == GlyphKind::PairGlyph ? "PairGlyph" : "Ordinary") << '\t' << cp
        << '\t' << HexColor(c.glyph.bkColor) << '\t' << HexColor(c.glyph.textColor) << '\t'
        << (c.glyph.lowerHalf ? 1 : 0) << '\t' << c.x << '\t' << c.yText << '\t'
        << c.clipRect.left << '\t' << c.clipRect.top << '\t' << c.clipRect.right << '\t'
        << c.clipRect.bottom << '\n';
  });
}

namespace {

std::string Counted(const char* what, const CaptureOutcome& o) {
  return std::string(what) + ": got " + std::to_string(o.got) + " of " +
         std::to_string(o.expected) + " bytes";
}

std::string ReadReason(const char* block, const CaptureOutcome& o) {
  if (o.readFailed) {
    return std::string("read failed in the ") + block + " (line error, or the device went away)" +
           " after " + std::to_string(o.got) + " of " + std::to_string(o.expected) + " bytes";
  }
  return Counted((std::string(block) + " short").c_str(), o);
}

}  // namespace

std::string FailureReason(const CaptureOutcome& o, const std::string& port,
                          const std::string& accessHint) {
  switch (o.step) {
    case CaptureStep::Open: {
      const std::string head = "cannot open " + port + ": ";
      switch (o.openFailure) {
        case OpenFailure::NotFound:
          return head + "no such port" + (o.openDetail.empty() ? "" : " (" + o.openDetail + ")");
        case OpenFailure::AccessDenied:
          return head + "permission denied" + (accessHint.empty() ? "" : " (" + accessHint + ")");
        case OpenFailure::Busy:
          return head + "busy, " + (o.openDetail.empty() ? "held by another program" : o.openDetail);
        case OpenFailure::Directory: return port + ": a directory, not a serial port";
        case OpenFailure::OwnTerminal: return port + ": your own terminal, not a serial port";
        default: return head + (o.openDetail.empty() ? "the system refused it" : o.openDetail);
      }
    }
    case CaptureStep::SetupComm:
    case CaptureStep::GetCommState: return port + ": not a serial port";
    case CaptureStep::SetCommState: return port + ": the line cannot be set to 115200 8N1";
    case CaptureStep::SetCommTimeouts: return port + ": the time-outs cannot be set";
    case CaptureStep::QuietLine:
      return "the line never went quiet: another program or a board still sending";
    case CaptureStep::HeaderRead:
      if (!o.readFailed && o.got == 0) return "no reply within the header time-out";
      return ReadReason("header", o);
    case CaptureStep::WordRead: return ReadReason("word block", o);
    case CaptureStep::ColorRead: return ReadReason("colour block", o);
    case CaptureStep::Accepted: break;
  }
  return "";
}

namespace {

// More than a driver's input queue holds: what is queued is read in one call.
constexpr std::uint32_t kMostAfterReply = 65536;

class LoggingPort : public SerialPort {
 public:
  LoggingPort(std::unique_ptr<SerialPort> inner, PortSystem& ports, ReadLog& log,
              bool checkAfterReply)
      : inner_(std::move(inner)), ports_(ports), log_(log), checkAfterReply_(checkAfterReply) {}
  bool SetupComm(std::uint32_t in, std::uint32_t out) override { return inner_->SetupComm(in, out); }
  bool GetCommState(Dcb& dcb) override { return inner_->GetCommState(dcb); }
  bool SetCommState(const Dcb& dcb) override { return inner_->SetCommState(dcb); }
  bool SetCommTimeouts(const CommTimeouts& t) override { return inner_->SetCommTimeouts(t); }
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    return inner_->WriteFile(data, n, written);
  }
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
    std::uint32_t got = 0;
    log_.StartRead();
    const bool ok = inner_->ReadFile(data, n, &got);
    log_.Add(static_cast<const std::uint8_t*>(data), got);
    if (read) *read = got;
    return ok;
  }
  bool PurgeComm(std::uint32_t flags) override { return inner_->PurgeComm(flags); }
  bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) override {
    return inner_->ClearCommError(errors, inQueue);
  }
  // The exchange closes the port right after a whole colour block: the moment
  // to look whether the reply really ended there, before the line is let go.
  bool CloseHandle() override {
    if (checkAfterReply_ && log_.reads() == 3 && log_.lastReadBytes() == kColorBlockBytes) {
      CheckAfterReply();
    }
    return inner_->CloseHandle();
  }

 private:
  // As the drain before the request judges a quiet line: one interval time-out,
  // then the driver's count of bytes received and not read.
  void CheckAfterReply() {
    ports_.Sleep(kQuietWaitMs);
    std::uint32_t queued = 0;
    if (!inner_->ClearCommError(nullptr, &queued)) {
      log_.NoteAfterReply(AfterReply::Unknown, 0);
      return;
    }
    if (queued == 0) {
      log_.NoteAfterReply(AfterReply::Quiet, 0);
      return;
    }
    // Noted first: this read is no block of the reply (no progress line shows it).
    log_.NoteAfterReply(AfterReply::Bytes, queued);
    // They are queued, so the read returns at once; they belong with the raw bytes.
    std::vector<std::uint8_t> after(std::min(queued, kMostAfterReply));
    std::uint32_t got = 0;
    inner_->ReadFile(after.data(), static_cast<std::uint32_t>(after.size()), &got);
    log_.Add(after.data(), std::min(got, static_cast<std::uint32_t>(after.size())));
  }

  std::unique_ptr<SerialPort> inner_;
  PortSystem& ports_;
  ReadLog& log_;
  bool checkAfterReply_;
};

}  // namespace

const char* ReadLog::BlockName() const {
  switch (reads_) {
    case 0:
    case 1: return "header";
    case 2: return "word block";
    default: return "colour block";
  }
}

std::unique_ptr<SerialPort> LoggingPortSystem::CreateFile(const std::string& name,
                                                          OpenError* error) {
  std::unique_ptr<SerialPort> port = inner_.CreateFile(name, error);
  if (!port) return nullptr;
  return std::make_unique<LoggingPort>(std::move(port), inner_, log_, checkAfterReply_);
}

std::string RejectionReason(const ScreenSnapshot& snap, const ReadLog& log) {
  const bool knownType =
      snap.displayType == kDisplayTypeVga || snap.displayType == kDisplayTypeXga;
  char value[32];
  std::snprintf(value, sizeof value, "%d (0x%02X)", static_cast<int>(snap.displayType),
                static_cast<unsigned>(snap.displayType) & 0xFFu);
  if (log.afterReply() == AfterReply::Bytes) {
    std::string reason = "bytes after the reply (" + std::to_string(log.bytesAfterReply()) +
                         " within " + std::to_string(kQuietWaitMs) +
                         " ms of the colour block): the screen was probably misframed - another "
                         "program or a restarting board on the line";
    if (!knownType) reason += "; its display type " + std::string(value) + " is none a board sends";
    return reason;
  }
  if (!knownType) {
    return "unknown display type " + std::string(value) +
           ": a board sends 86 (VGA) or 88 (XGA); the screen was probably misframed, or the "
           "board is of another kind (--accept-any takes its reply)";
  }
  if (log.afterReply() == AfterReply::Unknown) {
    return "the line could not be checked after the reply (the device went away?), so the "
           "screen may be misframed";
  }
  return "";
}

}  // namespace quorlen1::grab
