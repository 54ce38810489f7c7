// quorlen1-board: an emulated board on a pseudo-terminal.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "quorlen1/version.h"
#include "capture/judge.h"  // Printable
#include "emulator/board.h"
#include "platform/posix/small_file.h"

namespace {

// The board that the signal handler stops. main sets it before installing the handlers and clears
// it once Run has returned, while the board still exists, so a late signal finds null instead of a
// destroyed object.
quorlen1::board::Board* g_board = nullptr;

extern "C" void OnSignal(int) {
  // Stopping only makes Run return in main; the unlinking and the board's destructor then run
  // there, outside the handler.
  if (g_board) g_board->Stop();
}

std::string UsageText() {
  using quorlen1::board::DemoScreenUsage;
  // The std::string around the first literals makes the + below a string concatenation, which two
  // bare literals would not allow.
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
    "  --script FILE      carry out FILE's timed steps (below) from the start\n"
    "Faults:\n"
    "  --silent           never answer\n"
    "  --short-header     send only 3 of the 4 header bytes\n"
    "  --short-words N    end the reply N bytes before the end of the word block\n"
    "  --short-colors N   end the reply N bytes before the end of the colour block\n"
    "  --pause-at K       pause after K bytes of the reply ...\n"
    "  --pause-ms N       ... for N milliseconds\n"
    "  --trailing N       send N extra bytes after the reply\n"
    "\n"
    "A script has one step a line, in time order, SECONDS from the start first\n"
    "('#' starts a comment):\n"
    "  SECONDS show demo NAME      answer with that demo screen from then on\n"
    "  SECONDS show reply FILE     ... with a saved raw reply\n"
    "  SECONDS write ROW COL TEXT  write TEXT onto the screen from tile row ROW,\n"
    "                              column COL, in each cell's colours (16x16 tiles:\n"
    "                              the lower halves into row ROW+1)\n"
    "  SECONDS silent              take requests, answer none\n"
    "  SECONDS answer              answer again\n"
    "  SECONDS reboot MS           drop the line; after MS ms a new terminal comes,\n"
    "                              its path printed and --link pointed at it\n"
    "  SECONDS noise N             send N bytes that are no reply\n"
    "  SECONDS end                 end, as an interrupt would\n"
    "A step is taken between answers: an answer under way is sent whole, every\n"
    "request read is answered first, and nothing unread is taken from the line.\n"
    "\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n";
}

// Takes a whole decimal number from 0 to max. value may be overwritten even when the result is
// false, so callers use it only after true. "12x" fails because parsing stops at the x; empty text
// is turned away first, since strtoull would give 0 for it with end at the terminator, which looks
// like success.
bool ParseCount(const char* text, unsigned long long max, unsigned long long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for an overflow.
  errno = 0;
  value = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and negates in unsigned arithmetic: "-18446744073709551615"
  // would come back as 1, inside the range.
  return errno == 0 && *end == '\0' && text[0] != '-' && value <= max;
}

// Reads an input file of kind ("reply", "script") whole, bounded as quorlen1-grab
// bounds its own: at most cap bytes, a directory refused, a device or FIFO read
// no further than the cap. False with *why, the words after "cannot read FILE: ".
// The board has no time-out of its own, so a FIFO is waited on as long as its
// writer takes (an interruption still ends the board: its handlers come later).
bool ReadInput(const std::string& path, const char* kind, std::size_t cap,
               std::vector<std::uint8_t>* bytes, std::string* why) {
  std::string read;
  switch (quorlen1::ReadSmallFile(path, cap, 0, -1, &read, why)) {
    case quorlen1::SmallFileEnd::Read:
      // bytes is replaced only on success; after a failure the caller's vector is as it was.
      bytes->assign(read.begin(), read.end());
      return true;
    case quorlen1::SmallFileEnd::TooLarge:
      *why = std::string("it is larger than any ") + kind + " file can be (" + std::to_string(cap) +
             " bytes at most)";
      return false;
    case quorlen1::SmallFileEnd::Failed:
    case quorlen1::SmallFileEnd::Interrupted:
    case quorlen1::SmallFileEnd::TimedOut:
      // These ends keep whatever ReadSmallFile left in *why; only the size limit gets its wording
      // here, where kind is known.
      break;
  }
  return false;
}

// A file named on the command line that cannot be read: exit 1, as other
// failures to start.
int Unreadable(const std::string& path, const std::string& why) {
  std::cerr << "quorlen1-board: cannot read " << quorlen1::Printable(path) << ": " << why << "\n";
  return 1;
}

// Exit status 2 marks a mistake in what was asked for, including a script that was read but does
// not parse; failures to read or open something exit with 1.
int Usage(const std::string& problem) {
  std::cerr << "quorlen1-board: " << problem << "\nTry 'quorlen1-board --help'.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorlen1::board;
  // Values from 256 up lie above every character code, so they cannot collide with 'h' and 'V' in
  // the same switch.
  enum {
    kDemo = 256, kReply, kLink, kOnce, kBaud, kSilent, kShortHeader, kShortWords,
    kShortColors, kPauseAt, kPauseMs, kTrailing, kScript,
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
      {"script", required_argument, nullptr, kScript},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  BoardConfig config;
  const DemoScreen* demo = &DefaultDemoScreen();
  std::string replyFile;
  std::string link;
  std::string scriptFile;
  unsigned long long v = 0;
  // Silences getopt's own messages; the default case below reports the problem in this tool's
  // format.
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, "hV", options, nullptr)) != -1) {
    // optarg is null for options without an argument, and a std::string must not be built from
    // null.
    const std::string arg = optarg ? optarg : "";
    switch (opt) {
      case kDemo:
        demo = FindDemoScreen(arg);
        if (demo == nullptr) {
          return Usage(UnknownDemoScreen(arg));
        }
        break;
      case kReply: replyFile = arg; break;
      case kScript: scriptFile = arg; break;
      case kLink: link = arg; break;
      case kOnce: config.once = true; break;
      case kSilent: config.silent = true; break;
      case kShortHeader: config.shortHeader = true; break;
      case kBaud:
        // Zero parses but is refused, because a baud of 0 in BoardConfig means unpaced; leaving
        // the option out asks for that.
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
        // 0 is a real position, a pause before the first byte, which is why "no pause" is -1 and
        // the field is signed.
        config.pauseAt = static_cast<std::int64_t>(v);
        break;
      case kPauseMs:
        if (!ParseCount(optarg, 3600000, v)) return Usage("bad pause '" + arg + "'");
        config.pauseMs = static_cast<std::uint32_t>(v);
        break;
      case kTrailing:
        if (!ParseCount(optarg, kMostTrailingBytes, v)) return Usage("bad byte count '" + arg + "'");
        config.trailing = static_cast<std::uint32_t>(v);
        break;
      case 'h': std::cout << UsageText(); return 0;
      case 'V': std::cout << "quorlen1-board " QUORLEN1_VERSION "\n"; return 0;
      default:
        return Usage(std::string("unknown or incomplete option '") + argv[optind - 1] + "'");
    }
  }
  if (optind < argc) return Usage(std::string("unexpected argument '") + argv[optind] + "'");
  // Checked after the loop because the two options may come in either order. An explicit
  // --pause-ms 0 equals the default and is refused too.
  if (config.pauseAt >= 0 && config.pauseMs == 0) return Usage("--pause-at needs --pause-ms");

  // A reply file wins over --demo, whichever came first on the command line.
  if (!replyFile.empty()) {
    std::string why;
    if (!ReadInput(replyFile, "reply", kMostReplyFileBytes, &config.reply, &why)) {
      return Unreadable(replyFile, why);
    }
  } else {
    config.reply = DemoReply(*demo);
  }

  std::vector<ScriptStep> script;
  if (!scriptFile.empty()) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!ReadInput(scriptFile, "script", kMostScriptBytes, &bytes, &why)) return Unreadable(scriptFile, why);
    // Lets ParseScript load the replies a script names under the same size cap and error wording
    // as --reply.
    const ReadWhole read = [](const std::string& path, std::vector<std::uint8_t>* reply, std::string* problem) {
      return ReadInput(path, "reply", kMostReplyFileBytes, reply, problem);
    };
    if (!ParseScript(std::string(bytes.begin(), bytes.end()), read, &script, &why)) {
      return Usage(quorlen1::Printable(scriptFile) + ": " + why);
    }
  }
  std::string error;
  // Opened only after all input has been read and parsed, so a bad file or script ends the program
  // before a terminal exists.
  std::unique_ptr<Board> board = Board::Open(config, &error);
  if (!board) {
    std::cerr << "quorlen1-board: " << error << "\n";
    return 1;
  }
  if (!link.empty()) {
    // symlink does not replace an existing name, so a PATH already in use ends the start here and
    // is left untouched.
    if (symlink(board->Path().c_str(), link.c_str()) != 0) {
      std::cerr << "quorlen1-board: cannot make the link " << link << ": "
                << std::strerror(errno) << "\n";
      return 1;
    }
  }
  // link is captured by reference; it is declared before board and so outlives it.
  board->SetScript(std::move(script), [&link](const std::string& path) {
    // A rebooting board: while it is down the link goes (so its name opens no
    // other terminal that takes the number), then points at the new terminal.
    if (path.empty()) {
      if (!link.empty()) unlink(link.c_str());
      return;
    }
    if (!link.empty()) {
      const std::string temp = link + ".new";
      // A leftover temporary name would make the symlink below fail.
      unlink(temp.c_str());
      // rename replaces the link in one step, so its name never points at a half-made target.
      if (symlink(path.c_str(), temp.c_str()) == 0) rename(temp.c_str(), link.c_str());
    }
    std::cout << path << std::endl;
  });
  g_board = board.get();
  // The zeroed flags leave out SA_RESTART, so a signal can break off a blocking system call
  // instead of having it resumed.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Without this, printing a path to a closed pipe would kill the process before the link is
  // removed.
  std::signal(SIGPIPE, SIG_IGN);

  // Printed once the link and handlers are in place, so whoever reads the path can use the link or
  // interrupt at once. endl flushes, which a piped stdout needs.
  std::cout << board->Path() << std::endl;
  board->Run();

  g_board = nullptr;
  if (!link.empty()) unlink(link.c_str());
  return 0;
}
