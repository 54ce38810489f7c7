// quorlen1-board: an emulated board on a pseudo-terminal.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "quorlen1/version.h"
#include "emulator/board.h"

namespace {

quorlen1::board::Board* g_board = nullptr;

extern "C" void OnSignal(int) {
  if (g_board) g_board->Stop();
}

std::string UsageText() {
  using quorlen1::board::DemoScreenUsage;
  return std::string(
    "Usage: quorlen1-board [OPTION]...\n"
    "An emulated board on a pseudo-terminal: prints the terminal's path, then\n"
    "answers every screen request until interrupted. Like a real line, the board\n"
    "drops nothing it sends: what the PC has not read waits for it ahead of the\n"
    "next answer.\n"
    "\n"
    "  --demo NAME        the built-in screen, one of:\n") +
    DemoScreenUsage("                       ", 15) +
    "  --reply FILE       answer with a reply saved by quorlen1-grab --raw instead\n"
    "  --link PATH        also make PATH a symbolic link to the terminal (removed at\n"
    "                     exit)\n"
    "  --once             exit once the first answer has been taken\n"
    "  --baud RATE        send at RATE baud, 10 bits a byte (default: as fast as\n"
    "                     taken)\n"
    "Faults:\n"
    "  --silent           never answer\n"
    "  --short-header     send only 3 of the 4 header bytes\n"
    "  --short-words N    end the reply N bytes before the end of the word block\n"
    "  --short-colors N   end the reply N bytes before the end of the colour block\n"
    "  --pause-at K       pause after K bytes of the reply ...\n"
    "  --pause-ms N       ... for N milliseconds\n"
    "  --trailing N       send N extra bytes after the reply\n"
    "\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n";
}

bool ParseCount(const char* text, unsigned long long max, unsigned long long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0' && text[0] != '-' && value <= max;
}

int Usage(const std::string& problem) {
  std::cerr << "quorlen1-board: " << problem << "\nTry 'quorlen1-board --help'.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorlen1::board;
  enum {
    kDemo = 256, kReply, kLink, kOnce, kBaud, kSilent, kShortHeader, kShortWords,
    kShortColors, kPauseAt, kPauseMs, kTrailing,
  };
  const option options[] = {
      {"demo", required_argument, nullptr, kDemo},
      {"reply", required_argument, nullptr, kReply},
      {"link", required_argument, nullptr, kLink},
      {"once", no_argument, nullptr, kOnce},
      {"baud", required_argument, nullptr, kBaud},
      {"silent", no_argument, nullptr, kSilent},
      {"short-header", no_argument, nullptr, kShortHeader},
      {"short-words", required_argument, nullptr, kShortWords},
      {"short-colors", required_argument, nullptr, kShortColors},
      {"pause-at", required_argument, nullptr, kPauseAt},
      {"pause-ms", required_argument, nullptr, kPauseMs},
      {"trailing", required_argument, nullptr, kTrailing},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  BoardConfig config;
  const DemoScreen* demo = &DefaultDemoScreen();
  std::string replyFile;
  std::string link;
  unsigned long long v = 0;
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, "hV", options, nullptr)) != -1) {
    const std::string arg = optarg ? optarg : "";
    switch (opt) {
      case kDemo:
        demo = FindDemoScreen(arg);
        if (demo == nullptr) {
          return Usage("unknown demo screen '" + arg + "' (known: " + DemoScreenNames() + ")");
        }
        break;
      case kReply: replyFile = arg; break;
      case kLink: link = arg; break;
      case kOnce: config.once = true; break;
      case kSilent: config.silent = true; break;
      case kShortHeader: config.shortHeader = true; break;
      case kBaud:
        if (!ParseCount(optarg, 4000000, v) || v == 0) return Usage("bad baud rate '" + arg + "'");
        config.baud = static_cast<std::uint32_t>(v);
        break;
      case kShortWords:
        if (!ParseCount(optarg, 130050, v)) return Usage("bad byte count '" + arg + "'");
        config.shortWords = static_cast<std::uint32_t>(v);
        break;
      case kShortColors:
        if (!ParseCount(optarg, 256, v)) return Usage("bad byte count '" + arg + "'");
        config.shortColors = static_cast<std::uint32_t>(v);
        break;
      case kPauseAt:
        if (!ParseCount(optarg, 1u << 30, v)) return Usage("bad byte count '" + arg + "'");
        config.pauseAt = static_cast<std::int64_t>(v);
        break;
      case kPauseMs:
        if (!ParseCount(optarg, 3600000, v)) return Usage("bad pause '" + arg + "'");
        config.pauseMs = static_cast<std::uint32_t>(v);
        break;
      case kTrailing:
        if (!ParseCount(optarg, 1u << 20, v)) return Usage("bad byte count '" + arg + "'");
        config.trailing = static_cast<std::uint32_t>(v);
        break;
      case 'h': std::cout << UsageText(); return 0;
      case 'V': std::cout << "quorlen1-board " QUORLEN1_VERSION "\n"; return 0;
      default:
        return Usage(std::string("unknown or incomplete option '") + argv[optind - 1] + "'");
    }
  }
  if (optind < argc) return Usage(std::string("unexpected argument '") + argv[optind] + "'");
  if (config.pauseAt >= 0 && config.pauseMs == 0) return Usage("--pause-at needs --pause-ms");

  if (!replyFile.empty()) {
    std::ifstream in(replyFile, std::ios::binary);
    if (!in) {
      std::cerr << "quorlen1-board: cannot read " << replyFile << "\n";
      return 1;
    }
    config.reply.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    config.reply = DemoReply(*demo);
  }

  std::string error;
  std::unique_ptr<Board> board = Board::Open(config, &error);
  if (!board) {
    std::cerr << "quorlen1-board: " << error << "\n";
    return 1;
  }
  if (!link.empty()) {
    if (symlink(board->Path().c_str(), link.c_str()) != 0) {
      std::cerr << "quorlen1-board: cannot make the link " << link << ": "
                << std::strerror(errno) << "\n";
      return 1;
    }
  }
  g_board = board.get();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::cout << board->Path() << std::endl;
  board->Run();

  g_board = nullptr;
  if (!link.empty()) unlink(link.c_str());
  return 0;
}
