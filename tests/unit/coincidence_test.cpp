// Peers that line their bytes up on purpose, on a line with time: a stray
// prefix that forms a fitting header announcing just the words the rest makes
// up, a screen whose words hold a fitting header at the byte the board stalls
// at, a board that restarts into a smaller screen where the lengths add up.
// Each is run against the judge of one capture with the quiet carried as the
// front ends carried it (it must be fooled: the adversary is real) and against
// the line's judge, in a watch on a held line and as one process after another
// with the line's memory kept between them. The line's judge may refuse, never
// give a screen the board did not hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <random>

#include "capture/line_judge.h"
#include "emulator/demo.h"
#include "tests/support/fake_port.h"
#include "tests/support/timed_line.h"

namespace quorlen1 {
namespace {

using testing::ReplyPlan;
using testing::SameScreen;
using testing::ScreenOf;
using testing::TimedLine;
using Bytes = std::vector<std::uint8_t>;

// A header a board sends with exactly words tiles, or none (type 0).
std::array<std::uint8_t, 4> FittingHeader(std::size_t words, unsigned skip = 0) {
  for (const std::uint8_t type : {std::uint8_t{86}, std::uint8_t{88}}) {
    for (const std::uint8_t mode : {std::uint8_t{16}, std::uint8_t{32}}) {
      for (unsigned cols = 1; cols <= 64; ++cols) {
        if (words % cols != 0 || words / cols > 48) continue;
        ScreenSnapshot h;
        h.displayType = type;
        h.tileMode = mode;
        h.cols = static_cast<int>(cols);
        h.rows = static_cast<int>(words / cols);
        if (!HeaderRefusal(h).empty()) continue;
        if (skip-- > 0) continue;
        return {type, mode, static_cast<std::uint8_t>(cols), static_cast<std::uint8_t>(h.rows)};
      }
    }
  }
  return {0, 0, 0, 0};
}

// Stray bytes before reply that read as a fitting header announcing the words
// the rest makes up (the real header among them); empty when none fits.
Bytes FittingPrefix(const Bytes& reply, std::mt19937& rng, std::size_t lateTail = 0) {
  const std::size_t words = (reply.size() - 260) / 2;
  for (std::size_t k = 4; k <= 16; k += 2) {
    if (k < lateTail) continue;
    // k stray bytes, of which the first four are the header; lateTail bytes of
    // the reply come too late to be read.
    const std::size_t announced = words + (k - lateTail) / 2;
    const auto h = FittingHeader(announced, static_cast<unsigned>(rng() % 2));
    if (h[0] == 0) continue;
    Bytes p(h.begin(), h.end());
    while (p.size() < k) p.push_back(static_cast<std::uint8_t>(rng()));
    return p;
  }
  return {};
}

// The reply with a fitting header in its words at the byte *at, announcing
// exactly what follows it; the byte where it begins is returned in *at.
Bytes HeaderInWords(const Bytes& reply, std::size_t* at) {
  const std::size_t words = (reply.size() - 260) / 2;
  for (std::size_t i = words / 3; i + 2 < words; ++i) {
    const auto h = FittingHeader(words - i - 2);
    if (h[0] == 0) continue;
    Bytes r = reply;
    std::copy(h.begin(), h.end(), r.begin() + static_cast<std::ptrdiff_t>(4 + 2 * i));
    *at = 4 + 2 * i;
    return r;
  }
  return {};
}

enum class Mode { Watch, Processes };

struct Tally {
  unsigned captures = 0, accepted = 0, wrong = 0, retracted = 0;
};

// runs captures every periodMs: in a watch, one judge and the line held
// between frames that stood; as processes, a new judge for each capture, the
// line opened and closed by each, what it learnt kept in the store between.
Tally Capture(TimedLine& line, const std::vector<ScreenSnapshot>& genuine, unsigned runs,
              Mode run, bool lineJudge, bool acceptAny) {
  // Captures start at random moments, as a user or a script starts them.
  std::mt19937 rng(0x7A11u);
  testing::TimedLinePorts ports(line);
  HeldLine held(ports, false);
  ProcessLineMemory store;
  std::unique_ptr<LineJudge> judge;
  JudgeOptions options;
  options.acceptAny = acceptAny;
  std::uint32_t quiet = kQuietWaitMs;
  ScreenSnapshot snap;
  Tally t;
  for (unsigned i = 0; i < runs; ++i) {
    const TimedLine::Clock::time_point started = line.now;
    PortSystem& p = run == Mode::Watch ? static_cast<PortSystem&>(held) : ports;
    if (run == Mode::Processes) snap = ScreenSnapshot{};
    if (!judge || run == Mode::Processes) judge = std::make_unique<LineJudge>(&store);
    ReadLog log;
    JudgedCapture j;
    if (lineJudge) {
      j = judge->Capture(p, "line", snap, log, options);
    } else {
      options.quietMs = run == Mode::Processes ? kQuietWaitMs : quiet;
      j = CaptureAndJudge(p, "line", snap, log, options);
      quiet = j.nextQuietMs;
    }
    ++t.captures;
    t.retracted += j.retracted;
    if (j.ok()) {
      ++t.accepted;
      bool right = false;
      for (const ScreenSnapshot& g : genuine) right = right || SameScreen(snap, g);
      t.wrong += !right;
    } else if (run == Mode::Watch) {
      held.Release();
    }
    line.AdvanceTo(started + std::chrono::milliseconds(100 + rng() % 1400));
  }
  return t;
}

struct Case {
  std::string name;
  Bytes reply;                           // what the board holds
  std::vector<ScreenSnapshot> genuine;   // the screens it showed
  std::function<ReplyPlan(unsigned)> plan;
  bool acceptAny = false;
};

std::vector<Case> Adversaries() {
  std::vector<Case> cases;
  std::mt19937 rng(0xC01Cu);
  for (const board::DemoScreen& screen : board::DemoScreens()) {
    const Bytes reply = board::DemoReply(screen);
    const ScreenSnapshot genuine = ScreenOf(reply);
    const std::string name = screen.name;
    const Bytes prefix = FittingPrefix(reply, rng);
    if (!prefix.empty()) {
      cases.push_back({name + ", a fitting prefix of " + std::to_string(prefix.size()), reply,
                       {genuine}, [prefix](unsigned) {
                         ReplyPlan p;
                         p.strayBefore = prefix;
                         return p;
                       }});
    }
    const Bytes late = FittingPrefix(reply, rng, 4);
    if (!late.empty()) {
      cases.push_back({name + ", a fitting prefix and the last 4 bytes 200 ms late", reply,
                       {genuine}, [late, n = reply.size()](unsigned) {
                         ReplyPlan p;
                         p.strayBefore = late;
                         p.stallAt = n - 4;
                         p.stallMs = 200;
                         return p;
                       }});
    }
    std::size_t at = 0;
    const Bytes held = HeaderInWords(reply, &at);
    for (const std::uint32_t stall : {400u, 1000u, 3000u}) {
      for (const bool any : {false, true}) {
        cases.push_back({name + ", a header in its words, stalls " + std::to_string(stall) +
                             " ms there" + (any ? ", --accept-any" : ""),
                         held, {ScreenOf(held)}, [at, stall](unsigned) {
                           // Late enough that the look after a misframed reply
                           // sees quiet.
                           ReplyPlan p{at, stall};
                           p.delayMs = 120;
                           return p;
                         }, any});
      }
    }
    // Restarts into every smaller screen where the lengths add up.
    for (const board::DemoScreen& other : board::DemoScreens()) {
      const Bytes smaller = board::DemoReply(other);
      if (smaller.size() + 4 > reply.size()) continue;
      const std::size_t cut = reply.size() - smaller.size();
      cases.push_back({name + ", restarts into " + other.name + " at byte " + std::to_string(cut),
                       reply, {genuine, ScreenOf(smaller)}, [cut, smaller](unsigned) {
                         ReplyPlan p;
                         p.cutAt = cut;
                         p.after = smaller;
                         return p;
                       }});
    }
  }
  return cases;
}

TEST(Coincidence, NoAlignedPeerGetsAWrongScreenAccepted) {
  unsigned fooled = 0;
  for (const Case& c : Adversaries()) {
    for (const Mode run : {Mode::Watch, Mode::Processes}) {
      const std::string how = run == Mode::Watch ? "watch" : "processes";
      SCOPED_TRACE(c.name + ", " + how);
      TimedLine before(c.reply, c.plan);
      const Tally old = Capture(before, c.genuine, 40, run, false, c.acceptAny);
      TimedLine line(c.reply, c.plan);
      const Tally now = Capture(line, c.genuine, 40, run, true, c.acceptAny);
      std::cout << c.name << ", " << how << ": one capture's judge " << old.wrong << " wrong of "
                << old.accepted << " accepted; the line's judge " << now.wrong << " wrong of "
                << now.accepted << " accepted, " << line.replies() << " exchanges for "
                << now.captures << " captures\n";
      fooled += old.wrong > 0;
      EXPECT_EQ(now.wrong, 0u);
    }
  }
  // The adversaries are real: the judge of one capture alone is fooled by them.
  EXPECT_GT(fooled, 0u);
}

}  // namespace
}  // namespace quorlen1

namespace quorlen1 {
namespace {

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// What a drain finds after a screen that stood, and whether it proves that
// screen misframed.
TEST(Coincidence, WhatTheNextDrainFindsProvesAFrameMisframedOnlyWhenTheCountsCloseAReply) {
  const Bytes r = testing::MakeReply(86, 16, 40, 30);
  const Bytes small = testing::MakeReply(86, 16, 20, 10);
  const Bytes prefix = {86, 16, 40, 30};  // a copy of the header, before the reply
  const Bytes head(r.begin(), r.end() - 4), tail(r.end() - 4, r.end());
  const Bytes oddHead = Joined({Bytes{7}, Bytes(r.begin(), r.end() - 3)});
  const Bytes oddTail(r.end() - 3, r.end());
  struct Drain {
    const char* what;
    Bytes frame, drained;
    bool proves;
    std::size_t at;
  };
  const Drain cases[] = {
      {"a prefix, the reply's last 4 bytes late", Joined({prefix, head}), tail, true, 4},
      {"one stray byte, the last 3 late", oddHead, oddTail, true, 1},
      {"the rest of an earlier reply, then a whole other one", Joined({Bytes(4, 0), small}), r,
       true, small.size() + 4},
      {"the same reply twice", r, r, false, 0},
      {"noise after a reply", r, Bytes(37, 0xEE), false, 0},
      {"nothing after it", r, Bytes{}, false, 0},
  };
  for (const Drain& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t at = 0;
    EXPECT_EQ(ProvesMisframe(c.frame, c.drained, false, LineMemory{}, &at), c.proves);
    if (c.proves) {
      EXPECT_EQ(at, c.at);
    }
  }
}

// Where a reply also reads another way: a header further on whose reply would
// end later (any byte, the colour block's last ones included) or ends exactly
// where the bytes end (an even start only).
TEST(Coincidence, AnotherReadingIsLookedForToTheLastHeaderOfTheBytes) {
  const auto with = [](Bytes reply, std::size_t at, const Bytes& header) {
    std::copy(header.begin(), header.end(), reply.begin() + static_cast<std::ptrdiff_t>(at));
    return reply;
  };
  const Bytes tiny = testing::MakeReply(86, 16, 2, 1);  // 264 bytes
  const Bytes vga = testing::MakeReply(86, 16, 40, 30);
  const std::size_t colours = vga.size() - 256;
  struct Reading {
    const char* what;
    Bytes bytes;
    std::size_t at;
    bool whole;
  };
  const Reading cases[] = {
      {"a 1 x 1 header in a tiny reply's words", with(tiny, 4, {86, 16, 1, 1}), 4, false},
      {"a header in the colour block", with(vga, colours + 10, {88, 32, 3, 3}), colours + 10, false},
      {"a header in the last four bytes", with(vga, vga.size() - 4, {86, 16, 1, 1}), vga.size() - 4, false},
      {"a whole smaller reply at its end", Joined({Bytes(4, 0), testing::MakeReply(86, 16, 20, 10)}), 4, true},
      {"none", vga, 0, false},
  };
  for (const Reading& c : cases) {
    SCOPED_TRACE(c.what);
    const OtherReading r = FindOtherReading(c.bytes, false, LineMemory{});
    EXPECT_EQ(r.at, c.at);
    EXPECT_EQ(r.whole, c.whole);
  }
}

// A memory survives its text; another line's text, a cut or a foreign one
// leaves the memory as it was; a folder keeps it for the next process.
TEST(LineMemory, KeptAsTextForItsOwnLineOnly) {
  LineMemory m;
  m.owedQuietMs = 11362;
  m.longestStallMs = 1000;
  m.doubt = true;
  m.haveHeader = true;
  m.header = {88, 32, 64, 24};
  const std::string text = EncodeLineMemory("/dev/ttyUSB0\ndev 1", m);
  LineMemory back;
  ASSERT_TRUE(DecodeLineMemory(text, "/dev/ttyUSB0\ndev 1", &back));
  EXPECT_TRUE(back == m);
  for (const std::string& bad : {text.substr(0, text.size() / 2), std::string("x") + text,
                                 text + "extra 1\n", std::string(9000, 'a')}) {
    LineMemory left;
    EXPECT_FALSE(DecodeLineMemory(bad, "/dev/ttyUSB0\ndev 1", &left));
    EXPECT_TRUE(left == LineMemory{});
  }
  LineMemory other;
  EXPECT_FALSE(DecodeLineMemory(text, "/dev/ttyUSB1\ndev 1", &other));
  // A name that would reach out of the folder stays a file name of the folder's.
  EXPECT_EQ(LineMemoryFileName("../../etc/passwd").find('/'), std::string::npos);
  const std::string folder = ::testing::TempDir() + "/q1_line_memory";
  std::filesystem::create_directories(folder);
  FolderLineMemory(folder).Save("tcp:lab:4001\n", m);
  EXPECT_TRUE(FolderLineMemory(folder).Load("tcp:lab:4001\n") == m);
  EXPECT_TRUE(FolderLineMemory(folder).Load("tcp:lab:4002\n") == LineMemory{});
  std::filesystem::remove_all(folder);
}

// A line that answers whole every time costs one exchange a capture, the first
// on a line never seen included; a geometry that changes costs one more, once.
TEST(LineJudge, ACleanLineCostsOneExchangeACapture) {
  const Bytes vga = board::DemoReply(*board::FindDemoScreen("vga16"));
  const Bytes xga = board::DemoReply(*board::FindDemoScreen("xga32"));
  TimedLine line(vga, [&](unsigned n) {
    ReplyPlan p;
    if (n >= 10) p.reply = xga;  // the board changed its mode
    return p;
  });
  testing::TimedLinePorts ports(line);
  LineJudge judge;
  unsigned accepted = 0;
  for (unsigned i = 0; i < 20; ++i) {
    ScreenSnapshot snap;
    ReadLog log;
    const JudgedCapture j = judge.Capture(ports, "line", snap, log, JudgeOptions{});
    accepted += j.ok();
    EXPECT_EQ(j.captures, i == 10 ? 2u : 1u) << "capture " << i;
    line.Advance(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(accepted, 20u);
  EXPECT_EQ(line.replies(), 21u);
}

}  // namespace
}  // namespace quorlen1
