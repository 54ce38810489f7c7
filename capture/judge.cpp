#include "capture/judge.h"

#include <algorithm>
#include <cstdio>

#include "capture/forwarding_port.h"
#include "screen/screen_kinds.h"

namespace quorlen1 {

std::string Printable(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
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

std::string Byte(int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d (0x%02X)", value, static_cast<unsigned>(value) & 0xFFu);
  return text;
}

constexpr char kOtherKind[] =
    "the screen was probably misframed, or the board is of another kind (--accept-any takes "
    "its reply)";

}  // namespace

// Why the header is none a board sends; empty when it is one.
std::string HeaderRefusal(const ScreenSnapshot& snap) {
  const DisplayKind* display = FindDisplayKind(snap.displayType);
  if (display == nullptr) {
    std::string sent;
    for (const DisplayKind& k : kDisplayKinds) {
      sent += (sent.empty() ? "" : " or ") + std::to_string(k.code) + " (" + k.name + ")";
    }
    return "unknown display type " + Byte(snap.displayType) + ": a board sends " + sent + "; " +
           kOtherKind;
  }
  const TileKind* tile = FindTileKind(snap.tileMode);
  if (tile == nullptr) {
    std::string sent;
    for (const TileKind& k : kTileKinds) {
      sent += (sent.empty() ? "" : " or ") + std::to_string(k.code) + " (" + k.name + " tiles)";
    }
    return "unknown tile mode " + Byte(snap.tileMode) + ": a board sends " + sent + "; " +
           kOtherKind;
  }
  const TileGrid most = WholeTiles(*display, *tile);
  const std::string size = std::to_string(snap.cols) + " x " + std::to_string(snap.rows);
  if (snap.cols == 0 || snap.rows == 0) {
    return size + " tiles: no screen (a board sends at least one column and one row); " +
           kOtherKind;
  }
  if (snap.cols > most.cols || snap.rows > most.rows) {
    return size + " tiles do not fit " + display->name + "'s " + std::to_string(display->width) +
           "x" + std::to_string(display->height) + " picture in " + tile->name +
           " tiles (at most " + std::to_string(most.cols) + " x " + std::to_string(most.rows) +
           "); " + kOtherKind;
  }
  return "";
}


namespace {

// More than a driver's input queue holds: what is queued is read in one call.
constexpr std::uint32_t kMostAfterReply = 65536;

class LoggingPort : public ForwardingPort {
 public:
  struct Setup {
    bool checkAfterReply;
    std::uint32_t quietMs;
    bool cutRefused;
    bool anyKind;
    bool* skipSleep;
    const std::function<void()>* replyWhole;
  };
  LoggingPort(std::unique_ptr<SerialPort> inner, PortSystem& ports, ReadLog& log, const Setup& setup)
      : ForwardingPort(std::move(inner)), ports_(ports), log_(log), setup_(setup) {
    log_.NoteDrainQuiet(setup_.quietMs);
  }
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
    std::uint32_t got = 0;
    log_.StartRead();
    bool ok = false;
    if (log_.reads() == 2 && setup_.cutRefused && HeaderRefused()) {
      ok = ReadRefusedWords(data, n, &got);
    } else {
      ok = inner().ReadFile(data, n, &got);
    }
    log_.Add(static_cast<const std::uint8_t*>(data), got);
    if (read) *read = got;
    return ok;
  }
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    requested_ = true;
    return inner().WriteFile(data, n, written);
  }
  // The exchange's drain starts with a purge before anything is read: the place
  // for the longer quiet a capture that went wrong asks of the next one. Every
  // purge before the request first keeps what it would drop, as evidence.
  bool PurgeComm(std::uint32_t flags) override {
    if (requested_ || (flags & kPurgeRxClear) == 0) return inner().PurgeComm(flags);
    if (!CollectQueued()) return false;
    if (!drainSeen_ && log_.reads() == 0) {
      drainSeen_ = true;
      if (setup_.quietMs > kQuietWaitMs) {
        if (!WaitForLongQuiet()) return false;
      } else if (inner().KnownQuietFor(kQuietWaitMs)) {
        *setup_.skipSleep = true;  // the line has been quiet that long already
      }
    }
    return inner().PurgeComm(flags);
  }
  // The exchange closes the port right after a whole colour block: the moment
  // to look whether the reply really ended there, before the line is let go.
  bool CloseHandle() override {
    if (log_.reads() == 3 && log_.lastReadBytes() == kColorBlockBytes) {
      if (*setup_.replyWhole) (*setup_.replyWhole)();
      if (setup_.checkAfterReply) CheckAfterReply();
    }
    return inner().CloseHandle();
  }

 private:
  // As the drain before the request judges a quiet line: one interval time-out,
  // then the driver's count of bytes received and not read.
  void CheckAfterReply() {
    ports_.Sleep(kQuietWaitMs);
    std::uint32_t queued = 0;
    if (!inner().ClearCommError(nullptr, &queued)) {
      log_.NoteAfterReply(AfterReply::Unknown, 0);
      return;
    }
    if (queued == 0) {
      log_.NoteAfterReply(AfterReply::Quiet, 0);
      inner().NoteQuiet(kQuietWaitMs);
      return;
    }
    // Noted first: this read is no block of the reply (no progress line shows it).
    log_.NoteAfterReply(AfterReply::Bytes, queued);
    // They are queued, so the read returns at once; they belong with the raw bytes.
    std::vector<std::uint8_t> after(std::min(queued, kMostAfterReply));
    std::uint32_t got = 0;
    inner().ReadFile(after.data(), static_cast<std::uint32_t>(after.size()), &got);
    log_.Add(after.data(), std::min(got, static_cast<std::uint32_t>(after.size())));
  }

  // What is queued before the request is read rather than dropped, so that the
  // judge can see what an earlier reply left; a read of what is queued returns
  // at once. What does not fit the log's keep is dropped by the purge after.
  bool CollectQueued() {
    std::uint32_t queued = 0;
    if (!inner().ClearCommError(nullptr, &queued)) return false;
    if (queued == 0) return true;
    std::vector<std::uint8_t> bytes(std::min(queued, kMostAfterReply));
    std::uint32_t got = 0;
    inner().ReadFile(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &got);
    got = std::min(got, static_cast<std::uint32_t>(bytes.size()));
    log_.NoteDrained(bytes.data(), got, std::max(got, queued));
    return true;
  }

  // Rounds of at most one interval time-out; any byte drops the input and starts
  // the quiet again. A line still sending after the quiet asked plus the
  // exchange's own allowance is handed to the exchange's drain, which refuses it.
  // A quiet that ends in more bytes is a stall of the line at least that long.
  bool WaitForLongQuiet() {
    const std::uint32_t busyLimit = setup_.quietMs + kQuietWaitMs * kQuietRounds;
    if (!inner().PurgeComm(kPurgeRxClear)) return false;
    std::uint32_t quiet = 0;
    std::uint32_t busy = 0;
    while (quiet < setup_.quietMs) {
      const std::uint32_t step = std::min(kQuietWaitMs, setup_.quietMs - quiet);
      ports_.Sleep(step);
      std::uint32_t errors = 0;
      std::uint32_t queued = 0;
      if (!inner().ClearCommError(&errors, &queued)) return false;
      if (queued == 0) {
        quiet += step;
        continue;
      }
      if (quiet >= kQuietWaitMs) log_.NoteStall(quiet);
      if (!CollectQueued()) return false;
      if (!inner().PurgeComm(kPurgeRxClear)) return false;
      busy += quiet + step;
      quiet = 0;
      if (busy >= busyLimit) break;
    }
    return true;
  }

  // The header read just now is none a board sends.
  bool HeaderRefused() const {
    const std::vector<std::uint8_t>& r = log_.received();
    if (r.size() < kHeaderBytes) return false;
    ScreenSnapshot header;
    header.displayType = r[0];
    header.tileMode = r[1];
    header.cols = r[2];
    header.rows = r[3];
    return !setup_.anyKind && !HeaderRefusal(header).empty();
  }

  // The word block of a refused header, under a total time-out of the line time
  // at full speed and a second, the interval time-out as it was.
  bool ReadRefusedWords(void* data, std::uint32_t n, std::uint32_t* got) {
    CommTimeouts bounded = kCaptureTimeouts;
    bounded.ReadTotalTimeoutMultiplier = 0;
    bounded.ReadTotalTimeoutConstant = LineTimeMs(n) + 1000;
    if (!inner().SetCommTimeouts(bounded)) return inner().ReadFile(data, n, got);
    const bool ok = inner().ReadFile(data, n, got);
    inner().SetCommTimeouts(kCaptureTimeouts);
    if (*got < n) log_.NoteHeaderCutShort();
    return ok;
  }

  PortSystem& ports_;
  ReadLog& log_;
  Setup setup_;
  bool drainSeen_ = false;
  bool requested_ = false;
};

// A held port lent to one capture: its close keeps the line.
class LentPort : public ForwardingPort {
 public:
  explicit LentPort(SerialPort& held) : ForwardingPort(held) {}
  bool CloseHandle() override { return true; }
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
  const std::string identity = port->LineIdentity();
  log_.NoteLineKey(name + "\n" + identity);
  const std::uint32_t quiet = opened_ ? opened_(identity) : quietMs_;
  const LoggingPort::Setup setup{checkAfterReply_, quiet, cutRefused_, anyKind_, &skipSleep_,
                                 &replyWhole_};
  return std::make_unique<LoggingPort>(std::move(port), inner_, log_, setup);
}

std::unique_ptr<SerialPort> HeldLine::CreateFile(const std::string& name, OpenError* error) {
  if (port_ && name != name_) Release();
  if (port_ && probeName_) {
    OpenError probe;
    std::unique_ptr<SerialPort> other = inner_.CreateFile(name, &probe);
    if (other) {
      Release();  // the name leads to another line now: that one is held
      port_ = std::move(other);
    } else if (probe.failure != OpenFailure::Busy && probe.failure != OpenFailure::AccessDenied) {
      Release();
      if (error) *error = probe;
      return nullptr;
    }
  }
  if (!port_) {
    port_ = inner_.CreateFile(name, error);
    if (!port_) return nullptr;
    name_ = name;
  }
  return std::make_unique<LentPort>(*port_);
}

void HeldLine::Release() {
  if (!port_) return;
  port_->CloseHandle();
  port_.reset();
}

std::string RejectionReason(const ScreenSnapshot& snap, const ReadLog& log, bool anyKind) {
  const std::string header = anyKind ? "" : HeaderRefusal(snap);
  if (log.afterReply() == AfterReply::Bytes) {
    std::string reason = "bytes after the reply (" + std::to_string(log.bytesAfterReply()) +
                         " within " + std::to_string(kQuietWaitMs) +
                         " ms of the colour block): the screen was probably misframed - another "
                         "program or a restarting board on the line";
    if (!header.empty()) {
      reason += "; its header is none a board sends (" + header.substr(0, header.find(':')) + ")";
    }
    return reason;
  }
  if (!header.empty()) return header;
  if (log.afterReply() == AfterReply::Unknown) {
    return "the line could not be checked after the reply (the device went away?), so the "
           "screen may be misframed";
  }
  return "";
}

std::uint32_t QuietAfter(const CaptureOutcome& o, const ScreenSnapshot& snap, bool refused,
                         std::uint32_t previousMs) {
  if (o.accepted() && !refused) return kQuietWaitMs;
  const bool partHeader = o.step == CaptureStep::HeaderRead && (o.got > 0 || o.readFailed);
  const bool shortBlock = o.step == CaptureStep::WordRead || o.step == CaptureStep::ColorRead;
  if (refused || partHeader || shortBlock) {
    const std::uint64_t announced =
        partHeader ? kHeaderBytes
                   : ReplyBytes(static_cast<unsigned>(snap.cols), static_cast<unsigned>(snap.rows));
    return std::max(kLongQuietMinMs, LineTimeMs(announced) + kQuietWaitMs);
  }
  // Nothing was read: what the line owed before (a stalled board still to
  // resume) is owed still, and the request just sent may be answered late.
  return std::max(previousMs, kQuietWaitMs);
}

namespace {

// A front end's window without a status box of its own: the text is kept in the
// outcome, an assertion report goes where the options say.
class JudgeHost : public CaptureHost {
 public:
  explicit JudgeHost(const JudgeOptions& options) : options_(options) {}
  void SetStatusText(const std::string& text) override { status_ = text; }
  const std::string& status() const { return status_; }
  void RequestRepaint() override {}
  void ReportAssertion(const char* file, int line) override {
    if (options_.reportAssertion) options_.reportAssertion(file, line);
  }

 private:
  const JudgeOptions& options_;
  std::string status_;
};

}  // namespace

JudgedCapture CaptureAndJudge(PortSystem& ports, const std::string& port, ScreenSnapshot& snap,
                              ReadLog& log, const JudgeOptions& options) {
  return CaptureAndJudge(ports, port, snap, log, options, {});
}

JudgedCapture CaptureAndJudge(PortSystem& ports, const std::string& port, ScreenSnapshot& snap,
                              ReadLog& log, const JudgeOptions& options,
                              const std::function<std::uint32_t(const std::string&)>& opened) {
  LoggingPortSystem looked(ports, log, true, options.quietMs);
  looked.CutRefusedHeaders(options.acceptAny);
  if (opened) looked.OnOpen(opened);
  JudgeHost host(options);
  if (options.replyWhole) {
    looked.OnReplyWhole([&options, &snap, &host] { options.replyWhole(snap, host.status()); });
  }
  CommLink link;
  JudgedCapture judged;
  judged.outcome = RunCapture(looked, link, port, snap, host);
  if (judged.outcome.accepted()) {
    judged.rejection = RejectionReason(snap, log, options.acceptAny);
    judged.reason = judged.rejection;
  } else if (judged.outcome.step == CaptureStep::WordRead && log.headerCutShort()) {
    judged.reason = HeaderRefusal(snap) +
                    "; its word block came slower than the line's speed and was not waited for";
  } else {
    std::string hint;
    if (judged.outcome.step == CaptureStep::Open &&
        judged.outcome.openFailure == OpenFailure::AccessDenied && options.accessHint) {
      hint = options.accessHint(port);
    }
    CaptureOutcome shown = judged.outcome;  // the detail may quote the name too
    shown.openDetail = Printable(shown.openDetail);
    judged.reason = FailureReason(shown, Printable(port), hint);
  }
  judged.nextQuietMs = QuietAfter(judged.outcome, snap, judged.refused(), options.quietMs);
  return judged;
}

}  // namespace quorlen1
