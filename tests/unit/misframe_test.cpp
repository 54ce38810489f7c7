// Boards that stall partway through a reply, or send a stray byte before it, on
// a line with time: thousands of captures as --watch, the viewer and --wait-*
// make them, through the real exchange and judge. No capture may give a screen
// other than the one the board holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>

#include "capture/forwarding_port.h"
#include "capture/judge.h"
#include "capture/line_judge.h"
#include "tests/support/fake_port.h"
#include "tests/support/timed_line.h"
#include "emulator/demo.h"

namespace quorlen1 {
namespace {

using testing::ReplyPlan;
using testing::SameScreen;
using testing::ScreenOf;
using testing::TimedLine;

struct Tally {
  unsigned captures = 0, accepted = 0, wrong = 0;
};

// Captures one after another every periodMs through one line's judge, as the
// front ends make them.
Tally Watch(TimedLine& line, const std::vector<std::uint8_t>& reply, unsigned captures,
            bool acceptAny, std::uint32_t periodMs = 300) {
  testing::TimedLinePorts ports(line);
  const ScreenSnapshot genuine = ScreenOf(reply);
  ScreenSnapshot snap;  // one snapshot, as a watch keeps it
  JudgeOptions options;
  options.acceptAny = acceptAny;
  LineJudge judge;
  Tally t;
  for (unsigned i = 0; i < captures; ++i) {
    const TimedLine::Clock::time_point started = line.now;
    ReadLog log;
    const JudgedCapture judged = judge.Capture(ports, "line", snap, log, options);
    ++t.captures;
    if (judged.ok()) {
      ++t.accepted;
      if (!SameScreen(snap, genuine)) ++t.wrong;
    }
    line.AdvanceTo(started + std::chrono::milliseconds(periodMs));
  }
  return t;
}

unsigned CapturesPerRun(unsigned fallback) {
  const char* asked = std::getenv("QUORLEN1_MISFRAME_CAPTURES");
  return asked != nullptr && std::atoi(asked) > 0 ? static_cast<unsigned>(std::atoi(asked))
                                                  : fallback;
}

struct Screen {
  std::string name;
  std::vector<std::uint8_t> reply;
  bool acceptAny;  // no board of ours sends it: taken as from a board of another kind
  unsigned captures;
};

std::vector<Screen> Screens() {
  std::vector<Screen> s;
  for (const board::DemoScreen& screen : board::DemoScreens()) {
    s.push_back({screen.name, board::DemoReply(screen), false, CapturesPerRun(1000)});
  }
  s.push_back({"255x255", testing::MakeReply(86, 16, 255, 255), true, CapturesPerRun(60)});
  return s;
}

struct Peer {
  const char* name;
  // A plan for each reply from a generator seeded per screen.
  std::function<ReplyPlan(std::mt19937&, std::size_t replyBytes)> plan;
};

const Peer kPeers[] = {
    // The stall that was seen: 400 ms, at a random byte of every reply.
    {"stalls 400 ms", [](std::mt19937& rng, std::size_t n) {
       return ReplyPlan{std::uniform_int_distribution<std::size_t>(1, n - 1)(rng), 400, {}};
     }},
    // Half the replies stall, for any time up to 2 s, at a random byte.
    {"stalls up to 2 s", [](std::mt19937& rng, std::size_t n) {
       if (rng() % 2 == 0) return ReplyPlan{};
       return ReplyPlan{std::uniform_int_distribution<std::size_t>(1, n - 1)(rng),
                        std::uniform_int_distribution<std::uint32_t>(60, 2000)(rng), {}};
     }},
    // One to three stray bytes before half the replies, and a stall now and then.
    {"stray bytes", [](std::mt19937& rng, std::size_t n) {
       ReplyPlan p;
       if (rng() % 2 == 0) {
         const auto k = 1 + static_cast<unsigned>(rng() % 3);
         for (unsigned i = 0; i < k; ++i) p.strayBefore.push_back(static_cast<std::uint8_t>(rng()));
       }
       if (rng() % 4 == 0) {
         p.stallAt = std::uniform_int_distribution<std::size_t>(1, n - 1)(rng);
         p.stallMs = std::uniform_int_distribution<std::uint32_t>(60, 1500)(rng);
       }
       return p;
     }},
};

TEST(Misframe, NoStalledOrStrayReplyIsEverAcceptedAsAnotherScreen) {
  for (const Screen& screen : Screens()) {
    for (const Peer& peer : kPeers) {
      SCOPED_TRACE(screen.name + ", " + peer.name);
      std::mt19937 rng(0x5157u + static_cast<unsigned>(screen.reply.size()));
      const std::size_t n = screen.reply.size();
      TimedLine line(screen.reply, [&](unsigned) { return peer.plan(rng, n); });
      const Tally t = Watch(line, screen.reply, screen.captures, screen.acceptAny);
      std::cout << screen.name << ", " << peer.name << ": " << t.captures << " captures, "
                << t.accepted << " accepted, " << t.wrong << " wrong\n";
      EXPECT_EQ(t.wrong, 0u);
    }
  }
}

// The board seen misframed: every reply stalls 400 ms at the same byte, so a
// reply read out of step can end just where the next one stalls again, and the
// look after it sees quiet (xga32 stalled after byte 1576 was read as a VGA
// screen of 32 x 48, xga16 after byte 1065 as 96 x 32). Runs of four captures,
// each at its own stall byte: those two, and random ones (every byte with
// QUORLEN1_MISFRAME_SWEEP set, for the figures of a release).
TEST(Misframe, AStallAtTheSameByteOfEveryReplyNeverGivesAnotherScreen) {
  const bool sweep = std::getenv("QUORLEN1_MISFRAME_SWEEP") != nullptr;
  for (const Screen& screen : Screens()) {
    SCOPED_TRACE(screen.name);
    std::vector<std::size_t> points;
    if (screen.name == "xga32") points.push_back(1576);
    if (screen.name == "xga16") points.push_back(1065);
    std::mt19937 rng(0x9E37u + static_cast<unsigned>(screen.reply.size()));
    const std::size_t n = screen.reply.size();
    // Every byte of the demo screens; of the biggest screen, every 97th.
    const std::size_t step = n > 10000 ? 97 : 1;
    for (std::size_t k = 1; sweep && k < n; k += step) points.push_back(k);
    for (unsigned run = 0; !sweep && run < screen.captures / 4; ++run) {
      points.push_back(std::uniform_int_distribution<std::size_t>(1, n - 1)(rng));
    }
    Tally all;
    for (const std::size_t at : points) {
      TimedLine line(screen.reply, [at](unsigned) { return ReplyPlan{at, 400, {}}; });
      const Tally t = Watch(line, screen.reply, 4, screen.acceptAny);
      all.captures += t.captures;
      all.accepted += t.accepted;
      all.wrong += t.wrong;
      EXPECT_EQ(t.wrong, 0u) << "stalled at byte " << at;
    }
    std::cout << screen.name << ", the same stall byte: " << all.captures << " captures, "
              << all.accepted << " accepted, " << all.wrong << " wrong\n";
  }
}

// A board that stalls and resumes is read again whole once it keeps time: the
// longer drain is not a way of never showing anything.
TEST(Misframe, AfterAStalledReplyTheNextWholeOneIsAccepted) {
  for (const Screen& screen : Screens()) {
    SCOPED_TRACE(screen.name);
    TimedLine line(screen.reply, [&](unsigned k) {
      return k == 0 ? ReplyPlan{screen.reply.size() / 2, 400, {}} : ReplyPlan{};
    });
    const Tally t = Watch(line, screen.reply, 3, screen.acceptAny);
    EXPECT_EQ(t.accepted, 2u);
    EXPECT_EQ(t.wrong, 0u);
  }
}

// What the drain asks for after each kind of ending.
TEST(QuietAfter, LongerOnlyAfterAReplyThatEndedShortOrWasRefused) {
  ScreenSnapshot vga;
  vga.cols = 40;
  vga.rows = 30;  // 2660 bytes: 231 ms on the line
  ScreenSnapshot big;
  big.cols = 255;
  big.rows = 255;  // 130310 bytes: 11312 ms
  struct Case {
    const char* what;
    CaptureStep step;
    std::uint32_t got;
    bool readFailed;
    bool refused;
    const ScreenSnapshot* snap;
    std::uint32_t quietMs;
    std::uint32_t previousMs = 50;
  };
  const Case cases[] = {
      {"accepted", CaptureStep::Accepted, 0, false, false, &vga, 50},
      {"accepted after a long drain", CaptureStep::Accepted, 0, false, false, &vga, 50, 900},
      {"no reply at all", CaptureStep::HeaderRead, 0, false, false, &vga, 50},
      {"no reply after a long drain", CaptureStep::HeaderRead, 0, false, false, &vga, 900, 900},
      {"the port did not open", CaptureStep::Open, 0, false, false, &vga, 50},
      {"no port after a long drain", CaptureStep::Open, 0, false, false, &vga, 900, 900},
      {"cut short after a longer drain", CaptureStep::WordRead, 9, false, false, &vga, 500, 11362},
      {"a header cut short", CaptureStep::HeaderRead, 2, false, false, &vga, 500},
      {"a line error in the header", CaptureStep::HeaderRead, 0, true, false, &vga, 500},
      {"a word block cut short", CaptureStep::WordRead, 100, false, false, &vga, 500},
      {"a big word block cut short", CaptureStep::WordRead, 100, false, false, &big, 11312 + 50},
      {"a colour block cut short", CaptureStep::ColorRead, 10, false, false, &big, 11312 + 50},
      {"refused", CaptureStep::Accepted, 0, false, true, &vga, 500},
      {"a big one refused", CaptureStep::Accepted, 0, false, true, &big, 11312 + 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureOutcome o;
    o.step = c.step;
    o.got = c.got;
    o.readFailed = c.readFailed;
    if (c.step == CaptureStep::Accepted && !c.refused) o.status = "Cols= 40";
    EXPECT_EQ(QuietAfter(o, *c.snap, c.refused, c.previousMs), c.quietMs);
  }
}

// The longer drain drops what keeps coming until the line has been quiet as long
// as asked, then leaves the rest to the exchange.
TEST(LoggingPortSystem, TheLongerDrainWaitsForQuietWithoutABreak) {
  testing::FakePortSystem fake;
  fake.script.reply = testing::MakeReply(86, 16, 2, 1);
  fake.script.arrivingSleeps = 7;  // the rest of an earlier reply, through the first 7 rounds
  ReadLog log;
  LoggingPortSystem ports(fake, log, true, 400);
  CommLink link;
  ScreenSnapshot snap;
  testing::RecordingHost host(fake.log.calls);
  const CaptureOutcome o = RunCapture(ports, link, "P", snap, host);
  EXPECT_TRUE(o.accepted());
  EXPECT_EQ(log.drained(), 7u * 2u);
  // 7 busy rounds, then 8 quiet ones of 50 ms, then the exchange's own round.
  std::size_t sleeps = 0;
  for (const std::string& call : fake.log.calls) sleeps += call == "Sleep:50";
  EXPECT_EQ(sleeps, 7u + 8u + 1u + 1u);  // and the look after the colour block
}

// A port that knows its line has been quiet for one interval time-out (a
// network line watched as it opened) spares the drain its first wait; one that
// does not know gets the wait.
TEST(LoggingPortSystem, ALineKnownQuietSkipsTheDrainsFirstWait) {
  class Knowing : public PortSystem {
   public:
    Knowing(testing::FakePortSystem& fake, bool knows) : fake_(fake), knows_(knows) {}
    std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
      class Port : public ForwardingPort {
       public:
        Port(std::unique_ptr<SerialPort> inner, bool knows) : ForwardingPort(std::move(inner)), knows_(knows) {}
        bool KnownQuietFor(std::uint32_t) override { return knows_; }

       private:
        bool knows_;
      };
      return std::make_unique<Port>(fake_.CreateFile(name, error), knows_);
    }
    void Sleep(std::uint32_t ms) override { fake_.Sleep(ms); }

   private:
    testing::FakePortSystem& fake_;
    bool knows_;
  };
  for (const bool knows : {false, true}) {
    SCOPED_TRACE(knows ? "known quiet" : "not known");
    testing::FakePortSystem fake;
    fake.script.reply = testing::MakeReply(86, 16, 2, 1);
    Knowing knowing(fake, knows);
    ReadLog log;
    LoggingPortSystem ports(knowing, log, true);
    CommLink link;
    ScreenSnapshot snap;
    testing::RecordingHost host(fake.log.calls);
    EXPECT_TRUE(RunCapture(ports, link, "P", snap, host).accepted());
    const auto& calls = fake.log.calls;
    const auto request = std::find(calls.begin(), calls.end(), "WriteFile:1");
    ASSERT_NE(request, calls.end());
    // Before the request: the drain's purge and count, with its wait or without
    // (and the judge's look at what the purge would drop, before it).
    EXPECT_EQ(std::count(calls.begin(), request, std::string("Sleep:50")), knows ? 0 : 1);
    EXPECT_EQ(std::count(calls.begin(), request, std::string("ClearCommError")), 2);
  }
}

}  // namespace
}  // namespace quorlen1
