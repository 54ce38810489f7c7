#include "tools/grab/grab_command.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "capture/exchange.h"
#include "capture/line_judge.h"
#include "check/cells_table.h"
#include "check/check_report.h"
#include "check/expectation.h"
#include "check/json_document.h"
#include "check/screen_diff.h"
#include "check/screen_file.h"
#include "link/net_name.h"
#include "quorlen1/version.h"
#include "session/line_session.h"
#include "emulator/demo.h"
#include "tools/grab/grab_color.h"
#include "tools/grab/grab_options.h"
#include "tools/grab/grab_output.h"
#include "tools/grab/grab_record.h"
#include "tools/grab/grab_request.h"

namespace quorlen1::grab {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitAccepted = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignalBase = 128;
constexpr char kProgram[] = "quorlen1-grab";

// A read's progress on one line of stderr, redrawn in place and cleared at the
// end; only on a terminal, and only for a read that may last over a second.
class ProgressLine {
 public:
  static constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

  ProgressLine(GrabSystem& system, const ReadLog& log, Clock::time_point deadline, bool bounded)
      : system_(system), log_(log), deadline_(deadline), bounded_(bounded),
        enabled_(system.MovesCursor(Stream::Err)) {}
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

// The judge's options of the command's captures.
JudgeOptions OptionsOf(GrabSystem& system, const Request& req) {
  JudgeOptions options;
  options.acceptAny = req.acceptAny;
  options.accessHint = [&system](const std::string& name) { return system.AccessHint(name); };
  // Debug builds: an assertion report goes to stderr at once and the capture goes on.
  options.reportAssertion = [&system](const char* file, int at) {
    system.WriteText(Stream::Err, std::string(file) + ":" + std::to_string(at) +
                                       ": assertion failed\n", nullptr);
  };
  return options;
}

// A held line's captures for other programs (between a watch's frames, or
// all a keeper does): no bound of their own, ended by an interruption.
SessionCapture ServingRequest(GrabSystem& system, const Request& req) {
  SessionCapture request;
  request.hold = true;
  request.cancelled = [&system] { return system.Interruption() != 0; };
  request.busyWaitMs = static_cast<std::uint32_t>(std::ceil(req.busyWaitSeconds * 1000.0));
  return request;
}

// One capture into snap, through the session on the line: the line's own
// time-outs, and the request's bound on the whole (a second capture the judge
// asks for included); log keeps the bytes received. With hold (a watch without
// a --timeout), the line is held between captures. replyWhole and
// replyDropped: JudgeOptions'.
JudgedCapture CaptureOnce(GrabSystem& system, const Request& req, const std::string& port,
                          ScreenSnapshot& snap, ReadLog& log, LineSession& session, bool hold = false,
                          std::function<void(const ScreenSnapshot&, const std::string&)> replyWhole = {},
                          std::function<void()> replyDropped = {}) {
  const auto boundMs = static_cast<std::uint32_t>(std::ceil(req.timeoutSeconds * 1000.0));
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  ProgressLine progress(system, log, deadline, boundMs > 0);
  SessionCapture request;
  request.timeoutMs = boundMs;
  request.hold = hold;
  request.progress = [&progress](std::uint32_t got, std::uint32_t asked, std::uint32_t msLeft) {
    progress.Show(got, asked, msLeft);
  };
  request.cancelled = [&system] { return system.Interruption() != 0; };
  request.busyWaitMs = static_cast<std::uint32_t>(std::ceil(req.busyWaitSeconds * 1000.0));
  JudgeOptions options = OptionsOf(system, req);
  options.replyWhole = std::move(replyWhole);
  options.replyDropped = std::move(replyDropped);
  JudgedCapture judged = session.Capture(port, request, options, snap, log);
  progress.Clear();
  return judged;
}

// The port systems a session makes for the command's captures: the system's
// own, each bounded by its capture's deadline.
LineSession::MakePorts PortsOf(GrabSystem& system) {
  return [&system](std::uint32_t deadlineMs, ReadProgress progress) {
    return system.CapturePorts(deadlineMs, std::move(progress));
  };
}

std::string Reason(const JudgedCapture& c, const Request& req) {
  // A line still held when the --timeout ended the busy wait: that is why.
  if (c.timedOut && !BusyOpen(c)) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g", req.timeoutSeconds);
    return "no whole reply within the --timeout of " + std::string(secs) + " s";
  }
  return c.reason;
}

void Say(GrabSystem& system, const std::string& line) {
  system.WriteText(Stream::Err, std::string(kProgram) + ": " + line + "\n", nullptr);
}

// stdout's text, whole (a signal never cuts a document or a line of JSON
// Lines); a failed write is said and is an Error.
bool Out(GrabSystem& system, const std::string& text) {
  std::string why;
  if (system.WriteDocument(Stream::Out, text, &why)) return true;
  if (system.Interruption() == 0) Say(system, "cannot write to stdout: " + why);
  return false;
}

// Colour on a terminal unless NO_COLOR says otherwise (set and not empty).
// Painted with sequences (not only named in a difference), it needs a terminal
// that carries them out: a console that would show them as text gets none,
// even when asked.
bool ColorFor(GrabSystem& system, Choice choice, Stream stream, bool painted) {
  if (painted && system.IsTerminal(stream) && !system.TakesColor(stream)) return false;
  if (choice != Choice::Auto) return choice == Choice::On;
  const char* no = std::getenv("NO_COLOR");
  const bool terminal = painted ? system.TakesColor(stream) : system.IsTerminal(stream);
  return terminal && (no == nullptr || *no == '\0');
}

TextStyle StyleOf(GrabSystem& system, const Request& req) {
  TextStyle style;
  style.color = ColorFor(system, req.color, Stream::Out, true);
  style.nearest = req.nearest == Choice::Auto ? system.IsTerminal(Stream::Out) : req.nearest == Choice::On;
  return style;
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
// interruption while it is written discards it. neverReplace: target is a name
// the program made (--png), claimed new in its folder rather than replaced,
// never a device and never written through a link.
template <typename Produce>
bool WriteWhole(GrabSystem& system, const std::string& target, bool neverReplace,
                std::string* written, Produce produce, std::string* why) {
  OutputFile file(system, [&system](const std::error_code& error) { return system.FileErrorText(error); });
  const bool device = !neverReplace && system.IsDevice(target);
  if (!device && !neverReplace) {
    *why = system.RefusesReplacing(target);
    if (!why->empty()) return false;
  }
  const bool opened = neverReplace ? file.OpenNew(target, why)
                                   : device ? file.OpenDevice(target, why) : file.Open(target, why);
  if (!opened) return false;
  for (const std::string& partial : {file.ClaimPath(), file.TempPath()}) {
    if (!partial.empty()) system.NotePartialFile(partial);
  }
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

// The picture, on stdout or into its file. made: its PNG when it was made
// already (while the reply was looked after); else it is painted here.
bool WritePictureOutput(GrabSystem& system, const Request& req, const ScreenSnapshot& snap,
                        bool onStdout, const std::vector<std::uint8_t>* made = nullptr) {
  std::string font;
  if (made == nullptr) {
    if (snap.cols == 0 || snap.rows == 0) {
      Say(system, "the board's screen is empty; no picture written");
      return false;
    }
    font = system.FindFont();
    if (font.empty()) {
      Say(system, system.MissingFontMessage());
      return false;
    }
  }
  const auto picture = [&](const ByteWriter& write, std::string* reason) {
    if (made != nullptr) return write(made->data(), made->size());
    return system.WritePicture(snap, font, req.scale, write, reason);
  };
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
    if (picture(toStdout, &paintWhy)) return true;
    if (system.Interruption() != 0) return false;
    Say(system, outFailed ? "cannot write to stdout: " + why : paintWhy);
    return false;
  }
  const bool byTime = req.pngNamedByTime();
  const std::string target = byTime ? TimestampedPngName() : req.pngPath;
  std::string written;
  const bool ok = WriteWhole(system, target, byTime, &written, picture, &why);
  if (!ok) {
    if (system.Interruption() == 0) Say(system, "cannot write " + Printable(target) + ": " + why);
    return false;
  }
  system.WriteText(Stream::Err, "wrote " + Printable(written) + "\n", nullptr);
  return true;
}

int Interrupted(GrabSystem& system) { return kExitSignalBase + system.Interruption(); }

constexpr std::uint32_t kRetryPauseMs = 200;  // between the captures of --wait-for/--wait-until

std::string Seconds(double s) {
  char secs[32];
  std::snprintf(secs, sizeof secs, "%g", s);
  return secs;
}

// The screen on stderr for a person: special glyphs as their nearest characters.
std::string ShownScreen(const ScreenSnapshot& snap, const Request& req) {
  TextStyle style;
  style.nearest = true;
  return StyledText(snap, req.output == Output::TilesText, style);
}

// The reply's bytes, as --raw asks: into its file, or on stdout for --raw -.
// kExitAccepted, kExitError (said) or the interruption's status.
int WriteRaw(GrabSystem& system, const Request& req, const std::vector<std::uint8_t>& raw) {
  if (!req.rawPath.empty() && !SaveRaw(system, req.rawPath, raw)) {
    return system.Interruption() != 0 ? Interrupted(system) : kExitError;
  }
  if (req.output == Output::RawStdout) {
    std::string why;
    if (!system.WriteBytes(raw.data(), raw.size(), &why)) {
      if (system.Interruption() != 0) return Interrupted(system);
      Say(system, "cannot write to stdout: " + why);
      return kExitError;
    }
  }
  return kExitAccepted;
}

// What stdout shows of a screen (text, cells or JSON), for every output but
// the picture and the raw bytes.
std::string StdoutText(const Request& req, const ScreenSnapshot& snap, const TextStyle& style,
                       const std::string& status, const CheckResult* check) {
  switch (req.output) {
    case Output::Text:
    case Output::TilesText: return StyledText(snap, req.output == Output::TilesText, style);
    case Output::Cells: return CellsText(snap);
    case Output::Json: return ScreenJson(snap, true, status, "", check, req.jsonRows);
    default: return "";
  }
}

bool TextOnStdout(Output output) {
  return output == Output::Text || output == Output::TilesText || output == Output::Cells ||
         output == Output::Json;
}

// Outputs made before they were due: stdout's text, and the PNG (for stdout or
// the picture file, painted once for both).
struct MadeOutputs {
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> picture;
};

// What a run shows of the capture it ends with: every ending (a single
// capture, a check that held or not, a wait that ran out) writes it through
// WriteShown, and OutputsAhead makes its text and picture the same way.
struct Shown {
  const ScreenSnapshot* screen = nullptr;  // the screen that stood; null: none did
  std::string status;                      // its status line, as the JSON carries it
  std::string reason;                      // no screen: why, for the JSON's Error document
  const CheckResult* check = nullptr;      // the check's result, into the JSON
  const std::vector<std::uint8_t>* raw = nullptr;  // --raw's bytes; null: none to keep
  const MadeOutputs* made = nullptr;       // what was made already
};

// The outputs in their order: the raw bytes (kept whatever the screen), then
// for a screen that stood stdout's output and the picture file (after
// beforeScreen, which may end the run first: --update), and for none --json's
// Error document. kExitAccepted, kExitError (said) or the interruption's
// status; with no screen the status is the run's to give (a failed write of
// the Error document is said, and the run is no success anyway).
int WriteShown(GrabSystem& system, const Request& req, const Shown& shown,
               const std::function<int()>& beforeScreen = nullptr) {
  if (shown.raw != nullptr) {
    const int raw = WriteRaw(system, req, *shown.raw);
    if (raw != kExitAccepted) return raw;
  }
  if (shown.screen == nullptr) {
    if (req.output == Output::Json) {
      Out(system, ScreenJson(ScreenSnapshot{}, false, shown.status, shown.reason, shown.check, req.jsonRows));
    }
    return kExitAccepted;
  }
  if (beforeScreen) {
    const int before = beforeScreen();
    if (before != kExitAccepted) return before;
  }
  const ScreenSnapshot& snap = *shown.screen;
  const MadeOutputs* made = shown.made;
  const std::vector<std::uint8_t>* picture =
      made != nullptr && made->picture ? &*made->picture : nullptr;
  bool ok = true;
  if (TextOnStdout(req.output)) {
    ok = Out(system, made != nullptr && made->text
                         ? *made->text
                         : StdoutText(req, snap, StyleOf(system, req), shown.status, shown.check));
  } else if (req.output == Output::PngStdout) {
    ok = WritePictureOutput(system, req, snap, true, picture);
  }
  if (ok && req.pngFile && system.Interruption() == 0) ok = WritePictureOutput(system, req, snap, false, picture);
  if (system.Interruption() != 0) return Interrupted(system);
  return ok ? kExitAccepted : kExitError;
}

// What the check is to do, as the options asked for it.
CheckOptions CheckOptionsOf(const Request& req, bool showColors) {
  CheckOptions options;
  switch (req.check) {
    case Check::None: options.kind = CheckKind::None; break;
    case Check::Expect: options.kind = CheckKind::Expect; break;
    case Check::WaitFor: options.kind = CheckKind::WaitFor; break;
    case Check::WaitUntil: options.kind = CheckKind::WaitUntil; break;
  }
  options.with = req.checkWith;
  options.shown = Printable(req.checkWith);
  options.wildcard = req.wildcard;
  options.update = req.update;
  options.tiles = req.output == Output::TilesText;
  options.showColors = showColors;
  options.timeoutSeconds = req.timeoutSeconds;
  return options;
}

// The check of a screen that stood, as the outputs and the report give it.
CheckResult CheckOf(const ScreenCheck& check, const Request&, const ScreenSnapshot& snap) {
  CheckResult result;
  result.kind = check.kind();
  result.holds = check.Holds(snap, &result);
  if (!result.holds) {
    result.reason = check.Mismatch(result);
    result.failure = "differs";
  }
  return result;
}

// A single capture's outputs, made on a thread of their own while the judge
// looks after the reply, so that formatting, painting and encoding cost no time
// after it. They are kept in memory and written only once the reply stands;
// what could not be made here (no font, a failed paint, an interruption) is
// made afterwards as it always was, with the same messages.
class OutputsAhead {
 public:
  OutputsAhead(GrabSystem& system, const Request& req, const ScreenCheck& check)
      : system_(system), req_(req), check_(check) {}
  ~OutputsAhead() { Forget(); }
  OutputsAhead(const OutputsAhead&) = delete;
  OutputsAhead& operator=(const OutputsAhead&) = delete;

  // snap stays as it is until Wait() or Forget() returns.
  void Start(const ScreenSnapshot& snap, const std::string& status) {
    Forget();
    stop_ = false;
    // What asks the system is asked here, on the capture's thread.
    const TextStyle style = StyleOf(system_, req_);
    const bool picture = req_.output == Output::PngStdout || req_.pngFile;
    const std::string font = picture && snap.cols > 0 && snap.rows > 0 ? system_.FindFont() : "";
    // Text and picture are made side by side: each is the larger on some screen.
    textWorker_ = std::thread([this, &snap, status, style] { MakeText(snap, status, style); });
    if (!font.empty()) pictureWorker_ = std::thread([this, &snap, font] { MakePicture(snap, font); });
  }
  // What was made; empty until Wait().
  const MadeOutputs& Wait() {
    for (std::thread* worker : {&textWorker_, &pictureWorker_}) {
      if (worker->joinable()) worker->join();
    }
    return made_;
  }
  const std::optional<CheckResult>& check() const { return result_; }
  // Stops the work as soon as it can and drops it.
  void Forget() {
    stop_ = true;
    Wait();
    made_ = MadeOutputs{};
    result_.reset();
  }

 private:
  void MakeText(const ScreenSnapshot& snap, const std::string& status, const TextStyle& style) {
    const bool checked = req_.check != Check::None;
    if (checked) result_ = CheckOf(check_, req_, snap);
    // --update changes the result the JSON carries: it is made afterwards.
    if (TextOnStdout(req_.output) && !(req_.output == Output::Json && req_.update)) {
      made_.text = StdoutText(req_, snap, style, status, checked ? &*result_ : nullptr);
    }
  }
  void MakePicture(const ScreenSnapshot& snap, const std::string& font) {
    std::vector<std::uint8_t> png;
    const ByteWriter keep = [this, &png](const std::uint8_t* data, std::size_t n) {
      if (stop_ || system_.Interruption() != 0) return false;
      png.insert(png.end(), data, data + n);
      return true;
    };
    std::string why;
    if (system_.WritePicture(snap, font, req_.scale, keep, &why)) made_.picture = std::move(png);
  }

  GrabSystem& system_;
  const Request& req_;
  const ScreenCheck& check_;
  std::atomic<bool> stop_{false};
  // Each writes its own members of made_ (and the text worker result_).
  std::thread textWorker_, pictureWorker_;
  MadeOutputs made_;
  std::optional<CheckResult> result_;
};

// What the expectation file's read says when it did not give the file.
std::string UnreadReason(SmallFileRead read, const std::string& why, const Request& req) {
  switch (read) {
    case SmallFileRead::TooLarge:
      return "it is larger than any expectation file can be (" +
             std::to_string(kMaxExpectationBytes) + " bytes at most)";
    case SmallFileRead::TimedOut:
      return "not read to its end within the --timeout of " + Seconds(req.timeoutSeconds) + " s";
    case SmallFileRead::Read:
    case SmallFileRead::Failed:
    case SmallFileRead::Interrupted: break;
  }
  return why;
}

// What the reader should know of the expectation file, one a line.
std::string NotesOf(const ScreenCheck& check, const Request& req) {
  std::string notes;
  for (const std::string& note : check.notes()) notes += std::string(kProgram) + ": " + Printable(req.checkWith) + ": " + note + "\n";
  return notes;
}

// The result of a check that could not be made: no screen, or no usable file.
CheckResult NoScreen(const ScreenCheck& check, const std::string& reason) {
  CheckResult r;
  r.kind = check.kind();
  r.failure = "no-screen";
  r.reason = reason;
  return r;
}
CheckResult Unusable(const std::string& reason) {
  CheckResult r;
  r.failure = "invalid-expectation";
  r.reason = reason;
  return r;
}

// --junit: the check's result into its file once it is known, whatever it is.
class CheckReport {
 public:
  CheckReport(GrabSystem& system, const Request& req, const ScreenCheck& check, Clock::time_point started)
      : system_(system), req_(req), check_(check), started_(started) {}
  // status, after the report is written (or not asked for); a report that
  // cannot be written is said, and a run that would have passed is an Error
  // (a CI job must not take a missing report for a pass); a failing status
  // stays, as it says more.
  int Write(CheckResult result, int status, const std::string& statusLine = "") {
    if (req_.junitPath.empty()) return status;
    result.kind = check_.kind();
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    const std::string what = std::string(result.kind) + " " + Printable(req_.checkWith);
    const std::string xml = JunitReport(result, what, seconds, statusLine);
    if (!SaveRaw(system_, req_.junitPath, std::vector<std::uint8_t>(xml.begin(), xml.end()))) {
      if (system_.Interruption() != 0) return Interrupted(system_);
      return status == kExitAccepted ? kExitError : status;
    }
    return status;
  }

 private:
  GrabSystem& system_;
  const Request& req_;
  const ScreenCheck& check_;
  Clock::time_point started_;
};

// --update: the screen written into the check's file, what it did said. A
// file that would not hold for the screen (what it keeps as written fails) is
// not written: result then says what does not hold, and the run fails as a
// check of it would.
int UpdateFile(GrabSystem& system, const Request& req, const ScreenCheck& check, const ScreenSnapshot& snap,
               CheckResult* result) {
  const ExpectationUpdate update = check.Update(snap, result);
  switch (update.outcome) {
    case UpdateOutcome::Failed: return kExitAccepted;  // said with the check's result
    case UpdateOutcome::Unchanged: Say(system, update.summary); return kExitAccepted;
    case UpdateOutcome::Written: break;
  }
  if (!SaveRaw(system, req.checkWith, std::vector<std::uint8_t>(update.bytes.begin(), update.bytes.end()))) {
    return system.Interruption() != 0 ? Interrupted(system) : kExitError;
  }
  Say(system, update.summary);
  return kExitAccepted;
}

// One run of the command without --watch, in its steps: the expectation file
// read (when a check needs one), the captures (one, or for a wait as many as
// the --timeout allows until the screen passes), then what the last one shows
// and writes. started: when the command began; the --timeout counts from
// there, so the expectation file's read is part of it.
class CaptureRun {
 public:
  CaptureRun(GrabSystem& system, const Request& req, const std::string& port, Clock::time_point started)
      : system_(system), req_(req), port_(port),
        deadline_(started + std::chrono::milliseconds(static_cast<long long>(std::ceil(req.timeoutSeconds * 1000.0)))),
        check_(CheckOptionsOf(req, ColorFor(system, req.color, Stream::Err, false)), [this] { return Stopped(); }),
        junit_(system, req, check_, started) {
    // A line another program holds and shares is captured by it; the
    // command's own demo board is never another's.
    session_.Share(req_.demo != nullptr ? nullptr : system_.Sharing());
  }

  // Each step gives the exit status when the run ends there, none to go on.
  std::optional<int> LoadExpectation() {
    std::string why;
    const std::uint32_t readMs =
        req_.timeoutSeconds > 0 ? static_cast<std::uint32_t>(std::max<long long>(1, MsLeft())) : 0;
    const SmallFileRead read = check_.Load(
        [this, readMs](const std::string& path, std::size_t cap, std::string* bytes, std::string* error) {
          return system_.ReadSmallFile(path, cap, readMs, bytes, error);
        },
        &why);
    if (read == SmallFileRead::Interrupted) return Interrupted(system_);
    if (read == SmallFileRead::Read) return std::nullopt;
    const std::string unread = "cannot read " + Printable(req_.checkWith) + ": " + UnreadReason(read, why, req_);
    Say(system_, unread);
    return junit_.Write(Unusable(unread), kExitBadExpectation);
  }

  // Waiting: capture again until the screen passes, every error on the way (a
  // board restarting, a port that went away) retried, each try within what is
  // left of the --timeout. Without a wait, one capture.
  std::optional<int> CaptureUntilDone() {
    for (;;) {
      CaptureNext();
      if (system_.Interruption() != 0) return Interrupted(system_);
      if (!check_.waits()) return std::nullopt;
      if (c_.ok()) {
        if (check_.Holds(snap_, &lastCheck_)) return std::nullopt;
        lastScreen_ = snap_;
        haveScreen_ = true;
        lastRaw_ = log_.received();
        lastScreenStatus_ = c_.status();
      }
      if (!c_.timedOut) {
        lastStatus_ = c_.status() + (c_.refused() ? "\n" + std::string(kErrorStatus) : "");
        lastFailure_ = c_.ok() ? "" : Reason(c_, once_);
      }
      lastCut_ = c_.timedOut ? c_.cutWhile : "";
      lastCutOwed_ = c_.timedOut && c_.cutInOwedDrain;
      const auto left = MsLeft();
      if (left <= 0) return WaitTimedOut();
      if (!system_.Pause(static_cast<std::uint32_t>(std::min<long long>(kRetryPauseMs, left)))) {
        return Interrupted(system_);
      }
    }
  }

  // The last capture: its lines on stderr, its raw bytes, and for a screen that
  // stood its check (or update) and its outputs.
  int Finish() {
    system_.WriteText(Stream::Err, c_.status() + "\n", nullptr);
    if (c_.refused()) system_.WriteText(Stream::Err, std::string(kErrorStatus) + "\n", nullptr);
    if (!c_.ok()) system_.WriteText(Stream::Err, Reason(c_, req_) + "\n", nullptr);
    system_.WriteText(Stream::Err, NotesOf(check_, req_), nullptr);  // after the status line, which comes first
    // The raw bytes are kept whatever the reads brought: they are what to look at
    // after an Error. A line that was never asked (it did not open or set up) has
    // none, and an older file stays as it was.
    Shown shown;
    shown.status = c_.status();
    if (c_.outcome.step >= CaptureStep::HeaderRead) shown.raw = &log_.received();
    const bool checked = req_.check != Check::None;
    if (!c_.ok()) {
      // No screen: with a check, none could be made, which the result says.
      const CheckResult none = NoScreen(check_, checked ? Reason(c_, req_) : "");
      shown.reason = Reason(c_, req_);
      shown.check = checked ? &none : nullptr;
      const int written = WriteShown(system_, req_, shown);
      if (written != kExitAccepted) return written;
      return checked ? junit_.Write(none, kExitNoScreen, c_.status()) : kExitError;
    }
    CheckResult result;
    const MadeOutputs& made = ahead_.Wait();
    if (checked) result = ahead_.check() ? *ahead_.check() : CheckOf(check_, req_, snap_);
    shown.screen = &snap_;
    shown.check = checked ? &result : nullptr;
    shown.made = &made;
    const int written = WriteShown(system_, req_, shown, [&]() {
      if (!req_.update) return kExitAccepted;
      return UpdateFile(system_, req_, check_, snap_, &result);
    });
    if (written != kExitAccepted) return written;
    // --expect: the outputs above show the screen that was compared.
    if (!result.holds && checked) {
      Say(system_, result.reason + (result.difference.empty() ? "" : ":"));
      system_.WriteText(Stream::Err, result.difference, nullptr);
      return junit_.Write(result, kExitDiffers, c_.status());
    }
    return checked ? junit_.Write(result, kExitAccepted, c_.status()) : kExitAccepted;
  }

 private:
  long long MsLeft() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  }
  // Whether the run is to end: the check of a screen is bounded by it too.
  bool Stopped() const {
    return system_.Interruption() != 0 || (req_.timeoutSeconds > 0 && Clock::now() >= deadline_);
  }

  // One capture within what is left of the --timeout; a failed one makes the
  // next drain longer.
  void CaptureNext() {
    ahead_.Forget();  // its work reads the snapshot
    log_ = ReadLog{};
    snap_ = ScreenSnapshot{};
    once_ = req_;
    if (req_.timeoutSeconds > 0) {
      once_.timeoutSeconds = static_cast<double>(std::max<long long>(1, MsLeft())) / 1000.0;
    }
    // A single capture makes its outputs while the reply is looked after; a
    // wait makes those of the screen it ends with.
    std::function<void(const ScreenSnapshot&, const std::string&)> replyWhole;
    if (!check_.waits()) {
      replyWhole = [this](const ScreenSnapshot& snap, const std::string& status) { ahead_.Start(snap, status); };
    }
    c_ = CaptureOnce(system_, once_, port_, snap_, log_, session_, false, std::move(replyWhole),
                     [this] { ahead_.Forget(); });
    ++tries_;
  }

  // A wait that reached its --timeout: what the last captures were on stderr,
  // and the outputs asked for from the last screen captured, as they show the
  // screen of a failed --expect; with none, nothing is written.
  int WaitTimedOut() {
    // The last screen's difference as its check found it, within the --timeout.
    CheckResult result = haveScreen_ ? lastCheck_ : CheckResult{};
    result.kind = check_.kind();
    result.reason = check_.Awaited() + " within the --timeout of " + Seconds(req_.timeoutSeconds) +
                    " s (" + std::to_string(tries_) + (tries_ == 1 ? " capture)" : " captures)");
    std::string report = (lastStatus_.empty() ? std::string(kErrorStatus) : lastStatus_) + "\n";
    report += NotesOf(check_, req_) + std::string(kProgram) + ": " + result.reason + "\n";
    if (!lastFailure_.empty()) report += "the last capture: " + lastFailure_ + "\n";
    // The capture the --timeout cut says what it was doing when nothing else
    // says why the wait ended, and always when it was still owed a drain.
    if (!lastCut_.empty() && ((lastFailure_.empty() && !haveScreen_) || lastCutOwed_)) {
      report += "the last capture was cut short by the --timeout " + lastCut_ + "\n";
    }
    if (haveScreen_) {
      report += "the last screen:\n" + ShownScreen(lastScreen_, req_);
      if (!result.difference.empty()) report += "the difference:\n" + result.difference;
    }
    system_.WriteText(Stream::Err, report, nullptr);
    result.failure = haveScreen_ ? "differs" : "no-screen";
    Shown shown;
    shown.check = &result;
    if (!haveScreen_) {
      // As after a single capture with no screen: --json's Error document.
      shown.status = c_.status();
      shown.reason = lastFailure_.empty() ? Reason(c_, req_) : lastFailure_;
      WriteShown(system_, req_, shown);
      return junit_.Write(result, kExitNoScreen);
    }
    shown.screen = &lastScreen_;
    shown.status = lastScreenStatus_;
    shown.raw = &lastRaw_;
    const int written = WriteShown(system_, req_, shown);
    return written == kExitAccepted ? junit_.Write(result, kExitDiffers) : written;
  }

  GrabSystem& system_;
  const Request& req_;
  const std::string& port_;
  const Clock::time_point deadline_;
  ScreenCheck check_;
  CheckReport junit_;
  // The capture now, and the request it was made with (the --timeout left).
  ReadLog log_;
  ScreenSnapshot snap_;
  JudgedCapture c_;
  Request once_;
  // What the captures learn of the line (the next drain, a second witness);
  // of a demo board, only what this run learns: it started the board.
  LineSession session_{PortsOf(system_), req_.demo != nullptr ? nullptr : system_.LineMemories()};
  int tries_ = 0;
  // The last screen captured: its bytes and status line, for the outputs.
  ScreenSnapshot lastScreen_;
  bool haveScreen_ = false;
  std::vector<std::uint8_t> lastRaw_;
  std::string lastScreenStatus_;
  CheckResult lastCheck_;  // what the check of the last screen found
  // The last capture that ended of itself (not cut short by the --timeout): its
  // status line, and its reason when it was an Error.
  std::string lastStatus_, lastFailure_;
  // The last capture, when the --timeout cut it: what it was doing then, and
  // whether it was waiting out a drain the line owed.
  std::string lastCut_;
  bool lastCutOwed_ = false;
  // Last: its work reads the members above until it ends.
  OutputsAhead ahead_{system_, req_, check_};
};

int CaptureCommand(GrabSystem& system, const Request& req, const std::string& port,
                   Clock::time_point started) {
  CaptureRun run(system, req, port, started);
  if (const std::optional<int> ended = run.LoadExpectation()) return *ended;
  if (const std::optional<int> ended = run.CaptureUntilDone()) return *ended;
  return run.Finish();
}

// What one frame of a watch shows, built once: its head line (the status line,
// or "Error" for a refused reply, with the frame's number), then the screen's
// lines, or what the exchange read and why it is an Error.
// frame 0: the head line without the frame's number (what --changes and
// --record compare).
std::vector<std::string> FrameLines(const JudgedCapture& c, const Request& req, const ScreenSnapshot& snap,
                                    const TextStyle& style, long long frame) {
  std::vector<std::string> lines{(c.refused() ? std::string(kErrorStatus) : c.status()) +
                                 (frame > 0 ? "   [" + std::to_string(frame) + ", Ctrl+C ends]" : "")};
  if (c.ok()) {
    for (std::string& l : StyledLines(snap, req.output == Output::TilesText, style)) {
      lines.push_back(std::move(l));
    }
    return lines;
  }
  if (c.refused()) lines.push_back(c.status());
  lines.push_back(Reason(c, req));
  return lines;
}

// How a watch's frames reach stdout: one after another anywhere but a terminal;
// on a terminal redrawn in place (cursor home, each line cleared to its end,
// then what the last frame left below); in colour on a terminal a live view that
// sends again only the lines that changed (little output over SSH).
class WatchView {
 public:
  WatchView(GrabSystem& system, bool tty, bool live) : system_(system), tty_(tty), live_(live) {}

  std::string Render(std::vector<std::string> lines) {
    std::string out;
    if (!tty_) {
      for (const std::string& l : lines) out += l + "\n";
      return out;
    }
    if (live_ && Fits(lines)) {
      const std::string below = "\x1b[" + std::to_string(lines.size() + 1) + ";1H";
      out = RedrawChanged(shown_, lines) + below + (shown_.empty() ? "\x1b[J" : "");
      shown_ = std::move(lines);
      return out;
    }
    // A line wider than the terminal wraps onto the row below, where the next
    // line would be placed: such a frame is written whole, from the top, and the
    // next one redrawn in full.
    out = "\x1b[H";
    for (const std::string& l : lines) out += l + (live_ ? "\x1b[0m\x1b[K\n" : "\x1b[K\n");
    out += "\x1b[J";
    shown_.clear();
    return out;
  }

 private:
  // A terminal that does not say its width (0) is taken to be wide enough.
  bool Fits(const std::vector<std::string>& lines) const {
    const int columns = system_.TerminalColumns(Stream::Out);
    for (const std::string& l : lines) {
      if (columns > 0 && VisibleColumns(l) > static_cast<std::size_t>(columns)) return false;
    }
    return true;
  }

  GrabSystem& system_;
  bool tty_;
  bool live_;
  std::vector<std::string> shown_;  // what the terminal holds, in a live view
};

// One capture every period, each frame shown as WatchView shows it (with
// --changes, only a frame that differs from the last one given), and kept
// by the recording when there is one. On a terminal the cursor rests on the
// row after the frame, where a read's progress line on stderr is shown and
// cleared, and where the shell goes on after Ctrl+C.
int WatchFrames(GrabSystem& system, const Request& req, const std::string& port, Recording* recording) {
  const bool tty = system.MovesCursor(Stream::Out);  // else frames one after another
  ScreenSnapshot snap;  // one snapshot, as in the dialog: a failed capture leaves it part-new
  const auto period = std::chrono::milliseconds(static_cast<long long>(req.watchSeconds * 1000.0));
  const TextStyle style = StyleOf(system, req);
  WatchView view(system, tty,
                 tty && style.color && system.TakesColor(Stream::Out) && req.output != Output::Json);
  // What the frames learn of the line (the next drain, a second witness).
  LineSession session(PortsOf(system), req.demo != nullptr ? nullptr : system.LineMemories());
  // The held line is offered to other programs, and served between frames.
  session.Share(req.demo != nullptr ? nullptr : system.Sharing());
  const SessionCapture serving = ServingRequest(system, req);
  const JudgeOptions servingOptions = OptionsOf(system, req);
  long long lastShown = 0;  // the last frame that stood, as the output counts them
  long long given = 0;      // the frames given on stdout
  std::optional<std::string> lastGiven;  // --changes: what the last frame given showed
  for (long long frame = 1;; ++frame) {
    const Clock::time_point started = Clock::now();
    ReadLog log;
    // Held from frame to frame (without a --timeout, which bounds each capture
    // on its own): no other program takes the line between them, and a frame
    // that found it quiet is the next one's drain.
    const JudgedCapture c = CaptureOnce(system, req, port, snap, log, session, true);
    const Clock::time_point captured = Clock::now();
    if (system.Interruption() != 0) return Interrupted(system);
    if (c.retracted && lastShown > 0) {
      // A frame shown is withdrawn: its own line in JSON Lines, a line on stderr.
      if (req.output == Output::Json) {
        if (!Out(system, RetractionJson(lastShown, c.retraction))) {
          return system.Interruption() != 0 ? Interrupted(system) : kExitError;
        }
      } else {
        Say(system, "frame " + std::to_string(lastShown) + " withdrawn: " + c.retraction);
      }
      lastGiven.reset();  // the next frame stands in its place, changed or not
    }
    if (recording != nullptr) {
      std::string why;
      const std::vector<std::string> kept =
          recording->wantsText() ? FrameLines(c, req, snap, recording->style(), 0) : std::vector<std::string>{};
      if (!recording->Frame(kept, c.ok() ? &snap : nullptr, captured, &why)) {
        Say(system, "cannot record " + Printable(req.recordPath) + ": " + why);
        return kExitError;
      }
    }
    const bool json = req.output == Output::Json;
    const std::string doc = json ? ScreenJson(snap, c.ok(), c.status(), c.ok() ? "" : Reason(c, req)) : "";
    bool give = true;
    if (req.changesOnly) {
      std::string shows = doc;
      if (!json) {
        for (const std::string& l : FrameLines(c, req, snap, style, 0)) shows += l + "\n";
      }
      give = !lastGiven || *lastGiven != shows;
      if (give) lastGiven = std::move(shows);
    }
    if (give) {
      ++given;
      if (c.ok()) lastShown = json ? given : frame;
      const std::string out = json ? doc : view.Render(FrameLines(c, req, snap, style, frame));
      if (!Out(system, out)) return system.Interruption() != 0 ? Interrupted(system) : kExitError;
    }
    // The pause until the next frame: spent serving while the line is offered.
    for (;;) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      if (elapsed >= period || system.Interruption() != 0) break;
      const auto left = static_cast<std::uint32_t>((period - elapsed).count());
      if (session.Offers()) {
        session.Serve(left, serving, servingOptions);
      } else if (!system.Pause(left)) {
        break;
      }
    }
    if (system.Interruption() != 0) return Interrupted(system);
  }
}

// The watch, and its recording made before the first capture and ended
// however the watch ends (Ctrl+C, SIGTERM, a failed write), so it is whole.
int WatchCommand(GrabSystem& system, const Request& req, const std::string& port) {
  if (req.recordPath.empty()) return WatchFrames(system, req, port, nullptr);
  std::string why;
  const std::unique_ptr<Recording> recording = Recording::Create(system, req, &why);
  if (!recording) {
    Say(system, "cannot record " + Printable(req.recordPath) + ": " + why);
    return kExitError;
  }
  const int status = WatchFrames(system, req, port, recording.get());
  bool removed = false;
  why.clear();
  if (!recording->Finish(Clock::now(), &removed, &why)) {
    if (!why.empty()) Say(system, "cannot record " + Printable(req.recordPath) + ": " + why);
    return system.Interruption() != 0 ? status : kExitError;
  }
  if (removed) {
    Say(system, "no screen was accepted: nothing recorded, " + Printable(req.recordPath) + " removed");
  } else {
    system.WriteText(Stream::Err,
                     "recorded " + std::to_string(recording->frames()) +
                         (recording->frames() == 1 ? " frame into " : " frames into ") +
                         Printable(req.recordPath) + "\n",
                     nullptr);
  }
  return status;
}

// --diff A B: two screens kept in files, compared. Exit 0 the same, 1 they
// differ (the difference on stdout), 2 a file that cannot be read or used, or
// a picture that cannot be written.
class DiffRun {
 public:
  DiffRun(GrabSystem& system, const Request& req, Clock::time_point started)
      : system_(system), req_(req),
        deadline_(started + std::chrono::milliseconds(static_cast<long long>(std::ceil(req.timeoutSeconds * 1000.0)))) {}

  int Run() {
    ScreenFile first, second;
    const std::string firstName = Printable(req_.diffFirst), secondName = Printable(req_.port);
    for (auto [path, file] : {std::pair{&req_.diffFirst, &first}, std::pair{&req_.port, &second}}) {
      if (const std::optional<int> ended = Load(*path, file)) return *ended;
    }
    if (first.kind == ScreenFileKind::Golden && second.kind == ScreenFileKind::Golden) {
      Say(system_, firstName + " and " + secondName +
                       " are both golden files: one of them must be a screen (a --json document or a --raw reply)");
      return kExitUsage;
    }
    if (!req_.diffPngPath.empty() && second.kind == ScreenFileKind::Golden) {
      Say(system_, "--diff-png paints the second screen, and " + secondName +
                       " is a golden file, which holds no picture");
      return kExitUsage;
    }
    std::string text;
    bool same = false;
    std::vector<bool> marked;
    if (first.kind == ScreenFileKind::Golden || second.kind == ScreenFileKind::Golden) {
      // A golden against a screen: as --expect compares them.
      const bool firstIsGolden = first.kind == ScreenFileKind::Golden;
      const ScreenFile& golden = firstIsGolden ? first : second;
      const ScreenFile& screen = firstIsGolden ? second : first;
      CompareOptions options;
      options.fileName = firstIsGolden ? firstName : secondName;
      options.wildcard = req_.wildcard != 0 ? req_.wildcard : kDefaultWildcard;
      // A golden of the most rules over the largest screen is billions of
      // cells: the --timeout and an interruption end its comparison.
      options.stop = [this] {
        return system_.Interruption() != 0 || (req_.timeoutSeconds > 0 && Clock::now() >= deadline_);
      };
      const Comparison comparison = Compare(screen.snap, golden.expectation, options);
      if (system_.Interruption() != 0) return Interrupted(system_);
      if (comparison.cut) {
        Say(system_, (firstIsGolden ? secondName : firstName) + " was not compared with " + options.fileName +
                         " to its end within the --timeout of " + Seconds(req_.timeoutSeconds) + " s");
        return kExitUsage;
      }
      same = comparison.holds();
      if (!same) {
        text = (firstIsGolden ? secondName : firstName) + " does not match " + options.fileName + ":\n" +
               DifferenceText(screen.snap, golden.expectation, options, comparison);
      }
      marked = MarkedCells(second.snap, comparison);
    } else {
      const ScreenDifference d = CompareScreens(first.snap, second.snap);
      same = d.same();
      if (!same) {
        std::string counts = std::to_string(d.differing) + (d.differing == 1 ? " cell" : " cells");
        if (d.colorsOnly > 0) counts += " (" + std::to_string(d.colorsOnly) + " in colours only)";
        const char* verb = d.differing == 1 ? " differs" : " differ";
        text = firstName + " and " + secondName + " differ" + (d.sameGeometry ? "" : " in geometry") + ": " +
               counts + (d.sameGeometry ? "" : " of those both have") + verb + "\n" +
               ScreenDifferenceText(first.snap, second.snap, d, firstName, secondName);
      }
      marked = d.marked;
    }
    if (!text.empty() && !Out(system_, text)) return system_.Interruption() != 0 ? Interrupted(system_) : kExitUsage;
    if (!req_.diffPngPath.empty()) {
      const int painted = Paint(second.snap, marked);
      if (painted != kExitAccepted) return painted;
    }
    return same ? kExitAccepted : kExitDiffers;
  }

 private:
  // Reads one file: none when it holds a screen or a golden, else the status.
  std::optional<int> Load(const std::string& path, ScreenFile* file) {
    std::string bytes, why;
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (req_.timeoutSeconds > 0 && left <= 0) {
      Say(system_, "cannot read " + Printable(path) + ": the --timeout of " + Seconds(req_.timeoutSeconds) +
                       " s passed first");
      return kExitUsage;
    }
    const std::uint32_t readMs = req_.timeoutSeconds > 0 ? static_cast<std::uint32_t>(std::max<long long>(1, left)) : 0;
    const SmallFileRead read = system_.ReadSmallFile(path, MaxScreenFileBytes(), readMs, &bytes, &why);
    switch (read) {
      case SmallFileRead::Read: break;
      case SmallFileRead::Interrupted: return Interrupted(system_);
      case SmallFileRead::TooLarge:
        why = "it is larger than any screen file can be (" + std::to_string(MaxScreenFileBytes()) + " bytes at most)";
        break;
      case SmallFileRead::TimedOut:
        why = "not read to its end within the --timeout of " + Seconds(req_.timeoutSeconds) + " s";
        break;
      case SmallFileRead::Failed: break;
    }
    if (read == SmallFileRead::Read && ReadScreenFile(bytes, file, &why)) {
      // A reply is judged as a capture judges its header.
      const std::string refusal =
          file->kind == ScreenFileKind::Reply && !req_.acceptAny ? HeaderRefusal(file->snap) : "";
      if (refusal.empty()) return std::nullopt;
      why = "read as a raw reply: " + refusal + " (--accept-any takes a board of another kind)";
    }
    Say(system_, "cannot read " + Printable(path) + ": " + why);
    return kExitUsage;
  }

  // --diff-png: the second screen painted, each marked cell framed, under a
  // name nothing has yet, as --png makes its files.
  int Paint(const ScreenSnapshot& snap, const std::vector<bool>& marked) {
    const std::string font = system_.FindFont();
    if (font.empty()) {
      Say(system_, system_.MissingFontMessage());
      return kExitUsage;
    }
    const std::vector<PictureFrame> frames = FramesOf(snap, marked);
    std::string written, why;
    const bool ok = WriteWhole(
        system_, req_.diffPngPath, true, &written,
        [&](const ByteWriter& write, std::string* reason) {
          return system_.WriteFramedPicture(snap, font, req_.scale, frames, write, reason);
        },
        &why);
    if (system_.Interruption() != 0) return Interrupted(system_);
    if (!ok) {
      Say(system_, "cannot write " + Printable(req_.diffPngPath) + ": " + why);
      return kExitUsage;
    }
    system_.WriteText(Stream::Err, "wrote " + Printable(written) + "\n", nullptr);
    return kExitAccepted;
  }

  GrabSystem& system_;
  const Request& req_;
  const Clock::time_point deadline_;
};

// --hold: the line opened and held, each request of another program served
// with a capture of its own (those that come together share one), until an
// interruption; the number served said at the end. A line given back after a
// capture that did not stand is taken again, once a second.
int HoldCommand(GrabSystem& system, const Request& req, const std::string& port) {
  LineSharing* sharing = system.Sharing();
  if (sharing == nullptr) {
    Say(system, "--hold: lines are not shared on this system");
    return kExitError;
  }
  LineSession session(PortsOf(system), system.LineMemories());
  session.Share(sharing);
  const SessionCapture request = ServingRequest(system, req);
  const JudgeOptions options = OptionsOf(system, req);
  bool held = false;
  while (system.Interruption() == 0) {
    if (session.Offers()) {
      session.Serve(1000, request, options);
      continue;
    }
    ScreenSnapshot snap;
    ReadLog log;
    const JudgedCapture c = session.Capture(port, request, options, snap, log);
    if (system.Interruption() != 0) break;
    if (session.Offers()) {
      if (!held) Say(system, "holding " + Printable(port) + " for other programs (Ctrl+C ends)");
      held = true;
      continue;
    }
    const std::string why = !c.ok()                ? c.StatusLines() + "\n" + Reason(c, req)
                            : !session.Holds()     ? "another program holding it serves it"
                                                   : "it cannot be offered: " + session.OfferError();
    if (!held) {
      Say(system, "cannot hold " + Printable(port) + ": " + why);
      return kExitError;
    }
    Say(system, "the line was given back (" + why + "); taking it again");
    if (!system.Pause(1000)) break;
  }
  session.Release();  // its clients hear why before the count is said
  const unsigned n = session.Served();
  Say(system, "served " + std::to_string(n) + (n == 1 ? " capture" : " captures"));
  return Interrupted(system);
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
  const Clock::time_point started = Clock::now();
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
    case Action::PrintCompletion: return Out(system, BashCompletion()) ? kExitAccepted : kExitError;
    case Action::List: return ListCommand(system);
    case Action::ListDemos: {
      std::string names;
      for (const board::DemoScreen& screen : board::DemoScreens()) names += std::string(screen.name) + "\n";
      return Out(system, names) ? kExitAccepted : kExitError;
    }
    case Action::Diff: return DiffRun(system, req, started).Run();
    case Action::Capture:
    case Action::Watch:
    case Action::Hold: break;
  }
  std::string port = req.port;
  if (req.demo != nullptr) {
    std::string why;
    if (!system.StartDemoBoard(board::DemoReply(*req.demo), &port, &why)) {
      Say(system, why);
      return kExitError;
    }
  }
  if (req.action == Action::Hold) return HoldCommand(system, req, port);
  return req.action == Action::Watch ? WatchCommand(system, req, port)
                                     : CaptureCommand(system, req, port, started);
}

}  // namespace quorlen1::grab
