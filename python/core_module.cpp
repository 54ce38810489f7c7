// quorlen1._core, the extension under the Python package quorlen1: one capture
// judged as the command judges it, the screen's renditions (text, cells, PNG,
// JSON) and the expectation checks, each the core's own function. The typed
// exceptions, the waits and the plugins are Python, in quorlen1/, over this.
//
// A capture runs on a thread of its own without the GIL, over a port system
// that can be cut short; the calling thread waits for it and looks at Python's
// signals meanwhile, so that Ctrl+C (or any signal handler that raises) ends
// the capture at once, with the line given back before the exception goes on.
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
#include "platform/posix/state_folder.h"
#include "emulator/board.h"
#include "emulator/demo.h"
#include "emulator/demo_line.h"
#include "platform/posix/access_hint.h"
#include "platform/posix/bounded_ports.h"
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
  bool accepted = false;
  std::string status;
  std::string error;
};

// One cell as the layout places it, with its line in the text rendition.
struct Cell {
  int index = 0, row = 0, col = 0;
  int line = -1;  // the line of the folded text rendition that shows this tile row
  std::string kind;
  int codePoint = 0;
  std::string character;  // the glyph as the font's code point
  std::string nearest;    // as its nearest standard character
  std::tuple<int, int, int> textColor, bkColor;
  bool lowerHalf = false;
};

std::tuple<int, int, int> Rgb(ColorRef c) { return {RedOf(c), GreenOf(c), BlueOf(c)}; }

bool TilesRows(const std::string& rows) {
  if (rows == "text") return false;
  if (rows == "tiles") return true;
  throw py::value_error("rows must be 'text' or 'tiles', not '" + rows + "'");
}

Glyphs GlyphsOf(const std::string& glyphs) {
  if (glyphs == "nearest") return Glyphs::Nearest;
  if (glyphs == "font") return Glyphs::Font;
  throw py::value_error("glyphs must be 'nearest' or 'font', not '" + glyphs + "'");
}

std::vector<Cell> CellsOf(const Screen& screen) {
  const ScreenSnapshot& snap = screen.snap;
  std::vector<int> lineOf(static_cast<std::size_t>(std::max(snap.rows, 0)), -1);
  const std::vector<TextLine> lines = TextLines(snap, false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (int row : lines[i].tileRows) lineOf[static_cast<std::size_t>(row)] = static_cast<int>(i);
  }
  std::vector<Cell> cells;
  cells.reserve(snap.words.size());
  LayoutCells(snap, [&](const ScreenCell& c) {
    Cell cell;
    cell.index = c.index;
    cell.row = c.row;
    cell.col = c.col;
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

// Where text first stands on a line of the rendition, written in the font's code
// points or in the nearest characters (as --wait-for looks for it): (line, col).
std::optional<std::pair<int, int>> Find(const Screen& screen, const std::string& text,
                                        const std::string& rows) {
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
  FontSearch search = SystemFontSearch();
  search.exeDir = packageDir;
  search.shareDir = shareFromPackage;
  return LookUpDeviceFont(search);
}

py::bytes Png(const Screen& screen, int scale, const std::string& fontPath) {
  if (scale < 1 || scale > MaxPictureScale()) {
    throw py::value_error("scale must be 1.." + std::to_string(MaxPictureScale()));
  }
  if (screen.snap.cols == 0 || screen.snap.rows == 0) {
    throw std::runtime_error("the board's screen is empty; no picture written");
  }
  std::string png, why;
  bool ok;
  {
    py::gil_scoped_release unlocked;
    ok = WriteSnapshotPng(screen.snap, fontPath, scale,
                          [&png](const std::uint8_t* data, std::size_t n) {
                            png.append(reinterpret_cast<const char*>(data), n);
                            return true;
                          },
                          &why);
  }
  if (!ok) throw std::runtime_error(why);
  return py::bytes(png);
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
  std::optional<Screen> screen;
  std::vector<std::uint8_t> raw;
};

std::string KindOf(const JudgedCapture& j, const ReadLog& log) {
  const CaptureOutcome& o = j.outcome;
  if (j.refused()) {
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
      if (!o.readFailed && o.got == 0) return "NoReply";
      [[fallthrough]];
    case CaptureStep::WordRead:
    case CaptureStep::ColorRead: return o.readFailed ? "ReadFailed" : "ShortReply";
    case CaptureStep::Accepted: break;
  }
  return "";
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

// The capture's own port system, lent to the module's session for one capture.
class LentPorts : public PortSystem {
 public:
  explicit LentPorts(PortSystem& inner) : inner_(inner) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
    return inner_.CreateFile(name, error);
  }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }

 private:
  PortSystem& inner_;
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
  const std::unique_ptr<BoundedPortSystem> ports = BoundedPortSystem::Make(boundMs);
  if (!ports) throw std::runtime_error("cannot make the capture's pipes");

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
      static PortSystem* lent = nullptr;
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
          [](std::uint32_t, ReadProgress) { return std::make_unique<LentPorts>(*lent); }, &memories);
      // A line another Quorlen1 program holds and shares (the viewer live, a
      // watch, a keeper) is captured by it; a signal ends the wait through
      // cancelled. The module holds no line between captures, so it offers none.
      static PosixLineSharing sharing;
      const std::lock_guard<std::mutex> one(sessionMutex);
      session.Supply(ConnectorKind::DemoBoard, demos);
      session.Share(&sharing);
      lent = ports.get();
      judged = session.Capture(port, request, options, snap, log);
      lent = nullptr;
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
        ports->Interrupt();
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
      .def("png", &Png, py::arg("scale"), py::arg("font"))
      .def("to_json", [](const Screen& s) { return ScreenJson(s.snap, s.accepted, s.status, s.error); });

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

  m.def("capture", &Capture, py::arg("port"), py::arg("timeout"), py::arg("accept_any"),
        py::arg("quiet_ms"), py::arg("busy_wait") = py::none());

  py::class_<ParsedExpectation>(m, "ParsedExpectation")
      .def("check", &Check, py::arg("screen"), py::arg("tiles"), py::arg("wildcard"),
           py::arg("file_name"), py::arg("colors"));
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
