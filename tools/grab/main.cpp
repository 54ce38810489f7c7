// quorlen1-grab: one capture from the command line. stderr's first line is the
// status line the dialog would show ("Error" plus a reason on a second line);
// stdout carries only the output asked for.
#include <dirent.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "platform/posix/posix_port.h"
#include "platform/raster/snapshot_image.h"
#include "quorlen1/version.h"
#include "tools/board/board.h"
#include "tools/grab/grab_format.h"

namespace {

using namespace quorlen1;

// Goes to stdout with status 0 for --help only; a mistake in the arguments gets the short message
// of Usage instead. The options listed here, the long option table and the short option string in
// main must be kept in step by hand.
const char kUsage[] =
    "Usage: quorlen1-grab [OPTION]... PORT\n"
    "       quorlen1-grab --demo[=SCREEN] [OPTION]...\n"
    "       quorlen1-grab --list\n"
    "Asks the board on serial port PORT for its screen (115200 8N1). The first line on\n"
    "stderr is the status line, or \"Error\" followed by the reason.\n"
    "\n"
    "  -t, --text          print the screen as UTF-8 text, one line per tile row\n"
    "  -c, --cells         print every cell as a tab-separated table\n"
    "  -r, --raw FILE      save the raw reply bytes (replay: quorlen1-board --reply FILE)\n"
    "  -o, --output FILE   paint the screen into a PNG file ('-' for stdout)\n"
    "  -p, --png           the same, into quorlen1-YYYYMMDD-HHMMSS.png here\n"
    "  -s, --scale N       enlarge the picture N times, whole pixels (default 1)\n"
    "  -w, --watch SECONDS capture again every SECONDS and redraw the text in place,\n"
    "                      until interrupted; an Error shows its reason and goes on\n"
    "  -d, --demo[=SCREEN] capture a built-in emulated board instead of PORT:\n"
    "                      vga16 (default), vga32, xga16, xga32\n"
    "  -l, --list          list the serial ports of this machine\n"
    "  -h, --help          this text\n"
    "  -V, --version       the version\n"
    "\n"
    "Exit status: 0 the reply was accepted, 1 Error, 2 bad usage.\n";

// Returns the exit status rather than exiting, so a check in main can report and leave in one
// statement: return Usage(...).
int Usage(const std::string& problem) {
  std::cerr << "quorlen1-grab: " << problem << "\nTry 'quorlen1-grab --help'.\n";
  return 2;
}

// The dialog's host, on a terminal: the status line goes to stderr at the end,
// debug assertion reports go there at once and the capture goes on.
class TerminalHost : public CaptureHost {
 public:
  // Each call overwrites the text before it, so what is printed after RunCapture is the last
  // status set.
  void SetStatusText(const std::string& text) override { status = text; }
  void RequestRepaint() override {}
  void ReportAssertion(const char* file, int line) override {
    std::cerr << file << ":" << line << ": assertion failed\n";
  }
  std::string status;
};

// Yields the first line without its newline. A file that is missing or cannot be opened gives the
// same empty string as an empty one, and the callers take that as "not known" rather than as an
// error.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// A directory that cannot be opened gives an empty list, which is how ListPorts copes with a
// machine that has no by-id directory. Names starting with a dot are dropped, "." and ".." among
// them. The sort is needed because readdir promises no order.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The product name the USB device of a tty reports, where there is one.
std::string ProductOf(const std::string& ttyName) {
  const std::string base = "/sys/class/tty/" + ttyName + "/device/";
  // "device" is a symbolic link, so ".." climbs from the directory it leads to. For a ttyACM port
  // that is the USB interface, one level below the device that holds "product"; a ttyUSB port has
  // a directory of its own below the interface, hence the second try.
  for (const char* up : {"../product", "../../product"}) {
    const std::string p = ReadSmallFile(base + up);
    if (!p.empty()) return p;
  }
  return "";
}

int ListPorts() {
  int count = 0;
  const std::string byId = "/dev/serial/by-id/";
  for (const std::string& name : Entries(byId)) {
    const std::string path = byId + name;
    // With a null buffer realpath allocates the result, which is freed below once copied. It
    // returns null when the link leads nowhere; target and tty are then empty and the line shows
    // the by-id path alone.
    char* real = realpath(path.c_str(), nullptr);
    const std::string target = real ? real : "";
    std::free(real);
    // "/dev/ttyUSB0" gives "ttyUSB0". For an empty target find_last_of returns npos, and npos + 1
    // wraps to 0, so substr stays in range and gives an empty name.
    const std::string tty = target.substr(target.find_last_of('/') + 1);
    const std::string product = tty.empty() ? "" : ProductOf(tty);
    std::cout << path;
    if (!target.empty()) std::cout << "\t" << target;
    if (!product.empty()) std::cout << "\t" << product;
    std::cout << "\n";
    ++count;
  }
  // /dev is scanned only when the by-id directory gave nothing, so a device is not listed under
  // both names.
  if (count == 0) {
    for (const std::string& name : Entries("/dev")) {
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      const bool usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
      const bool uart = name.rfind("ttyS", 0) == 0;
      if (!usb && !uart) continue;
      // Most ttyS nodes have no UART behind them; the driver says which do.
      if (uart) {
        const std::string type = ReadSmallFile("/sys/class/tty/" + name + "/type");
        if (type.empty() || type == "0") continue;
      }
      const std::string product = usb ? ProductOf(name) : "";
      std::cout << "/dev/" << name;
      if (!product.empty()) std::cout << "\t" << product;
      std::cout << "\n";
      ++count;
    }
  }
  // Goes to stderr, so a script reading stdout gets an empty list; finding no ports still ends
  // with status 0.
  if (count == 0) std::cerr << "quorlen1-grab: no serial ports found\n";
  return 0;
}

struct Request {
  bool text = false;
  bool cells = false;
  std::string rawFile;
  std::string pngFile;  // "-" is stdout
  int scale = 1;
};

// A name for --png: local time, no colon, so it is a valid file name everywhere.
std::string TimestampedPngName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "quorlen1-%Y%m%d-%H%M%S.png", &local);
  return name;
}

// Everything asked for, after an accepted capture. False when a file could not
// be written (said on stderr).
bool WriteOutputs(const Request& req, const ScreenSnapshot& snap) {
  // Text or cells go out and are flushed before any picture work, so a missing font or a failed
  // PNG does not cost the user the text.
  if (req.text) std::cout << grab::ScreenText(snap);
  if (req.cells) grab::WriteCells(snap, std::cout);
  std::cout.flush();
  // An empty name means that no picture was asked for, which counts as success.
  if (req.pngFile.empty()) return true;
  if (snap.cols == 0 || snap.rows == 0) {
    std::cerr << "quorlen1-grab: the board's screen is empty; no picture written\n";
    return false;
  }
  const std::string font = FindDeviceFont();
  if (font.empty()) {
    std::cerr << "quorlen1-grab: " << MissingDeviceFontMessage() << "\n";
    return false;
  }
  std::string error;
  const bool ok = req.pngFile == "-"
                      ? WriteSnapshotPng(snap, font, req.scale, stdout, &error)
                      : WriteSnapshotPngFile(snap, font, req.scale, req.pngFile, &error);
  if (!ok) {
    std::cerr << "quorlen1-grab: " << req.pngFile << ": " << error << "\n";
    return false;
  }
  if (req.pngFile != "-") std::cerr << "wrote " << req.pngFile << "\n";
  return true;
}

bool SaveRaw(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the stream can be tested only afterwards. A failed
  // open or write leaves its error set in the stream and shows up in the same test. With no bytes
  // received the result is an empty file.
  out.close();
  if (!out) std::cerr << "quorlen1-grab: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

// The handler does nothing but set this flag, of the type the language lets a signal handler
// write. Watch installs the handler; a single capture runs without it.
volatile sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

// --watch: one capture every period, the text rendition redrawn in place (cursor
// home, then clear what the last frame left below). Ends on SIGINT or SIGTERM.
int Watch(PortSystem& ports, const std::string& port, double seconds) {
  struct sigaction sa{};
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const bool tty = isatty(STDOUT_FILENO) != 0;
  ScreenSnapshot snap;  // one snapshot, as in the dialog: a failed capture leaves it part-new
  // 0.25 seconds becomes 250 ms; a fraction of a millisecond is cut off. main admits at most 86400
  // seconds, so the product fits easily.
  const auto period = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
  long long frame = 0;
  while (!gInterrupted) {
    const auto started = std::chrono::steady_clock::now();
    // The link and host are new for every frame, so no connection state or status text carries
    // over from the last capture; only snap persists.
    CommLink link;
    TerminalHost host;
    const CaptureOutcome outcome = RunCapture(ports, link, port, snap, host);
    ++frame;
    std::string out = tty ? "\x1b[H" : "";
    out += host.status + "   [" + std::to_string(frame) + ", Ctrl+C ends]" + (tty ? "\x1b[K\n" : "\n");
    if (outcome.accepted()) {
      out += grab::ScreenText(snap);
    } else {
      out += grab::FailureReason(outcome, port) + (tty ? "\x1b[K\n" : "\n");
    }
    if (tty) out += "\x1b[J";
    std::cout << out << std::flush;
    // Sleep out the rest of the period in short steps, so Ctrl+C ends at once.
    while (!gInterrupted && std::chrono::steady_clock::now() - started < period) {
      usleep(20000);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const option options[] = {
      {"text", no_argument, nullptr, 't'},
      {"cells", no_argument, nullptr, 'c'},
      {"raw", required_argument, nullptr, 'r'},
      {"output", required_argument, nullptr, 'o'},
      {"png", no_argument, nullptr, 'p'},
      {"scale", required_argument, nullptr, 's'},
      {"watch", required_argument, nullptr, 'w'},
      {"demo", optional_argument, nullptr, 'd'},
      {"list", no_argument, nullptr, 'l'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Request req;
  bool demo = false;
  bool list = false;
  double watchSeconds = 0;
  bool pngHere = false;
  board::DemoScreen screen = board::DemoScreen::Vga16;
  // Silences getopt's own messages; a bad option then comes back as '?' and reaches the default
  // case, which reports it through Usage.
  opterr = 0;
  int opt;
  // The double colon after d makes its value optional, and getopt then accepts it only when
  // attached: --demo=xga16 or -dxga16. In "--demo xga16" the word is left over as an argument and
  // is refused below as a PORT.
  while ((opt = getopt_long(argc, argv, "tcr:o:ps:w:d::lhV", options, nullptr)) != -1) {
    switch (opt) {
      case 't': req.text = true; break;
      case 'c': req.cells = true; break;
      case 'r': req.rawFile = optarg; break;
      case 'o': req.pngFile = optarg; break;
      case 'p': pngHere = true; break;
      case 's': {
        char* end = nullptr;
        const long n = std::strtol(optarg, &end, 10);
        // The test for an empty argument is needed because strtol then stops at the terminator,
        // just as after a good number. "4x" leaves end at the x and is refused; a number too big
        // for long comes back as LONG_MAX or LONG_MIN and fails the range test.
        if (*optarg == '\0' || *end != '\0' || n < 1 || n > 64) {
          return Usage(std::string("--scale takes a whole number from 1 to 64, not '") + optarg + "'");
        }
        req.scale = static_cast<int>(n);
        break;
      }
      case 'w': {
        char* end = nullptr;
        watchSeconds = std::strtod(optarg, &end);
        // Written as !(x > 0) so that "nan", which strtod accepts, is refused too: every
        // comparison with it is false. "inf" fails the upper limit.
        if (*optarg == '\0' || *end != '\0' || !(watchSeconds > 0) || watchSeconds > 86400) {
          return Usage(std::string("--watch takes a number of seconds above 0, not '") + optarg + "'");
        }
        break;
      }
      case 'd':
        demo = true;
        if (optarg && !board::ParseDemoName(optarg, screen)) {
          return Usage(std::string("unknown demo screen '") + optarg + "'");
        }
        break;
      case 'l': list = true; break;
      case 'h': std::cout << kUsage; return 0;
      case 'V': std::cout << "quorlen1-grab " QUORLEN1_VERSION "\n"; return 0;
      default:
        return Usage(std::string("unknown or incomplete option '") + argv[optind - 1] + "'");
    }
  }
  if (list) {
    if (optind < argc || demo || req.text || req.cells || !req.rawFile.empty()) {
      return Usage("--list takes nothing else");
    }
    return ListPorts();
  }
  if (req.text && req.cells) return Usage("choose one of --text and --cells");
  // Settled after the loop so that -o and -p conflict in either order. The time in the name is
  // therefore that of the start, before the capture.
  if (pngHere) {
    if (!req.pngFile.empty()) return Usage("choose one of --output and --png");
    req.pngFile = TimestampedPngName();
  }
  if (req.pngFile == "-" && (req.text || req.cells)) {
    return Usage("--output - puts the picture on stdout; it cannot share it with --text or --cells");
  }
  // Zero stands for no --watch, since the parser refuses zero as a value.
  if (watchSeconds > 0 && (req.cells || !req.pngFile.empty() || !req.rawFile.empty())) {
    return Usage("--watch shows the text rendition; it takes no other output");
  }
  std::string port;
  if (demo) {
    if (optind < argc) return Usage("--demo takes no PORT");
  } else {
    if (optind >= argc) return Usage("no PORT given");
    if (optind + 1 < argc) return Usage(std::string("unexpected argument '") + argv[optind + 1] + "'");
    port = argv[optind];
  }

  // A private board for --demo, on a terminal nobody else knows of.
  std::unique_ptr<board::Board> demoBoard;
  if (demo) {
    board::BoardConfig config;
    config.reply = board::DemoReply(screen);
    std::string error;
    demoBoard = board::Board::Open(config, &error);
    if (!demoBoard) {
      std::cerr << "quorlen1-grab: " << error << "\n";
      return 1;
    }
    demoBoard->Start();
    port = demoBoard->Path();
  }

  PosixPortSystem posix;
  if (watchSeconds > 0) return Watch(posix, port, watchSeconds);

  // Wraps posix by reference, so posix must be declared first and outlive it. Watch gets the plain
  // port system, as --raw is refused with --watch.
  grab::RecordingPortSystem ports(posix);
  CommLink link;
  ScreenSnapshot snap;
  TerminalHost host;
  const CaptureOutcome outcome = RunCapture(ports, link, port, snap, host);
  // The board has to live through RunCapture, which talks to it; nothing after this needs it.
  demoBoard.reset();

  std::cerr << host.status << "\n";
  if (!outcome.accepted()) std::cerr << grab::FailureReason(outcome, port) << "\n";
  // The raw bytes are kept whatever the outcome: they are what to look at after an Error.
  if (!req.rawFile.empty() && !SaveRaw(req.rawFile, ports.received())) return 1;
  // A failed capture may leave snap part-new, so it is never printed or painted.
  if (!outcome.accepted()) return 1;
  return WriteOutputs(req, snap) ? 0 : 1;
}
