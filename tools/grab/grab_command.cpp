#include "tools/grab/grab_command.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>

#include "capture/exchange.h"
#include "quorlen1/version.h"
#include "tools/board/demo.h"
#include "tools/grab/grab_format.h"
#include "tools/grab/grab_output.h"
#include "tools/grab/grab_request.h"

namespace quorlen1::grab {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitAccepted = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignalBase = 128;
constexpr char kProgram[] = "quorlen1-grab";

// The dialog's host, on a console: the status line is kept for the end, debug
// assertion reports go to stderr at once and the capture goes on.
class ConsoleHost : public CaptureHost {
 public:
  explicit ConsoleHost(GrabSystem& system) : system_(system) {}
  void SetStatusText(const std::string& text) override { status = text; }
  void RequestRepaint() override {}
  void ReportAssertion(const char* file, int line) override {
    system_.WriteText(Stream::Err, std::string(file) + ":" + std::to_string(line) +
                                       ": assertion failed\n", nullptr);
  }
  std::string status;

 private:
  GrabSystem& system_;
};

// A read's progress on one line of stderr, redrawn in place and cleared at the
// end; only on a terminal, and only for a read that may last over a second.
class ProgressLine {
 public:
  static constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

  ProgressLine(GrabSystem& system, const ReadLog& log, Clock::time_point deadline, bool bounded)
      : system_(system), log_(log), deadline_(deadline), bounded_(bounded),
        enabled_(system.IsTerminal(Stream::Err)) {}
  ~ProgressLine() { Clear(); }

  void Show(std::uint32_t got, std::uint32_t asked, std::uint32_t msLeft) {
    if (!enabled_ || log_.afterReply() != AfterReply::NotChecked) return;
    const CommTimeouts& t = kCaptureTimeouts;
    const std::uint64_t mayLast =
        std::uint64_t{t.ReadTotalTimeoutMultiplier} * asked + t.ReadTotalTimeoutConstant;
    if (mayLast <= 1000) return;
    const Clock::time_point now = Clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && got != asked) return;
    // The latest the read can last: its total time-out, and the --timeout bound.
    // (While bytes flow, the interval time-out the port reports is always near
    // and says nothing.)
    if (msLeft != kNoLimit) {
      const auto total = log_.ReadStarted() + std::chrono::milliseconds(mayLast);
      msLeft = static_cast<std::uint32_t>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(total - now).count()));
    }
    if (bounded_) {
      const auto untilDeadline =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
      if (untilDeadline < msLeft) msLeft = static_cast<std::uint32_t>(std::max<long long>(0, untilDeadline));
    }
    last_ = now;
    std::string line = "\r" + std::string(log_.BlockName()) + ": " + std::to_string(got) + " of " +
                       std::to_string(asked) + " bytes";
    if (msLeft != kNoLimit) {
      char left[48];
      std::snprintf(left, sizeof left, ", gives up in %.1f s", msLeft / 1000.0);
      line += left;
    }
    system_.WriteText(Stream::Err, line + "\x1b[K", nullptr);
    shown_ = true;
  }

  void Clear() {
    if (shown_) system_.WriteText(Stream::Err, "\r\x1b[K", nullptr);
    shown_ = false;
  }

 private:
  GrabSystem& system_;
  const ReadLog& log_;
  Clock::time_point deadline_;
  bool bounded_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point last_{};
};

struct Capture {
  CaptureOutcome outcome;
  std::string rejection;  // why a reply the exchange accepted is refused; empty: it stands
  bool timedOut = false;
  bool ok() const { return outcome.accepted() && rejection.empty() && !timedOut; }
  // The exchange composed a status line, and the command refused the reply.
  bool refused() const { return outcome.accepted() && !ok(); }
};

// One capture into snap: the line's own time-outs, and the request's bound on the
// whole; log keeps the bytes received.
Capture CaptureOnce(GrabSystem& system, const Request& req, const std::string& port,
                    ScreenSnapshot& snap, ReadLog& log, ConsoleHost& host) {
  const auto boundMs = static_cast<std::uint32_t>(std::ceil(req.timeoutSeconds * 1000.0));
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(boundMs);
  ProgressLine progress(system, log, deadline, boundMs > 0);
  const std::unique_ptr<PortSystem> ports = system.CapturePorts(
      boundMs, [&progress](std::uint32_t got, std::uint32_t asked, std::uint32_t msLeft) {
        progress.Show(got, asked, msLeft);
      });
  LoggingPortSystem logging(*ports, log, !req.acceptAny);
  CommLink link;
  Capture c;
  c.outcome = RunCapture(logging, link, port, snap, host);
  progress.Clear();
  if (c.outcome.accepted() && !req.acceptAny) c.rejection = RejectionReason(snap, log);
  c.timedOut = boundMs > 0 && !c.ok() && Clock::now() >= deadline;
  return c;
}

std::string Reason(GrabSystem& system, const Capture& c, const Request& req,
                   const std::string& port) {
  if (c.timedOut) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g", req.timeoutSeconds);
    return "no whole reply within the --timeout of " + std::string(secs) + " s";
  }
  if (c.outcome.accepted()) return c.rejection;
  std::string hint;
  if (c.outcome.step == CaptureStep::Open && c.outcome.openFailure == OpenFailure::AccessDenied) {
    hint = system.AccessHint(port);
  }
  CaptureOutcome shown = c.outcome;  // the detail may quote the name too
  shown.openDetail = Printable(shown.openDetail);
  return FailureReason(shown, Printable(port), hint);
}

void Say(GrabSystem& system, const std::string& line) {
  system.WriteText(Stream::Err, std::string(kProgram) + ": " + line + "\n", nullptr);
}

// stdout's text; a failed write is said and is an Error.
bool Out(GrabSystem& system, const std::string& text) {
  std::string why;
  if (system.WriteText(Stream::Out, text, &why)) return true;
  if (system.Interruption() == 0) Say(system, "cannot write to stdout: " + why);
  return false;
}

std::string TextOf(const ScreenSnapshot& snap, Output output) {
  return output == Output::TilesText ? ScreenText(snap) : FoldedScreenText(snap);
}

// A name for --png: local time, no colon, so it is a valid file name everywhere.
std::string TimestampedPngName() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  char name[64] = "quorlen1.png";
  if (local != nullptr) std::strftime(name, sizeof name, "quorlen1-%Y%m%d-%H%M%S.png", local);
  return name;
}

// Writes a file whole through an OutputFile; produce hands it the bytes. An
// interruption while it is written discards it.
template <typename Produce>
bool WriteWhole(GrabSystem& system, const std::string& target, bool neverReplace,
                std::string* written, Produce produce, std::string* why) {
  OutputFile file(system, [&system](const std::error_code& error) { return system.FileErrorText(error); });
  const bool device = system.IsDevice(target);
  if (!device && !neverReplace) {
    *why = system.RefusesReplacing(target);
    if (!why->empty()) return false;
  }
  if (!(device ? file.OpenDevice(target, why) : file.Open(target, why))) return false;
  system.NotePartialFile(file.TempPath());
  const ByteWriter writer = [&](const std::uint8_t* data, std::size_t n) {
    return system.Interruption() == 0 && file.Write(data, n);
  };
  const bool produced = produce(writer, why);
  bool ok = false;
  if (system.Interruption() != 0) {
    *why = "interrupted";
  } else if (!file.error().empty()) {
    *why = file.error();  // the file's own reason says more than the producer's
  } else if (produced) {
    ok = neverReplace ? file.CommitNew(written, why) : file.Commit(why);
    if (ok && !neverReplace && written) *written = target;
  } else if (why->empty()) {
    *why = "write failed";
  }
  if (!ok) file.Discard();
  system.NotePartialFile("");
  return ok;
}

bool SaveRaw(GrabSystem& system, const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string why;
  const bool ok = WriteWhole(
      system, path, false, nullptr,
      [&bytes](const ByteWriter& write, std::string*) { return write(bytes.data(), bytes.size()); },
      &why);
  if (!ok && system.Interruption() == 0) Say(system, "cannot write " + Printable(path) + ": " + why);
  return ok;
}

// The picture, on stdout or into its file.
bool WritePictureOutput(GrabSystem& system, const Request& req, const ScreenSnapshot& snap,
                        bool onStdout) {
  if (snap.cols == 0 || snap.rows == 0) {
    Say(system, "the board's screen is empty; no picture written");
    return false;
  }
  const std::string font = system.FindFont();
  if (font.empty()) {
    Say(system, system.MissingFontMessage());
    return false;
  }
  std::string why;
  if (onStdout) {
    bool outFailed = false;
    const ByteWriter toStdout = [&](const std::uint8_t* data, std::size_t n) {
      if (system.Interruption() != 0) return false;
      if (system.WriteBytes(data, n, &why)) return true;
      outFailed = true;
      return false;
    };
    std::string paintWhy;
    if (system.WritePicture(snap, font, req.scale, toStdout, &paintWhy)) return true;
    if (system.Interruption() != 0) return false;
    Say(system, outFailed ? "cannot write to stdout: " + why : paintWhy);
    return false;
  }
  const bool byTime = req.pngNamedByTime();
  const std::string target = byTime ? TimestampedPngName() : req.pngPath;
  std::string written;
  const bool ok = WriteWhole(
      system, target, byTime, &written,
      [&](const ByteWriter& write, std::string* reason) {
        return system.WritePicture(snap, font, req.scale, write, reason);
      },
      &why);
  if (!ok) {
    if (system.Interruption() == 0) Say(system, "cannot write " + Printable(target) + ": " + why);
    return false;
  }
  system.WriteText(Stream::Err, "wrote " + Printable(written) + "\n", nullptr);
  return true;
}

int Interrupted(GrabSystem& system) { return kExitSignalBase + system.Interruption(); }

int CaptureCommand(GrabSystem& system, const Request& req, const std::string& port) {
  ReadLog log;
  ScreenSnapshot snap;
  ConsoleHost host(system);
  const Capture c = CaptureOnce(system, req, port, snap, log, host);
  if (system.Interruption() != 0) return Interrupted(system);

  system.WriteText(Stream::Err, host.status + "\n", nullptr);
  if (c.refused()) system.WriteText(Stream::Err, std::string(kErrorStatus) + "\n", nullptr);
  if (!c.ok()) system.WriteText(Stream::Err, Reason(system, c, req, port) + "\n", nullptr);
  // The raw bytes are kept whatever the reads brought: they are what to look at
  // after an Error. A line that was never asked (it did not open or set up) has
  // none, and an older file stays as it was.
  const bool asked = c.outcome.step >= CaptureStep::HeaderRead;
  if (!req.rawPath.empty() && asked && !SaveRaw(system, req.rawPath, log.received())) {
    return system.Interruption() != 0 ? Interrupted(system) : kExitError;
  }
  if (req.output == Output::RawStdout && asked) {
    const std::vector<std::uint8_t>& raw = log.received();
    std::string why;
    if (!system.WriteBytes(raw.data(), raw.size(), &why)) {
      if (system.Interruption() != 0) return Interrupted(system);
      Say(system, "cannot write to stdout: " + why);
      return kExitError;
    }
  }
  if (!c.ok()) return kExitError;
  bool ok = true;
  switch (req.output) {
    case Output::None:
    case Output::RawStdout: break;  // written above
    case Output::Text:
    case Output::TilesText: ok = Out(system, TextOf(snap, req.output)); break;
    case Output::Cells: ok = Out(system, CellsText(snap)); break;
    case Output::PngStdout: ok = WritePictureOutput(system, req, snap, true); break;
  }
  if (ok && req.pngFile && system.Interruption() == 0) ok = WritePictureOutput(system, req, snap, false);
  if (system.Interruption() != 0) return Interrupted(system);
  return ok ? kExitAccepted : kExitError;
}

// The lines of text, each cleared to its end after it: what an earlier, longer
// line left there goes (also on the rows a line too wide for the terminal wraps
// onto, which a clear before the text would miss).
std::string ClearedToTheirEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char ch : text) {
    if (ch == '\n') out += "\x1b[K";
    out += ch;
  }
  return out;
}

// One capture every period, the text rendition redrawn in place on a terminal
// (cursor home, each line cleared to its end, then what the last frame left
// below); plain frames one after another anywhere else. On a terminal the
// cursor rests on the row after the frame, where a read's progress line on
// stderr is shown and cleared, and where the shell goes on after Ctrl+C.
int WatchCommand(GrabSystem& system, const Request& req, const std::string& port) {
  const bool tty = system.IsTerminal(Stream::Out);
  ScreenSnapshot snap;  // one snapshot, as in the dialog: a failed capture leaves it part-new
  const auto period = std::chrono::milliseconds(static_cast<long long>(req.watchSeconds * 1000.0));
  long long frame = 0;
  for (;;) {
    const Clock::time_point started = Clock::now();
    ReadLog log;
    ConsoleHost host(system);
    const Capture c = CaptureOnce(system, req, port, snap, log, host);
    if (system.Interruption() != 0) return Interrupted(system);
    ++frame;
    const std::string eol = tty ? "\x1b[K\n" : "\n";
    std::string out = tty ? "\x1b[H" : "";
    // A refused reply is an Error frame that also shows what the exchange read.
    out += (c.refused() ? std::string(kErrorStatus) : host.status) + "   [" +
           std::to_string(frame) + ", Ctrl+C ends]" + eol;
    if (c.ok()) {
      out += tty ? ClearedToTheirEnds(TextOf(snap, req.output)) : TextOf(snap, req.output);
    } else {
      if (c.refused()) out += host.status + eol;
      out += Reason(system, c, req, port) + eol;
    }
    if (tty) out += "\x1b[J";
    if (!Out(system, out)) return system.Interruption() != 0 ? Interrupted(system) : kExitError;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (elapsed < period && !system.Pause(static_cast<std::uint32_t>((period - elapsed).count()))) {
      return Interrupted(system);
    }
    if (system.Interruption() != 0) return Interrupted(system);
  }
}

int ListCommand(GrabSystem& system) {
  const std::vector<PortEntry> ports = system.ListPorts();
  std::string text;
  for (const PortEntry& p : ports) {
    text += Printable(p.name);
    for (const std::string& a : p.about) {
      if (!a.empty()) text += "\t" + Printable(a);
    }
    text += "\n";
  }
  if (!Out(system, text)) return kExitError;
  if (ports.empty()) Say(system, "no serial ports found");
  return kExitAccepted;
}

}  // namespace

int RunGrab(const std::vector<std::string>& args, GrabSystem& system) {
  const ParseResult parsed = ParseArguments(args);
  if (!parsed.ok()) {
    system.WriteText(Stream::Err,
                     std::string(kProgram) + ": " + parsed.usageError + "\nTry '" + kProgram +
                         " --help'.\n",
                     nullptr);
    return kExitUsage;
  }
  const Request& req = parsed.request;
  switch (req.action) {
    case Action::Help: return Out(system, UsageText(system.HelpWords())) ? kExitAccepted : kExitError;
    case Action::Version: return Out(system, "quorlen1-grab " QUORLEN1_VERSION "\n") ? kExitAccepted : kExitError;
    case Action::List: return ListCommand(system);
    case Action::Capture:
    case Action::Watch: break;
  }
  std::string port = req.port;
  if (req.demo != nullptr) {
    std::string why;
    if (!system.StartDemoBoard(board::DemoReply(*req.demo), &port, &why)) {
      Say(system, why);
      return kExitError;
    }
  }
  return req.action == Action::Watch ? WatchCommand(system, req, port)
                                     : CaptureCommand(system, req, port);
}

}  // namespace quorlen1::grab
