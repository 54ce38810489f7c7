// quorlen1-grab's command line, parsed into what to do or a usage error; checked
// by unit tests without running the program. The rules are getopt_long's: short
// options bundle (-tc, -s2, -ofile), a long option may be any unambiguous prefix
// and takes its value as --opt=value or as the next argument (an optional value
// only with '=', except --demo's, which also takes a following argument that is
// exactly a demo screen's name), options and operands mix in any order, and "--"
// ends options.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "capture/judge.h"  // Printable
#include "emulator/demo.h"
#include "view/picture.h"  // MaxPictureScale

namespace quorlen1::grab {

// The largest --scale the tool offers, and PNG's limit on a side (view/picture.h).
constexpr int kMaxScale = kLargestScale;
constexpr int kPngMaxSide = kPngSideLimit;
// --scale takes 1..MaxPictureScale(), checked before the capture, since the
// screen's size is not known until its header has come.

enum class Action : std::uint8_t {
  Capture,  // one capture and its outputs
  Watch,    // capture again every period, the text redrawn in place
  List,     // the serial ports
  ListDemos,  // the demo screens' names, one a line
  Help,     // the usage text on stdout
  Version,
  PrintCompletion,  // the shell's completion script on stdout (for the build)
  Diff,     // two screens from files compared: diffFirst and port (B)
  Hold,     // --hold: hold the line and serve other programs until interrupted
};

// What stdout carries after an accepted capture (RawStdout: after any capture
// that asked the board). A picture file (-o FILE, --png) and --raw FILE go
// beside any of them.
enum class Output : std::uint8_t {
  None,
  Text,       // --text: tile rows, a 16x16 character's lower-half row folded into its upper one
  TilesText,  // --tiles: one line per tile row
  Cells,      // --cells
  PngStdout,  // -o -: the picture on stdout
  RawStdout,  // --raw -: the raw reply bytes on stdout
  Json,       // --json: the capture as one JSON document (one a frame with --watch)
};

// What a capture is checked against; the exit status says whether it held.
enum class Check : std::uint8_t {
  None,
  Expect,     // --expect FILE: one capture, compared with FILE
  WaitFor,    // --wait-for TEXT: capture until a line holds TEXT
  WaitUntil,  // --wait-until FILE: capture until the screen matches FILE
};

// What --record writes, by FILE's extension (any case): .cast the text
// rendition as a terminal recording, .apng or .png the pictures animated.
enum class RecordKind : std::uint8_t { None, Cast, Pictures };
RecordKind RecordKindOf(const std::string& path);

// --color and --glyphs; Auto decides by whether stdout is a terminal.
enum class Choice : std::uint8_t { Auto, On, Off };

struct Request {
  Action action = Action::Capture;
  Output output = Output::None;
  bool pngFile = false;         // -o FILE or --png: the picture into a file
  std::string pngPath;          // that file, empty when named by the time (--png)
  std::string rawPath;          // --raw FILE, empty for none (--raw - is an Output)
  int scale = 1;
  double watchSeconds = 0;      // Watch: the period
  std::string recordPath;       // --record FILE: the watch recorded, empty for none
  bool changesOnly = false;     // --changes: a frame given only when it differs from the last
  double timeoutSeconds = 0;    // bound on each whole capture; 0: the line's own time-outs only
  double busyWaitSeconds = 0;   // --busy-wait: how long a line another program holds is waited for
  // --accept-any: take a whole reply as the exchange read it, with a display type
  // no board sends or bytes after it (a board of another kind).
  bool acceptAny = false;
  Check check = Check::None;
  std::string checkWith;  // the file of --expect and --wait-until, the text of --wait-for
  char32_t wildcard = 0;  // --wildcard; 0: the default
  bool update = false;    // --update: write the screen into the file of the check
  std::string junitPath;  // --junit FILE: the check's result as a JUnit report
  bool jsonRows = false;  // --json=rows: a string a text line, not every cell
  Choice color = Choice::Auto;   // --color: each cell's colours on the text
  Choice nearest = Choice::Auto; // --glyphs=nearest (On) or font (Off)
  const board::DemoScreen* demo = nullptr;  // --demo: the screen; else PORT is used
  std::string port;
  std::string diffFirst;    // --diff A: the first screen's file (the second is the operand)
  std::string diffPngPath;  // --diff-png FILE: the second screen painted, its differing cells framed

  bool pngNamedByTime() const { return pngFile && pngPath.empty(); }
};

struct ParseResult {
  Request request;
  std::string usageError;  // empty when request is valid
  bool ok() const { return usageError.empty(); }
};

// args are the arguments after the program name.
ParseResult ParseArguments(const std::vector<std::string>& args);

// What the --help text says of the system it runs on, whole lines each; the
// defaults are Linux's.
struct UsageWords {
  std::string intro =
      "Asks the board on serial port PORT for its screen (115200 8N1). The first line\n"
      "on stderr is the status line, or \"Error\" followed by the reason. A reply is\n"
      "accepted only as a board sends it (VGA or XGA, 16x16 or 16x32 tiles that fit\n"
      "the picture) with nothing after it for 50 ms; else its status line comes\n"
      "first, then \"Error\" and why.\n";
  // --raw's description, a line a '\n' (set in the column by the help).
  std::string raw =
      "save the raw reply bytes (replay: quorlen1-board --reply\n"
      "FILE; '-': stdout, in place of the output above)";
  // --hold's description; empty where lines are not shared (not listed then).
  std::string hold =
      "open PORT and hold it, serving every other Quorlen1\n"
      "program of this user that asks for it with a fresh\n"
      "capture, until interrupted; says how many it served";
  std::string files =
      "Files are written whole: into a temporary file beside the target, renamed into\n"
      "place when complete, keeping the replaced file's permissions; a FIFO or a\n"
      "device (/dev/null) is written to as it is.\n";
  std::string exit =
      "Exit status: 0 the reply was accepted (and the screen checked passed), 1 Error\n"
      "(or an output could not be written, or the screen differs), 2 bad usage, 128+N\n"
      "ended by signal N (130 for Ctrl+C, 143 for SIGTERM, 129 for SIGHUP). Any other\n"
      "signal that ends a program ends this one by that same signal, after the line\n"
      "is given back and partial files removed. A signal ignored when the program\n"
      "starts (nohup) stays ignored.\n";
};

// A PORT that names a built-in demo screen: "demo:vga32" (the viewer takes the
// same). Null for any other name; *unknown is set when it starts "demo:" but
// names no screen.
const board::DemoScreen* DemoPort(const std::string& port, bool* unknown);

// The --help text.
std::string UsageText(const UsageWords& words = UsageWords{});


}  // namespace quorlen1::grab
