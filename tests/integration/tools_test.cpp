// The two command-line tools as a user meets them: quorlen1-grab against the
// emulated board (exit codes, the status line and the reason, the outputs) and
// quorlen1-board's front end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/posix/posix_port.h"
#include "tests/integration/process.h"
#include "tests/support/fake_port.h"
#include "tests/integration/boards.h"
#include "emulator/board.h"

namespace quorlen1 {
namespace {

using board::Board;
using board::BoardConfig;
using testing::RunTool;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison in the caller. Binary mode keeps PNG and raw reply bytes as they are.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process id keeps test programs running side by side apart, but within one process the same
// stem gives the same path, so a test removes its file before it uses the stem again.
std::string TempPath(const char* stem) {
  return std::string("/tmp/q1-") + stem + "-" + std::to_string(getpid());
}

// A 3 x 2 screen in 16x32 tiles with one of each kind of cell.
std::vector<std::uint8_t> SmallReply() {
  // Bit 0 marks a lower half and the bits from 11 up hold the colour pair. With bit 10 set the
  // character code is one more than the low bits say: 0x40 gives 0x41, 'A', and 0x7E gives 0x7F.
  // Without it 0x62 is 'b' as it stands.
  const std::uint16_t words[] = {
      (1 << 11) | (1 << 10) | 0x40,  // 'A', colour pair 1
      (2 << 11) | (1 << 10) | 0x08,  // code 9: pair glyph, colour set 5
      0x90,                          // box drawing, colour pair 0
      0x62 | 1,                      // 'b', lower half
      (1 << 10) | 0x7E,              // code 0x7F: a private-use code point
      0xB0,                          // degree sign
  };
  // The header: 32 is the tile height, then come 3 columns and 2 rows. The number of words above
  // must stay columns times rows, here 6.
  std::vector<std::uint8_t> r = {86, 32, 3, 2};
  for (std::uint16_t w : words) {
    // Low byte first: the word for 'A' is 0x0C40 and goes out as 40 0C.
    r.push_back(static_cast<std::uint8_t>(w & 0xFF));
    r.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  // All 64 sets are sent however few are used, so the colour block is 256 bytes and the whole
  // reply 4 + 12 + 256 = 272. Sets not named below stay zero.
  std::uint32_t sets[64] = {};
  sets[0] = 0x0000FC00u;  // black, white text
  sets[2] = 0x00003CC0u;  // red, cyan text
  sets[5] = 0x0030000Cu;  // blue, green pair glyphs
  for (std::uint32_t s : sets) {
    for (int b = 0; b < 4; ++b) r.push_back(static_cast<std::uint8_t>(s >> (8 * b)));
  }
  return r;
}

// gtest builds a new fixture object for each test, so a board started in one test is not reused by
// the next. The helpers hand out references, and the boards member has to live until the tool
// under test has finished talking to the port.
class Tools : public ::testing::Test {
 protected:
  Board& StartBoard(BoardConfig config) { return boards.Start(std::move(config)); }
  Board& SmallBoard() {
    BoardConfig config;
    config.reply = SmallReply();
    return StartBoard(config);
  }
  testing::RunningBoards boards;
};

// BytesRead leaves out the four header bytes: 6 words of 2 bytes plus 256 colour bytes make 268.
constexpr char kSmallStatus[] = "Cols= 3, Rows= 2, BytesRead=268, Type=VGA, Mode=16x32\n";

// Codes 9 and 0x7F come out as U+F009 and U+F07F, that is 0xF000 plus the code. The lower-half
// mark of 'b' leaves no trace in the text, and the status line goes to stderr so that stdout holds
// the screen alone.
TEST_F(Tools, GrabTextIsEachCellsCodePointRowByRow) {
  const auto r = RunTool({Q1_GRAB_EXE, "--text", SmallBoard().Path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, kSmallStatus);
  EXPECT_EQ(r.out, "A\uF009\u2500\nb\uF07F\u00B0\n");
}

TEST_F(Tools, GrabCellsListsTheLaidOutCells) {
  const auto r = RunTool({Q1_GRAB_EXE, "--cells", SmallBoard().Path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, kSmallStatus);
  // Cells are 12 wide and 18 high, and the first row starts at y = 9, so row 1 spans 27 to 45. The
  // pair glyph fills just the upper 9 lines of its cell, 9 to 18. The lower half 'b' keeps the
  // full cell as its rectangle but has its text start 9 higher, at 18 instead of 27.
  EXPECT_EQ(r.out,
            "index\trow\tcol\tkind\tcodePoint\tbkColor\ttextColor\tlowerHalf\tx\tyText\tleft\ttop"
            "\tright\tbottom\n"
            "0\t0\t0\tOrdinary\tU+0041\t#FF0000\t#00FFFF\t0\t0\t9\t0\t9\t12\t27\n"
            "1\t0\t1\tPairGlyph\tU+F009\t#0000FF\t#00FF00\t0\t12\t9\t12\t9\t24\t18\n"
            "2\t0\t2\tOrdinary\tU+2500\t#000000\t#FFFFFF\t0\t24\t9\t24\t9\t36\t27\n"
            "3\t1\t0\tOrdinary\tU+0062\t#000000\t#FFFFFF\t1\t0\t18\t0\t27\t12\t45\n"
            "4\t1\t1\tOrdinary\tU+F07F\t#000000\t#FFFFFF\t0\t12\t27\t12\t27\t24\t45\n"
            "5\t1\t2\tOrdinary\tU+00B0\t#000000\t#FFFFFF\t0\t24\t27\t24\t27\t36\t45\n");
}

// --raw keeps what was read: the reply alone, or with the bytes that followed
// it, which refuse the reply even for a board of another kind.
TEST_F(Tools, GrabRawSavesWhatWasRead) {
  for (const std::uint32_t trailing : {0u, 20u}) {
    SCOPED_TRACE(std::to_string(trailing) + " bytes after the reply");
    BoardConfig config;
    config.reply = SmallReply();
    config.trailing = trailing;
    const std::string raw = TempPath("raw");
    const auto r = RunTool({Q1_GRAB_EXE, "--accept-any", "--raw", raw, StartBoard(config).Path()});
    // A refused reply still has to leave its bytes in the file, so the comparison below runs for
    // both exit codes.
    EXPECT_EQ(r.exitCode, trailing == 0 ? 0 : 1) << r.err;
    EXPECT_EQ(r.out, "") << "nothing asked for stdout";
    const std::string saved = ReadFile(raw);
    // Comparing inside EXPECT_TRUE keeps a failure down to the size printed below instead of a
    // dump of hundreds of bytes.
    EXPECT_TRUE(std::vector<std::uint8_t>(saved.begin(), saved.end()) == board::AnswerBytes(config))
        << saved.size() << " bytes";
    // The second pass uses the same path, so a file left here could pass for one it wrote.
    std::remove(raw.c_str());
  }
}

TEST_F(Tools, GrabErrorsSayWhyAndExitOne) {
  const std::vector<std::uint8_t> reply = testing::MakeReply(86, 16, 10, 5);  // 100 word bytes
  const std::string plain = TempPath("plain");
  std::ofstream(plain) << "not a port\n";
  PosixPortSystem ports;
  BoardConfig heldConfig;
  heldConfig.reply = reply;
  const std::string held = StartBoard(heldConfig).Path();
  // The holder keeps the port open through the whole loop below; the "busy" case depends on it.
  auto holder = ports.CreateFile(held);
  ASSERT_TRUE(holder);

  // A case either names its port and has no fault, or leaves the port empty and has a fault that
  // is applied to a new board's config. The fault is a plain function pointer, so its lambda
  // cannot capture anything.
  struct Case {
    const char* what;
    std::string port;  // empty: a board with the fault
    void (*fault)(BoardConfig&);
    std::string reason;
  };
  // The counts follow from the faults: 100 word bytes less 7 leave 93, and 256 colour bytes less
  // 10 leave 246. With no fault set, a case runs against its own port string.
  const Case cases[] = {
      {"missing", "/dev/q1-no-such-port", nullptr,
       "cannot open /dev/q1-no-such-port: no such port"},
      {"busy", held, nullptr, "cannot open " + held + ": busy, held by another program"},
      {"plain file", plain, nullptr, plain + ": not a serial port"},
      {"silent", "", [](BoardConfig& c) { c.silent = true; }, "no reply within the header time-out"},
      {"short header", "", [](BoardConfig& c) { c.shortHeader = true; },
       "header short: got 3 of 4 bytes"},
      {"short words", "", [](BoardConfig& c) { c.shortWords = 7; },
       "word block short: got 93 of 100 bytes"},
      {"short colours", "", [](BoardConfig& c) { c.shortColors = 10; },
       "colour block short: got 246 of 256 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string port = c.port;
    if (c.fault) {
      BoardConfig config;
      config.reply = reply;
      c.fault(config);
      port = StartBoard(config).Path();
    }
    const auto r = RunTool({Q1_GRAB_EXE, "--text", port});
    EXPECT_EQ(r.exitCode, 1);
    // The match is exact, so stderr must hold the word Error, one reason line and nothing more.
    EXPECT_EQ(r.err, "Error\n" + c.reason + "\n");
    EXPECT_EQ(r.out, "");
  }
  // The grab was pointed at this file as if it were a port; its content must come through
  // unchanged.
  EXPECT_EQ(ReadFile(plain), "not a port\n");
  holder->CloseHandle();
  std::remove(plain.c_str());
}

// Root passes every permission and exclusive-open check, so under root these run
// the grab as an unprivileged user; anyone else already is one.
TEST_F(Tools, GrabAsAnOrdinaryUserMeetsPermissionsAndExclusiveLines) {
  const char* setpriv = "/usr/bin/setpriv";
  const bool root = geteuid() == 0;
  if (root) {
    // Without this check a missing setpriv would show up as exit code 127 from the failed exec,
    // which says little about the cause.
    ASSERT_EQ(access(setpriv, X_OK), 0) << "setpriv (util-linux) is needed under root";
  }
  const auto asNobody = [&](std::vector<std::string> args) {
    // setpriv drops the user, group and extra groups, then runs the rest of the list as its
    // command. RunTool uses execv, which does not search PATH, hence the absolute path.
    if (root) args.insert(args.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    return RunTool(args);
  };
  const std::string closed = TempPath("closed");
  // The temporary stream closes at the end of this statement, so the byte is on file before the
  // mode is taken away.
  std::ofstream(closed) << "x";
  ASSERT_EQ(chmod(closed.c_str(), 0000), 0);
  // A plain file: the group hint would not help.
  auto r = asNobody({Q1_GRAB_EXE, closed});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error\ncannot open " + closed + ": permission denied\n");
  std::remove(closed.c_str());

  const std::string port = SmallBoard().Path();
  // Opening the port to everyone rules out a permission error, so the refusal below can come from
  // the exclusive hold alone.
  ASSERT_EQ(chmod(port.c_str(), 0666), 0);
  PosixPortSystem ports;
  auto holder = ports.CreateFile(port);
  ASSERT_TRUE(holder);
  r = asNobody({Q1_GRAB_EXE, port});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error\ncannot open " + port + ": busy, held by another program\n");
  holder->CloseHandle();
  // Same user, same port and same board as the refused run; the one difference is that the holder
  // has closed.
  r = asNobody({Q1_GRAB_EXE, port});
  EXPECT_EQ(r.exitCode, 0) << "the line stayed exclusive after its holder closed it";
  EXPECT_EQ(r.err, kSmallStatus);
}

TEST_F(Tools, GrabBadUsageExitsTwo) {
  // In the --scale, --watch and --timeout cases /dev/null fills the PORT place, which leaves the
  // value or the mix of options as the thing refused. Exit code 2 sets these apart from a failed
  // capture, which gives 1.
  const std::vector<std::vector<std::string>> cases = {
      {Q1_GRAB_EXE},
      {Q1_GRAB_EXE, "--text", "--cells", "/dev/null"},
      {Q1_GRAB_EXE, "--no-such-option", "/dev/null"},
      {Q1_GRAB_EXE, "--demo=nope"},
      {Q1_GRAB_EXE, "--demo", "/dev/null"},
      {Q1_GRAB_EXE, "/dev/a", "/dev/b"},
      {Q1_GRAB_EXE, "--raw"},
      {Q1_GRAB_EXE, "--scale", "0", "/dev/null"},
      {Q1_GRAB_EXE, "--scale", "2x", "/dev/null"},
      {Q1_GRAB_EXE, "-o", "-", "--text", "/dev/null"},
      {Q1_GRAB_EXE, "-o", "a.png", "--png", "/dev/null"},
      {Q1_GRAB_EXE, "--watch", "0", "/dev/null"},
      {Q1_GRAB_EXE, "--watch", "1", "--cells", "/dev/null"},
      {Q1_GRAB_EXE, "--watch", "0.05", "/dev/null"},
      {Q1_GRAB_EXE, "--list", "--text"},
      {Q1_GRAB_EXE, "--list", "/dev/null"},
      {Q1_GRAB_EXE, "--timeout", "0", "/dev/null"},
      {Q1_GRAB_EXE, "--scale", "65", "-o", "x.png", "/dev/null"},
      {Q1_GRAB_EXE, "--tiles", "--cells", "/dev/null"},
      {Q1_GRAB_EXE, ""},  // an empty PORT, as an unset variable gives it
      {Q1_GRAB_EXE, "--text", "--", ""},
  };
  for (const auto& args : cases) {
    // The first case has the program name alone, so there is no args[1] to show.
    SCOPED_TRACE(args.size() > 1 ? args[1] : "no arguments");
    const auto r = RunTool(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // Looking for the pointer to the help text alone leaves the wording of each reason free to
    // change.
    EXPECT_NE(r.err.find("quorlen1-grab --help"), std::string::npos) << r.err;
  }
}

TEST_F(Tools, GrabDemoCapturesItsOwnBoard) {
  // The screen's name after '=' or as the next argument, as quorlen1-board takes it.
  for (const char* spelling : {"--demo=xga32", "--demo xga32", "-d xga32"}) {
    SCOPED_TRACE(spelling);
    std::vector<std::string> args = {Q1_GRAB_EXE};
    // Splitting at blanks turns "--demo xga32" into two arguments and leaves "--demo=xga32" as
    // one, as a shell would pass them.
    std::istringstream words(spelling);
    for (std::string w; words >> w;) args.push_back(w);
    args.push_back("--text");
    const auto r = RunTool(args);
    EXPECT_EQ(r.exitCode, 0);
    // 64 x 24 cells of 2 bytes are 3072, and the 256 colour bytes make it 3328.
    EXPECT_EQ(r.err, "Cols= 64, Rows= 24, BytesRead=3328, Type=XGA, Mode=16x32\n");
    std::istringstream lines(r.out);
    int count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    EXPECT_EQ(count, 24);
  }
}

// Width and height from a PNG's header chunk, or {0, 0} when it is no PNG.
std::pair<unsigned, unsigned> PngSize(const std::string& png) {
  // 24 bytes cover the 8 of the signature, the chunk's length and type, and width and height at 4
  // each. The size test must come first, because compare throws when its start lies past the end
  // of the string.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto be32 = [&png](std::size_t at) {
    unsigned v = 0;
    // The cast matters for bytes from 0x80 up, which would turn negative where char is signed and
    // spoil the upper bits. A width of 400 is stored as 00 00 01 90: 1 shifted by 8 is 256, plus
    // 0x90 (144) gives 400.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST_F(Tools, GrabPaintsThePictureOfTheCellsArea) {
  struct Case {
    std::vector<std::string> extra;
    unsigned width, height;
  };
  // 3 x 2 cells of 12 x 18 pixels in 16x32 tiles.
  const Case cases[] = {{{}, 36, 36}, {{"--scale", "3"}, 108, 108}};
  // Scaling multiplies both sides: 3 x 12 and 2 x 18 are 36 each, and three times that is 108.
  for (const auto& c : cases) {
    const std::string png = TempPath("picture") + ".png";
    std::vector<std::string> args = {Q1_GRAB_EXE, "-o", png};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(SmallBoard().Path());
    const auto r = RunTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, std::string(kSmallStatus) + "wrote " + png + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(PngSize(ReadFile(png)), std::make_pair(c.width, c.height));
    std::remove(png.c_str());
  }
  // To stdout: the picture and nothing else; 40 x 30 cells of 10 x 15 lines.
  const auto r = RunTool({Q1_GRAB_EXE, "--demo", "-o", "-"});
  EXPECT_EQ(r.exitCode, 0);
  // Any status text mixed into stdout ahead of the picture would break the signature test and give
  // {0, 0}.
  EXPECT_EQ(PngSize(r.out), std::make_pair(400u, 450u));
}

TEST_F(Tools, GrabPngNamesTheFileByTheTime) {
  // mkdtemp writes the chosen name over the X characters, so this must be an array that can be
  // changed, not a pointer to a literal.
  char dir[] = "/tmp/q1-png-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The tool picks a name without a folder, so it has to run inside the new one. exec puts it in
  // the shell's place, so the process RunTool waits for, and would kill, is the tool itself.
  std::vector<std::string> args = {"/bin/sh", "-c", std::string("cd ") + dir + " && exec " + Q1_GRAB_EXE + " --demo --png"};
  const auto r = RunTool(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::size_t at = r.err.find("wrote quorlen1-");
  ASSERT_NE(at, std::string::npos) << r.err;
  // "wrote " is 6 characters long: the name starts 6 past the match and runs up to the end of that
  // line.
  const std::string name = r.err.substr(at + 6, r.err.find('\n', at) - at - 6);
  // The time differs on each run, so the sample name serves for its length alone.
  EXPECT_EQ(name.size(), std::string("quorlen1-20261222-034501.png").size()) << name;
  EXPECT_EQ(name.find(':'), std::string::npos);
  const std::string path = std::string(dir) + "/" + name;
  EXPECT_EQ(PngSize(ReadFile(path)), std::make_pair(400u, 450u));
  std::remove(path.c_str());
  // rmdir removes an empty folder only, so the picture has to go first.
  rmdir(dir);
}

TEST_F(Tools, GrabWatchCapturesAgainAndKeepsGoingThroughErrors) {
  // Not a terminal, so each frame is plain lines: the status with its frame
  // number, then the screen (or the reason for an Error).
  {
    // Background collects stdout alone, so these lines also show that a watch prints its status
    // there, unlike a single capture, which uses stderr.
    testing::Background watch({Q1_GRAB_EXE, "--watch", "0.1", SmallBoard().Path()});
    std::vector<std::string> lines;
    // Six lines are two frames of three: the status and two rows. A line that does not come in
    // time reads as empty and fails the checks below.
    for (int i = 0; i < 6; ++i) lines.push_back(watch.ReadLine(10000));
    EXPECT_EQ(lines[0], "Cols= 3, Rows= 2, BytesRead=268, Type=VGA, Mode=16x32   [1, Ctrl+C ends]");
    EXPECT_EQ(lines[1], "A\uF009\u2500");
    EXPECT_EQ(lines[2], "b\uF07F\u00B0");
    EXPECT_EQ(lines[3], "Cols= 3, Rows= 2, BytesRead=268, Type=VGA, Mode=16x32   [2, Ctrl+C ends]");
    watch.Interrupt();
    // 130 is 128 plus SIGINT's 2. Wait gives the same number whether the tool exits with 130 or is
    // ended by the signal itself.
    EXPECT_EQ(watch.Wait(5000), 130);
  }
  testing::Background watch({Q1_GRAB_EXE, "--watch", "0.1", "/dev/q1-no-such-port"});
  std::vector<std::string> lines;
  // An Error frame has two lines, the status and the reason, so four lines show the second
  // attempt.
  for (int i = 0; i < 4; ++i) lines.push_back(watch.ReadLine(10000));
  EXPECT_EQ(lines[0], "Error   [1, Ctrl+C ends]");
  EXPECT_NE(lines[1].find("no such port"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "Error   [2, Ctrl+C ends]");
  // Wait(0) looks once without blocking, and -1 means the process is still running.
  EXPECT_EQ(watch.Wait(0), -1) << "an Error does not end the watch";
  watch.Interrupt();
  EXPECT_EQ(watch.Wait(5000), 130);
}

TEST_F(Tools, BoardReplaysASavedReplyOnceThroughItsLink) {
  const std::string raw = TempPath("replay");
  {
    // The inner block closes the stream, so the whole reply is written before the board tool
    // starts to read it.
    std::ofstream out(raw, std::ios::binary);
    const std::vector<std::uint8_t> reply = SmallReply();
    out.write(reinterpret_cast<const char*>(reply.data()), static_cast<std::streamsize>(reply.size()));
  }
  const std::string link = TempPath("link");
  testing::Background boardTool({Q1_BOARD_EXE, "--reply", raw, "--once", "--link", link});
  // Waiting for this line is also what orders the steps: the link is expected to exist once the
  // path has been printed.
  const std::string path = boardTool.ReadLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  char target[256] = {};
  // readlink adds no terminating zero; the zeroed array and the one byte held back supply it.
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(path, target);

  const auto r = RunTool({Q1_GRAB_EXE, "--text", link});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, kSmallStatus);
  EXPECT_EQ(r.out, "A\uF009\u2500\nb\uF07F\u00B0\n");
  // The one answer was spent on the grab above, so the board must end by itself, with no signal
  // sent.
  EXPECT_EQ(boardTool.Wait(10000), 0) << "--once: the board ends after its answer";
  EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link outlived the board";
  std::remove(raw.c_str());
}

// Every file the board is given is read bounded, as quorlen1-grab reads its own:
// a directory, a device that never ends, a file larger than its kind can be and
// a script that shows more replies than the board should hold each end the
// board at once with one line, within a small address space.
TEST_F(Tools, BoardRefusesFilesItCannotHoldWithOneLine) {
  const std::string dir = TempPath("board-dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const std::string bigReply = TempPath("board-big-reply");
  write(bigReply, std::string(board::kMostReplyFileBytes + 1, '\x56'));
  const std::string bigScript = TempPath("board-big-script");
  write(bigScript, std::string(board::kMostScriptBytes + 1, '#'));
  // Whole reply files, each within the cap, shown so often that together they
  // pass what the board holds for a script.
  const std::string fullReply = TempPath("board-full-reply");
  write(fullReply, std::string(board::kMostReplyFileBytes, '\x56'));
  const std::size_t shows = board::kMostScriptReplyBytes / board::kMostReplyFileBytes + 1;
  std::string many;
  for (std::size_t i = 0; i < shows; ++i) many += "0 show reply " + fullReply + "\n";
  const std::string manyScript = TempPath("board-many-script");
  write(manyScript, many);
  const std::string zeroScript = TempPath("board-zero-script");
  write(zeroScript, "1 show reply /dev/zero\n");
  const std::string dirScript = TempPath("board-dir-script");
  write(dirScript, "1 show reply " + dir + "\n");

  const std::string replyCap = std::to_string(board::kMostReplyFileBytes);
  const std::string tooBigReply = "it is larger than any reply file can be (" + replyCap + " bytes at most)";
  const std::string tooBigScript =
      "it is larger than any script file can be (" + std::to_string(board::kMostScriptBytes) + " bytes at most)";
  const std::string tryHelp = "\nTry 'quorlen1-board --help'.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {"reply: a directory", {"--reply", dir}, 1, "cannot read " + dir + ": Is a directory\n"},
      {"reply: a device that never ends", {"--reply", "/dev/zero"}, 1, "cannot read /dev/zero: " + tooBigReply + "\n"},
      {"reply: a file past the cap", {"--reply", bigReply}, 1, "cannot read " + bigReply + ": " + tooBigReply + "\n"},
      {"reply: not there", {"--reply", dir + "/none"}, 1, "cannot read " + dir + "/none: No such file or directory\n"},
      {"script: a directory", {"--script", dir}, 1, "cannot read " + dir + ": Is a directory\n"},
      {"script: a device that never ends", {"--script", "/dev/zero"}, 1, "cannot read /dev/zero: " + tooBigScript + "\n"},
      {"script: a file past the cap", {"--script", bigScript}, 1, "cannot read " + bigScript + ": " + tooBigScript + "\n"},
      {"script: shows a device that never ends", {"--script", zeroScript}, 2,
       zeroScript + ": line 1: cannot read /dev/zero: " + tooBigReply + tryHelp},
      {"script: shows a directory", {"--script", dirScript}, 2,
       dirScript + ": line 1: cannot read " + dir + ": Is a directory" + tryHelp},
      {"script: shows more replies than it may hold", {"--script", manyScript}, 2,
       manyScript + ": line " + std::to_string(shows) + ": the replies shown come to more than " +
           std::to_string(board::kMostScriptReplyBytes) + " bytes together" + tryHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 512 MiB of address space: far more than the board needs, far less than
    // reading a device to its end would take.
    std::vector<std::string> args = {"/bin/sh", "-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", Q1_BOARD_EXE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunTool(args, testing::MarginMs(10000));
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, "quorlen1-board: " + c.err);
  }

  // A reply file as large as one may be is taken.
  testing::Background boardTool({Q1_BOARD_EXE, "--reply", fullReply});
  EXPECT_EQ(boardTool.ReadLine().rfind("/dev/pts/", 0), 0u);

  for (const std::string& f : {bigReply, bigScript, fullReply, manyScript, zeroScript, dirScript}) {
    std::remove(f.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace quorlen1
