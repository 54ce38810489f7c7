// quorlen1._core, the extension under the Python package quorlen1: one capture
// judged as the command judges it, the screen's renditions (text, cells, PNG,
// JSON) and the expectation checks, each the core's own function. The typed
// exceptions, the waits and the plugins are Python, in quorlen1/, over this.
//
// A capture runs on a thread of its own without the GIL, over a port system
// that can be cut short; the calling thread waits for it and looks at Python's
// signals meanwhile, so that Ctrl+C (or any signal handler that raises) ends
// the capture at once, with the line given back before the exception goes on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "capture/judge.h"
#include "capture/line_judge.h"
#include "check/expectation.h"
#include "check/json_document.h"
#include "check/screen_diff.h"
#include "check/screen_file.h"
#include "platform/posix/state_folder.h"
#include "emulator/board.h"
#include "emulator/demo.h"
#include "emulator/demo_line.h"
#include "platform/posix/access_hint.h"
#include "platform/posix/bounded_ports.h"
#include "platform/raster/apng_writer.h"
#include "platform/posix/line_share_posix.h"
#include "platform/raster/font_path.h"
#include "platform/raster/snapshot_image.h"
#include "quorlen1/version.h"
#include "screen/color.h"
#include "session/line_session.h"
#include "view/layout.h"
#include "view/picture.h"
#include "view/text_rendition.h"

namespace py = pybind11;

namespace quorlen1::python {
namespace {

using Clock = std::chrono::steady_clock;

// How often the waiting thread looks at Python's signals during a capture.
constexpr auto kSignalLook = std::chrono::milliseconds(20);

// A captured screen, with the status line and the judgement it came with (what
// its JSON document says).
struct Screen {
  ScreenSnapshot snap;
  // Holds judged.ok(), not merely that the exchange ended well: a reply read whole but refused by
  // the judgement still makes a Screen, with false here.
  bool accepted = false;
  std::string status;
  // The judgement's reason, or the timeout's, when accepted is false; empty when it is true.
  std::string error;
};

// One cell as the layout places it, with its line in the text rendition.
struct Cell {
  int index = 0, row = 0, col = 0;
  // Stays -1 for a tile row that no line of the folded rendition lists, so a caller must test it
  // before using it as an index.
  int line = -1;  // the line of the folded text rendition that shows this tile row
  std::string kind;
  int codePoint = 0;
  std::string character;  // the glyph as the font's code point
  std::string nearest;    // as its nearest standard character
  std::tuple<int, int, int> textColor, bkColor;
  bool lowerHalf = false;
};

// Splits a COLORREF-style value into Python's red-first order: 0x00AA5500 gives (0, 85, 170),
// since red sits in the lowest byte.
std::tuple<int, int, int> Rgb(ColorRef c) { return {RedOf(c), GreenOf(c), BlueOf(c)}; }

// Turns the Python argument rows into the flag that TextLines and RenditionText take. Another
// spelling raises ValueError instead of falling back to a default.
bool TilesRows(const std::string& rows) {
  if (rows == "text") return false;
  if (rows == "tiles") return true;
  throw py::value_error("rows must be 'text' or 'tiles', not '" + rows + "'");
}

// The same strict mapping for the glyphs argument: exact, case-sensitive names, and ValueError for
// the rest.
Glyphs GlyphsOf(const std::string& glyphs) {
  if (glyphs == "nearest") return Glyphs::Nearest;
  if (glyphs == "font") return Glyphs::Font;
  throw py::value_error("glyphs must be 'nearest' or 'font', not '" + glyphs + "'");
}

// Works in two passes: the folded text lines are first inverted into a table from tile row to line
// number, then the layout is walked and each cell looks its line up there. Colours and glyphs come
// from the layout, so this list follows the same choices as the layout's other users.
std::vector<Cell> CellsOf(const Screen& screen) {
  const ScreenSnapshot& snap = screen.snap;
  // The clamp keeps a negative row count from turning into a huge unsigned size. Rows start at -1,
  // and only those that a text line names are overwritten below.
  std::vector<int> lineOf(static_cast<std::size_t>(std::max(snap.rows, 0)), -1);
  const std::vector<TextLine> lines = TextLines(snap, false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // One text line can stand for several tile rows, as when 16x16 tiles draw a character in two
    // halves; each of those rows then gets the same line number.
    for (int row : lines[i].tileRows) lineOf[static_cast<std::size_t>(row)] = static_cast<int>(i);
  }
  std::vector<Cell> cells;
  cells.reserve(snap.words.size());
  LayoutCells(snap, [&](const ScreenCell& c) {
    Cell cell;
    cell.index = c.index;
    cell.row = c.row;
    cell.col = c.col;
    // Indexes without a check, so it relies on the layout giving rows within 0..rows-1 of the same
    // snapshot.
    cell.line = lineOf[static_cast<std::size_t>(c.row)];
    cell.kind = c.glyph.kind == GlyphKind::PairGlyph ? "PairGlyph" : "Ordinary";
    cell.codePoint = c.glyph.codePoint;
    cell.character = EncodeUtf8(c.glyph.codePoint);
    cell.nearest = EncodeUtf8(Shown(c.glyph.codePoint, Glyphs::Nearest));
    cell.textColor = Rgb(c.glyph.textColor);
    cell.bkColor = Rgb(c.glyph.bkColor);
    cell.lowerHalf = c.glyph.lowerHalf;
    cells.push_back(std::move(cell));
  });
  return cells;
}

Cell CellAt(const ScreenSnapshot& snap, int row, int col, int line, const GlyphChoice& g) {
  Cell cell;
  cell.index = row * snap.cols + col;
  cell.row = row;
  cell.col = col;
  cell.line = line;
  cell.kind = g.kind == GlyphKind::PairGlyph ? "PairGlyph" : "Ordinary";
  cell.codePoint = g.codePoint;
  cell.character = EncodeUtf8(g.codePoint);
  cell.nearest = EncodeUtf8(Shown(g.codePoint, Glyphs::Nearest));
  cell.textColor = Rgb(g.textColor);
  cell.bkColor = Rgb(g.bkColor);
  cell.lowerHalf = g.lowerHalf;
  return cell;
}

// One cell that differs: the second screen's, and the first's (none where the
// first screen has no cell there).
struct DiffCell {
  int row = 0, col = 0;
  std::optional<Cell> first;
  Cell second;
};

// Two screens compared, as quorlen1-grab --diff compares them.
struct ScreenDiff {
  bool same = true, sameGeometry = true;
  int colorsOnly = 0, onSecondOnly = 0, onFirstOnly = 0;
  std::vector<DiffCell> cells;  // every one, row by row over the second screen
  std::string text;             // the difference --diff prints after its first line
};

ScreenDiff Diff(const Screen& first, const Screen& second, const std::string& firstName,
                const std::string& secondName) {
  const ScreenSnapshot& a = first.snap;
  const ScreenSnapshot& b = second.snap;
  const ScreenDifference d = CompareScreens(a, b);
  ScreenDiff out;
  out.same = d.same();
  out.sameGeometry = d.sameGeometry;
  out.colorsOnly = d.colorsOnly;
  out.onSecondOnly = d.onSecondOnly;
  out.onFirstOnly = d.onFirstOnly;
  out.text = ScreenDifferenceText(a, b, d, Printable(firstName), Printable(secondName));
  std::vector<int> lineOf(static_cast<std::size_t>(std::max(b.rows, 0)), -1);
  const std::vector<TextLine> lines = TextLines(b, false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (int row : lines[i].tileRows) lineOf[static_cast<std::size_t>(row)] = static_cast<int>(i);
  }
  std::vector<int> firstLineOf(static_cast<std::size_t>(std::max(a.rows, 0)), -1);
  const std::vector<TextLine> firstLines = TextLines(a, false);
  for (std::size_t i = 0; i < firstLines.size(); ++i) {
    for (int row : firstLines[i].tileRows) firstLineOf[static_cast<std::size_t>(row)] = static_cast<int>(i);
  }
  for (int r = 0; r < b.rows; ++r) {
    for (int c = 0; c < b.cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(b.cols) + static_cast<std::size_t>(c);
      if (!d.marked[i]) continue;
      DiffCell cell;
      cell.row = r;
      cell.col = c;
      cell.second = CellAt(b, r, c, lineOf[static_cast<std::size_t>(r)], SelectGlyph(b.words[i], b.colors));
      if (r < a.rows && c < a.cols) {
        const std::size_t j = static_cast<std::size_t>(r) * static_cast<std::size_t>(a.cols) + static_cast<std::size_t>(c);
        cell.first = CellAt(a, r, c, firstLineOf[static_cast<std::size_t>(r)], SelectGlyph(a.words[j], a.colors));
      }
      out.cells.push_back(std::move(cell));
    }
  }
  return out;
}

// A screen kept in a file, as quorlen1-grab --diff reads one: a --json
// document or a raw reply (a golden holds no screen).
Screen LoadScreen(const py::bytes& content, bool acceptAny) {
  const std::string bytes(content);
  if (bytes.size() > MaxScreenFileBytes()) {
    throw py::value_error("larger than any screen file can be (" + std::to_string(MaxScreenFileBytes()) +
                          " bytes at most)");
  }
  ScreenFile file;
  std::string why;
  bool read;
  {
    py::gil_scoped_release unlocked;
    read = ReadScreenFile(bytes, &file, &why);
  }
  if (!read) throw py::value_error(why);
  if (file.kind == ScreenFileKind::Golden) {
    throw py::value_error("a golden file holds no screen (Expectation.load reads it)");
  }
  if (file.kind == ScreenFileKind::Reply && !acceptAny) {
    const std::string refusal = HeaderRefusal(file.snap);
    if (!refusal.empty()) throw py::value_error("read as a raw reply: " + refusal + " (accept_any takes it)");
  }
  const std::string status =
      file.kind == ScreenFileKind::Json
          ? file.status
          : ComposeStatusLine(file.snap.cols, file.snap.rows,
                              static_cast<std::uint32_t>(file.snap.words.size() * 2 + 256), file.snap.displayType,
                              file.snap.tileMode);
  return Screen{file.snap, true, status, ""};
}

// Where text first stands on a line of the rendition, written in the font's code
// points or in the nearest characters (as --wait-for looks for it): (line, col).
std::optional<std::pair<int, int>> Find(const Screen& screen, const std::string& text,
                                        const std::string& rows) {
  // The search runs on code points, not UTF-8 bytes, so the column returned counts characters:
  // after one two-byte character the next column is 1, not 2.
  const std::u32string wanted = DecodeUtf8(text);
  const std::vector<TextLine> lines = TextLines(screen.snap, TilesRows(rows));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (Glyphs g : {Glyphs::Font, Glyphs::Nearest}) {
      const std::size_t at = DecodeUtf8(LineText(lines[i], g)).find(wanted);
      if (at != std::u32string::npos) return std::make_pair(static_cast<int>(i), static_cast<int>(at));
    }
  }
  return std::nullopt;
}

// The device font: QUORLEN1_FONT, beside the package, in the installed data
// folder (shareFromPackage, relative to the package), then fontconfig.
FontLookup LookUpFont(const std::string& packageDir, const std::string& shareFromPackage) {
  // Starts from the system's search settings and replaces just the two folders that depend on
  // where the Python package lies.
  FontSearch search = SystemFontSearch();
  search.exeDir = packageDir;
  search.shareDir = shareFromPackage;
  return LookUpDeviceFont(search);
}

// The picture, each cell of framed (row, col) outlined as --diff-png outlines it.
py::bytes Png(const Screen& screen, int scale, const std::string& fontPath,
              const std::vector<std::pair<int, int>>& framed) {
  if (scale < 1 || scale > MaxPictureScale()) {
    throw py::value_error("scale must be 1.." + std::to_string(MaxPictureScale()));
  }
  if (screen.snap.cols == 0 || screen.snap.rows == 0) {
    throw std::runtime_error("the board's screen is empty; no picture written");
  }
  std::vector<bool> marked(screen.snap.words.size(), false);
  for (const auto& [row, col] : framed) {
    if (row < 0 || row >= screen.snap.rows || col < 0 || col >= screen.snap.cols) {
      throw py::value_error("no cell at row " + std::to_string(row) + ", column " + std::to_string(col) +
                            " on a screen of " + std::to_string(screen.snap.cols) + " x " +
                            std::to_string(screen.snap.rows) + " tiles");
    }
    marked[static_cast<std::size_t>(row) * static_cast<std::size_t>(screen.snap.cols) + static_cast<std::size_t>(col)] = true;
  }
  std::string png, why;
  bool ok;
  {
    py::gil_scoped_release unlocked;
    const std::vector<PictureFrame> frames = FramesOf(screen.snap, marked);
    ok = WriteSnapshotPng(screen.snap, fontPath, scale, frames,
                          [&png](const std::uint8_t* data, std::size_t n) {
                            png.append(reinterpret_cast<const char*>(data), n);
                            return true;
                          },
                          &why);
  }
  if (!ok) throw std::runtime_error(why);
  return py::bytes(png);
}

// The screens of a wait as an animated PNG, each shown for its delay: the
// pictures Png paints, one font for them all, one frame's work at a time.
py::bytes AnimatedPng(const std::vector<std::pair<const Screen*, std::uint32_t>>& frames, int scale,
                      const std::string& fontPath) {
  if (scale < 1 || scale > MaxPictureScale()) {
    throw py::value_error("scale must be 1.." + std::to_string(MaxPictureScale()));
  }
  if (frames.empty()) throw py::value_error("no frame");
  for (const auto& f : frames) {
    if (f.first == nullptr || f.first->snap.cols == 0 || f.first->snap.rows == 0) {
      throw std::runtime_error("a screen is empty; no picture written");
    }
  }
  std::string apng, why;
  bool ok = false;
  {
    py::gil_scoped_release unlocked;
    std::unique_ptr<RasterFont> font = RasterFont::Open(fontPath, &why);
    ApngWriter writer(ApngSink{[&apng](const std::uint8_t* data, std::size_t n) {
                                 apng.append(reinterpret_cast<const char*>(data), n);
                                 return true;
                               },
                               [&apng](std::uint64_t at, const std::uint8_t* data, std::size_t n) {
                                 if (at + n > apng.size()) return false;
                                 apng.replace(static_cast<std::size_t>(at), n, reinterpret_cast<const char*>(data), n);
                                 return true;
                               }});
    RgbImage image;
    ok = font != nullptr;
    for (std::size_t i = 0; ok && i < frames.size(); ++i) {
      ok = PaintSnapshot(frames[i].first->snap, *font, 1, &image, &why) &&
           writer.AddFrame(image, scale, frames[i].second, &why);
    }
    ok = ok && writer.Finish(&why);
  }
  if (!ok) throw std::runtime_error(why);
  return py::bytes(apng);
}

// What capture() hands to the Python side: the judgement, and the screen the
// exchange read whole (accepted or refused).
struct Outcome {
  std::string kind;  // "" when it stands; else the exception's class name
  std::string status;
  std::string statusLines;
  std::string reason;
  std::uint32_t nextQuietMs = kQuietWaitMs;
  bool retracted = false;   // the last screen that stood on this line was misframed
  std::string retraction;
  // Empty unless the exchange was accepted; Python then sees None.
  std::optional<Screen> screen;
  // The bytes the log recorded, kept for failed captures as well; empty when an unknown demo name
  // ends the call early.
  std::vector<std::uint8_t> raw;
};

// Names the Python exception for a capture. A refusal is looked at first, because there the
// exchange itself can have succeeded and its step would tell nothing; otherwise the step at which
// the exchange stopped decides.
std::string KindOf(const JudgedCapture& j, const ReadLog& log) {
  const CaptureOutcome& o = j.outcome;
  if (j.refused()) {
    // Bytes after the reply, or not knowing whether there were some, put the framing in doubt, so
    // the refusal is blamed on that and not on an unknown kind of screen.
    const bool misframed = log.afterReply() == AfterReply::Bytes || log.afterReply() == AfterReply::Unknown;
    return misframed ? "Misframed" : "UnknownScreen";
  }
  switch (o.step) {
    case CaptureStep::Open:
      switch (o.openFailure) {
        case OpenFailure::NotFound: return "PortNotFound";
        case OpenFailure::AccessDenied: return "AccessDenied";
        case OpenFailure::Busy: return "PortBusy";
        case OpenFailure::Directory:
        case OpenFailure::OwnTerminal: return "NotASerialPort";
        default: return "OpenFailed";
      }
    case CaptureStep::SetupComm:
    case CaptureStep::GetCommState: return "NotASerialPort";
    case CaptureStep::SetCommState:
    case CaptureStep::SetCommTimeouts: return "LineSetupFailed";
    case CaptureStep::QuietLine: return "LineNotQuiet";
    case CaptureStep::HeaderRead:
      // Silence is told apart from a broken reply only at the header: 0 bytes without a read error
      // is NoReply. With 3 bytes got the case falls through and gives ShortReply; with a read
      // error it gives ReadFailed, whatever the count.
      if (!o.readFailed && o.got == 0) return "NoReply";
      [[fallthrough]];
    case CaptureStep::WordRead:
    case CaptureStep::ColorRead: return o.readFailed ? "ReadFailed" : "ShortReply";
    case CaptureStep::Accepted: break;
  }
  return "";
}

// %g drops needless zeros, so 2.0 reads "2" and 0.5 reads "0.5" in the timeout message.
std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

// Ports for a capture when its pipes cannot be made: every open fails, saying so.
class NoPorts : public PortSystem {
 public:
  std::unique_ptr<SerialPort> CreateFile(const std::string&, OpenError* error) override {
    if (error) {
      error->failure = OpenFailure::Other;
      error->detail = "cannot make the capture's pipes";
    }
    return nullptr;
  }
  void Sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// The end of a pipe a signal writes to, for the capture in progress; the
// session's ports watch it.
int gStopRead = -1;

// Closes a pipe's two ends.
struct PipeEnds {
  int fd[2] = {-1, -1};
  ~PipeEnds() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
};

Outcome Capture(const std::string& port, std::optional<double> timeout, bool acceptAny,
                std::uint32_t quietMs, std::optional<double> busyWait) {
  Outcome result;
  if (timeout && !(*timeout > 0)) throw py::value_error("timeout must be above 0 seconds");
  if (busyWait && !(*busyWait > 0 && *busyWait <= 86400)) {
    throw py::value_error("busy_wait must be above 0 seconds, up to 86400");
  }
  const auto boundMs =
      timeout ? static_cast<std::uint32_t>(std::min(std::ceil(*timeout * 1000.0), 4.0e9)) : 0u;
  // The timeout bounds the whole call, a wait for another thread's capture
  // included. The session is given what is left of it when it starts, and
  // makes its ports with that, so that the bound its reads end at and the one
  // it judges a time-out by are one (ports made here ran out before the
  // session's own bound, and a capture they cut was taken for a failed read).
  // A signal ends the ports through this pipe, however early it comes.
  const auto called = std::chrono::steady_clock::now();
  PipeEnds stop;
  if (::pipe2(stop.fd, O_CLOEXEC) != 0) throw std::runtime_error("cannot make the capture's pipes");

  ScreenSnapshot snap;
  ReadLog log;
  SessionCapture request;
  request.timeoutMs = boundMs;
  // A line another program holds is waited for this long (within the timeout).
  request.busyWaitMs = busyWait ? static_cast<std::uint32_t>(std::ceil(*busyWait * 1000.0)) : 0u;
  std::atomic<bool> stopped{false};  // a signal: the busy wait ends with the capture
  request.cancelled = [&stopped] { return stopped.load(); };
  JudgeOptions options;
  options.acceptAny = acceptAny;
  options.quietMs = quietMs;
  options.accessHint = [](const std::string& p) { return PosixAccessHint(p); };
  options.reportAssertion = [](const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed\n", file, line);
  };
  JudgedCapture judged;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool interrupted = false;
  {
    py::gil_scoped_release unlocked;
    std::thread worker([&] {
      // One session for the module: what it learns of a line lasts from one
      // capture to the next and, through the user's state folder, across runs.
      static std::mutex sessionMutex;
      static FolderLineMemory memories(PrivateStateFolder("lines"));
      static std::unique_ptr<board::Board> board;
      static board::DemoLines demos(
          [](const std::vector<std::uint8_t>& reply, std::string* path, std::string* why) {
            board.reset();
            board::BoardConfig config;
            config.reply = reply;
            board = board::Board::Open(config, why);
            if (!board) return false;
            board->Start();
            *path = board->Path();
            return true;
          });
      static LineSession session(
          [](std::uint32_t deadlineMs, ReadProgress) -> std::unique_ptr<PortSystem> {
            if (std::unique_ptr<BoundedPortSystem> bounded = BoundedPortSystem::Make(deadlineMs, gStopRead)) {
              return bounded;
            }
            return std::make_unique<NoPorts>();
          },
          &memories);
      // A line another Quorlen1 program holds and shares (the viewer live, a
      // watch, a keeper) is captured by it; a signal ends the wait through
      // cancelled. The module holds no line between captures, so it offers none.
      static PosixLineSharing sharing;
      const std::lock_guard<std::mutex> one(sessionMutex);
      session.Supply(ConnectorKind::DemoBoard, demos);
      session.Share(&sharing);
      if (boundMs > 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - called)
                               .count();
        request.timeoutMs = static_cast<std::uint32_t>(std::max<long long>(1, boundMs - spent));
      }
      gStopRead = stop.fd[0];
      judged = session.Capture(port, request, options, snap, log);
      gStopRead = -1;
      // A demo board answers one capture, as a board freshly plugged in: what
      // a capture cut short left on its line is never the next one's.
      board.reset();
      demos.Forget();
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
      ended.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended.wait_for(lock, kSignalLook, [&] { return done; })) {
      lock.unlock();
      bool raised;
      {
        py::gil_scoped_acquire locked;
        raised = PyErr_CheckSignals() != 0;
      }
      lock.lock();
      if (raised) {
        interrupted = true;
        stopped = true;
        const char wake = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(stop.fd[1], &wake, 1);
        ended.wait(lock, [&] { return done; });
        break;
      }
    }
    lock.unlock();
    worker.join();
  }
  // The line is given back (the port closed) before the signal's exception goes on.
  if (interrupted) throw py::error_already_set();

  result.status = judged.status();
  result.statusLines = judged.StatusLines();
  result.nextQuietMs = judged.nextQuietMs;
  result.retracted = judged.retracted;
  result.retraction = judged.retraction;
  result.raw = log.received();
  if (judged.timedOut) {
    result.kind = "Timeout";
    result.reason = "no whole reply within the timeout of " + Seconds(*timeout) + " s";
  } else {
    result.kind = KindOf(judged, log);
    result.reason = judged.reason;
  }
  if (judged.outcome.accepted()) {
    result.screen = Screen{snap, judged.ok(), judged.status(), judged.ok() ? "" : result.reason};
  }
  return result;
}

struct ParsedExpectation {
  Expectation expected;
};

ParsedExpectation Parse(const py::bytes& content) {
  ParsedExpectation parsed;
  std::string why;
  if (!ParseExpectation(std::string(content), &parsed.expected, &why)) throw py::value_error(why);
  return parsed;
}

std::string Check(const ParsedExpectation& e, const Screen& screen, bool tiles,
                  std::optional<std::string> wildcard, const std::string& fileName, bool colors) {
  CompareOptions options;
  options.tiles = tiles;
  options.showColors = colors;
  options.fileName = Printable(fileName);
  if (wildcard) {
    const std::u32string w = DecodeUtf8(*wildcard);
    if (w.size() != 1) throw py::value_error("the wildcard must be one character");
    options.wildcard = w[0];
  }
  return Difference(screen.snap, e.expected, options);
}

// The cells of the screen that differ from the expectation, as a check lists
// them (the first lines that differ), each in every tile row of its line, row
// by row: what a failed check outlines.
std::vector<std::pair<int, int>> DifferingCells(const ParsedExpectation& e, const Screen& screen, bool tiles,
                                                std::optional<std::string> wildcard) {
  CompareOptions options;
  options.tiles = tiles;
  if (wildcard) {
    const std::u32string w = DecodeUtf8(*wildcard);
    if (w.size() != 1) throw py::value_error("the wildcard must be one character");
    options.wildcard = w[0];
  }
  const std::vector<bool> marked = MarkedCells(screen.snap, Compare(screen.snap, e.expected, options));
  std::vector<std::pair<int, int>> cells;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (marked[i]) cells.emplace_back(static_cast<int>(i) / screen.snap.cols, static_cast<int>(i) % screen.snap.cols);
  }
  return cells;
}

// What --update writes for the screen: old (the file's bytes, or None for a new
// file) with the captured screen in place of its screen lines, and what changed.
py::tuple UpdatedGolden(const Screen& screen, std::optional<py::bytes> old, bool tiles,
                        const std::string& fileName) {
  CompareOptions options;
  options.tiles = tiles;
  options.fileName = Printable(fileName);
  std::string oldBytes;
  Expectation parsed;
  if (old) {
    oldBytes = std::string(*old);
    std::string why;
    if (!ParseExpectation(oldBytes, &parsed, &why)) throw py::value_error(why);
  }
  std::string summary;
  const std::string bytes = UpdatedExpectation(screen.snap, old ? &oldBytes : nullptr,
                                                     old ? &parsed : nullptr, options, &summary);
  return py::make_tuple(py::bytes(bytes), summary);
}

// The screen's --json document with the check a test made of it: kind as the
// command's option is named ("expect", "wait-for", "wait-until"); with an
// expectation, its comparison (the differing cells and rules); holds when
// reason is empty.
std::string CheckJson(const Screen& screen, const std::string& kind, const std::string& reason,
                      const ParsedExpectation* e, bool tiles, std::optional<std::string> wildcard,
                      const std::string& fileName) {
  CheckResult result;
  if (kind == "expect") result.kind = "expect";
  else if (kind == "wait-for") result.kind = "wait-for";
  else if (kind == "wait-until") result.kind = "wait-until";
  else throw py::value_error("kind must be 'expect', 'wait-for' or 'wait-until', not '" + kind + "'");
  result.holds = reason.empty();
  result.reason = reason;
  if (e != nullptr) {
    CompareOptions options;
    options.tiles = tiles;
    options.fileName = Printable(fileName);
    if (wildcard) {
      const std::u32string w = DecodeUtf8(*wildcard);
      if (w.size() != 1) throw py::value_error("the wildcard must be one character");
      options.wildcard = w[0];
    }
    const Comparison comparison = Compare(screen.snap, e->expected, options);
    result.difference = DifferenceText(screen.snap, e->expected, options, comparison);
    result.cells = comparison.cells;
    result.rules = comparison.rules;
    result.cellsNotListed = comparison.cellsNotListed;
    result.rulesNotListed = comparison.rulesNotListed;
    result.cut = comparison.cut;
  }
  if (!result.holds) result.failure = "differs";
  return ScreenJson(screen.snap, screen.accepted, screen.status, screen.error, &result);
}

}  // namespace
}  // namespace quorlen1::python

PYBIND11_MODULE(_core, m) {
  using namespace quorlen1;
  using namespace quorlen1::python;
  m.doc() = "The C++ core of quorlen1 (use the package quorlen1, not this module).";
  m.attr("__version__") = QUORLEN1_VERSION;
  m.attr("MAX_EXPECTATION_BYTES") = kMaxExpectationBytes;
  m.attr("QUIET_MS") = kQuietWaitMs;
  m.attr("MAX_SCREEN_FILE_BYTES") = MaxScreenFileBytes();

  py::class_<Cell>(m, "Cell", "One cell of the screen, as the layout places it.")
      .def_readonly("index", &Cell::index, "row * cols + col")
      .def_readonly("row", &Cell::row, "its tile row, from 0")
      .def_readonly("col", &Cell::col, "its column, from 0")
      .def_readonly("line", &Cell::line,
                    "the line of the text rendition that shows its tile row (-1: none)")
      .def_readonly("kind", &Cell::kind, "'Ordinary' or 'PairGlyph'")
      .def_readonly("code_point", &Cell::codePoint, "the device font's code point")
      .def_readonly("char", &Cell::character, "the glyph as the device font's character")
      .def_readonly("nearest", &Cell::nearest, "the nearest standard character")
      .def_readonly("text_color", &Cell::textColor, "(r, g, b)")
      .def_readonly("bk_color", &Cell::bkColor, "(r, g, b)")
      .def_readonly("lower_half", &Cell::lowerHalf, "the lower half of a 16x16 character")
      .def("__repr__", [](const Cell& c) {
        return "Cell(row=" + std::to_string(c.row) + ", col=" + std::to_string(c.col) +
               ", char=" + py::repr(py::str(c.character)).cast<std::string>() + ")";
      });

  py::class_<Screen>(m, "Screen")
      .def_property_readonly("cols", [](const Screen& s) { return s.snap.cols; })
      .def_property_readonly("rows", [](const Screen& s) { return s.snap.rows; })
      .def_property_readonly("display_type", [](const Screen& s) { return s.snap.displayType; })
      .def_property_readonly("tile_mode", [](const Screen& s) { return s.snap.tileMode; })
      .def_readonly("status", &Screen::status)
      .def_readonly("accepted", &Screen::accepted)
      .def("text",
           [](const Screen& s, const std::string& glyphs, const std::string& rows) {
             return RenditionText(s.snap, TilesRows(rows), GlyphsOf(glyphs));
           },
           py::arg("glyphs") = "nearest", py::arg("rows") = "text")
      .def_property_readonly("cells", &CellsOf)
      .def("find", &Find, py::arg("text"), py::arg("rows") = "text")
      .def("contains",
           [](const Screen& s, const std::string& text, const std::string& rows) {
             return ScreenContains(s.snap, TilesRows(rows), text);
           },
           py::arg("text"), py::arg("rows") = "text")
      .def("png", &Png, py::arg("scale"), py::arg("font"), py::arg("framed") = std::vector<std::pair<int, int>>{})
      .def("diff", &Diff, py::arg("other"), py::arg("name") = "this", py::arg("other_name") = "other")
      .def("to_json", [](const Screen& s) { return ScreenJson(s.snap, s.accepted, s.status, s.error); })
      .def("same_as", [](const Screen& a, const Screen& b) {
        return a.status == b.status && a.snap.cols == b.snap.cols && a.snap.rows == b.snap.rows &&
               a.snap.displayType == b.snap.displayType && a.snap.tileMode == b.snap.tileMode &&
               a.snap.words == b.snap.words && a.snap.colors == b.snap.colors;
      }, py::arg("other"), "the same status line and cells");

  py::class_<DiffCell>(m, "DiffCell", "One cell that differs between two screens.")
      .def_readonly("row", &DiffCell::row)
      .def_readonly("col", &DiffCell::col)
      .def_readonly("first", &DiffCell::first, "the first screen's cell; None where it has none")
      .def_readonly("second", &DiffCell::second, "the second screen's cell")
      .def("__repr__", [](const DiffCell& c) {
        return "DiffCell(row=" + std::to_string(c.row) + ", col=" + std::to_string(c.col) + ")";
      });
  py::class_<ScreenDiff>(m, "ScreenDiff")
      .def_readonly("same", &ScreenDiff::same)
      .def_readonly("same_geometry", &ScreenDiff::sameGeometry)
      .def_readonly("colors_only", &ScreenDiff::colorsOnly)
      .def_readonly("on_second_only", &ScreenDiff::onSecondOnly)
      .def_readonly("on_first_only", &ScreenDiff::onFirstOnly)
      .def_readonly("cells", &ScreenDiff::cells)
      .def_readonly("text", &ScreenDiff::text);
  m.def("load_screen", &LoadScreen, py::arg("content"), py::arg("accept_any") = false);

  py::class_<Outcome>(m, "Outcome")
      .def_readonly("kind", &Outcome::kind)
      .def_readonly("status", &Outcome::status)
      .def_readonly("status_lines", &Outcome::statusLines)
      .def_readonly("reason", &Outcome::reason)
      .def_readonly("next_quiet_ms", &Outcome::nextQuietMs)
      .def_readonly("retracted", &Outcome::retracted)
      .def_readonly("retraction", &Outcome::retraction)
      .def_readonly("screen", &Outcome::screen)
      .def_property_readonly("raw", [](const Outcome& o) {
        return py::bytes(reinterpret_cast<const char*>(o.raw.data()), o.raw.size());
      });

  m.def("animated_png", &AnimatedPng, py::arg("frames"), py::arg("scale"), py::arg("font"),
        "[(screen, delay in ms), ...] as one animated PNG");
  m.def("capture", &Capture, py::arg("port"), py::arg("timeout"), py::arg("accept_any"),
        py::arg("quiet_ms"), py::arg("busy_wait") = py::none());

  py::class_<ParsedExpectation>(m, "ParsedExpectation")
      .def("check", &Check, py::arg("screen"), py::arg("tiles"), py::arg("wildcard"),
           py::arg("file_name"), py::arg("colors"))
      .def("differing_cells", &DifferingCells, py::arg("screen"), py::arg("tiles"), py::arg("wildcard"));
  m.def("parse_expectation", &Parse, py::arg("content"));
  m.def("updated_golden", &UpdatedGolden, py::arg("screen"), py::arg("old"), py::arg("tiles"),
        py::arg("file_name") = "");
  m.def("check_json", &CheckJson, py::arg("screen"), py::arg("kind"), py::arg("reason"),
        py::arg("expectation"), py::arg("tiles"), py::arg("wildcard"), py::arg("file_name"));

  m.def("find_font", [](const std::string& packageDir, const std::string& shareFromPackage) {
    const FontLookup lookup = LookUpFont(packageDir, shareFromPackage);
    return py::make_tuple(lookup.path, lookup.path.empty() ? MissingDeviceFontMessage(lookup) : "");
  });
  m.def("demo_screens", [] {
    std::vector<std::string> names;
    for (const board::DemoScreen& s : board::DemoScreens()) names.emplace_back(s.name);
    return names;
  });
}
