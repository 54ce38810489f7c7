// quorlen1-grab: one capture from the command line. stderr's first line is the
// status line the dialog would show ("Error" plus a reason on a second line);
// stdout carries only the output asked for.
#include <dirent.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "platform/posix/posix_port.h"
#include "tools/board/board.h"
#include "tools/grab/grab_format.h"

namespace {

using namespace quorlen1;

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
    "  -d, --demo[=SCREEN] capture a built-in emulated board instead of PORT:\n"
    "                      vga16 (default), vga32, xga16, xga32\n"
    "  -l, --list          list the serial ports of this machine\n"
    "  -h, --help          this text\n"
    "  -V, --version       the version\n"
    "\n"
    "Exit status: 0 the reply was accepted, 1 Error, 2 bad usage.\n";

int Usage(const std::string& problem) {
  std::cerr << "quorlen1-grab: " << problem << "\nTry 'quorlen1-grab --help'.\n";
  return 2;
}

// The dialog's host, on a terminal: the status line goes to stderr at the end,
// debug assertion reports go there at once and the capture goes on.
class TerminalHost : public CaptureHost {
 public:
  void SetStatusText(const std::string& text) override { status = text; }
  void RequestRepaint() override {}
  void ReportAssertion(const char* file, int line) override {
    std::cerr << file << ":" << line << ": assertion failed\n";
  }
  std::string status;
};

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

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
    char* real = realpath(path.c_str(), nullptr);
    const std::string target = real ? real : "";
    std::free(real);
    const std::string tty = target.substr(target.find_last_of('/') + 1);
    const std::string product = tty.empty() ? "" : ProductOf(tty);
    std::cout << path;
    if (!target.empty()) std::cout << "\t" << target;
    if (!product.empty()) std::cout << "\t" << product;
    std::cout << "\n";
    ++count;
  }
  if (count == 0) {
    for (const std::string& name : Entries("/dev")) {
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
  if (count == 0) std::cerr << "quorlen1-grab: no serial ports found\n";
  return 0;
}

struct Request {
  bool text = false;
  bool cells = false;
  std::string rawFile;
  // A later image output (-o FILE.png) joins here and in WriteOutputs.
};

void WriteOutputs(const Request& req, const ScreenSnapshot& snap) {
  if (req.text) std::cout << grab::ScreenText(snap);
  if (req.cells) grab::WriteCells(snap, std::cout);
  std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
  const option options[] = {
      {"text", no_argument, nullptr, 't'},
      {"cells", no_argument, nullptr, 'c'},
      {"raw", required_argument, nullptr, 'r'},
      {"demo", optional_argument, nullptr, 'd'},
      {"list", no_argument, nullptr, 'l'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Request req;
  bool demo = false;
  bool list = false;
  board::DemoScreen screen = board::DemoScreen::Vga16;
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, "tcr:d::lhV", options, nullptr)) != -1) {
    switch (opt) {
      case 't': req.text = true; break;
      case 'c': req.cells = true; break;
      case 'r': req.rawFile = optarg; break;
      case 'd':
        demo = true;
        if (optarg && !board::ParseDemoName(optarg, screen)) {
          return Usage(std::string("unknown demo screen '") + optarg + "'");
        }
        break;
      case 'l': list = true; break;
      case 'h': std::cout << kUsage; return 0;
      case 'V': std::cout << "quorlen1-grab 1.0.0\n"; return 0;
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
  grab::RecordingPortSystem ports(posix);
  CommLink link;
  ScreenSnapshot snap;
  TerminalHost host;
  const CaptureOutcome outcome = RunCapture(ports, link, port, snap, host);
  demoBoard.reset();

  std::cerr << host.status << "\n";
  if (!outcome.accepted()) std::cerr << grab::FailureReason(outcome, port) << "\n";
  if (!req.rawFile.empty()) {
    std::ofstream out(req.rawFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ports.received().data()),
              static_cast<std::streamsize>(ports.received().size()));
    if (!out) {
      std::cerr << "quorlen1-grab: cannot write " << req.rawFile << "\n";
      return 1;
    }
  }
  if (!outcome.accepted()) return 1;
  WriteOutputs(req, snap);
  return 0;
}
