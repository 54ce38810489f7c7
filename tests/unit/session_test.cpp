// The line kinds' table, the connectors it sends names to, and the session that
// opens a line by name and runs judged captures on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "emulator/demo.h"
#include "emulator/demo_line.h"
#include "session/line_kinds.h"
#include "session/line_session.h"
#include "tests/support/fake_port.h"

namespace quorlen1 {
namespace {

TEST(LineKinds, EveryNameFindsItsRow) {
  struct Case {
    const char* name;
    ConnectorKind connector;
    const char* rest;
    bool probeName;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", ConnectorKind::SerialDevice, "/dev/ttyUSB0", true},
      {"COM3", ConnectorKind::SerialDevice, "COM3", true},
      {"", ConnectorKind::SerialDevice, "", true},
      {"tcp:192.168.1.20:4001", ConnectorKind::RawTcp, "192.168.1.20:4001", false},
      {"TCP:host:1", ConnectorKind::RawTcp, "host:1", false},
      {"tcp", ConnectorKind::SerialDevice, "tcp", true},
      {"rfc2217://[::1]:2217", ConnectorKind::TelnetComPort, "[::1]:2217", false},
      {"RFC2217://h:1", ConnectorKind::TelnetComPort, "h:1", false},
      {"rfc2217:/h:1", ConnectorKind::SerialDevice, "rfc2217:/h:1", true},
      {"demo:vga32", ConnectorKind::DemoBoard, "vga32", true},
      {"demo:", ConnectorKind::DemoBoard, "", true},
      // A demo screen's name is exact: another case is a device's name.
      {"DEMO:vga32", ConnectorKind::SerialDevice, "DEMO:vga32", true},
      {"./demo:vga32", ConnectorKind::SerialDevice, "./demo:vga32", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LineKind& kind = LineKindOf(c.name);
    EXPECT_EQ(kind.connector, c.connector);
    EXPECT_EQ(AfterPrefix(kind, c.name), c.rest);
    EXPECT_EQ(kind.probeName, c.probeName);
  }
}

TEST(LineKinds, OneRowAKindWithItsOwnPrefixAndWords) {
  std::set<ConnectorKind> connectors;
  std::set<std::string> prefixes;
  for (const LineKind& kind : LineKinds()) {
    SCOPED_TRACE(kind.form);
    EXPECT_TRUE(connectors.insert(kind.connector).second);
    EXPECT_TRUE(prefixes.insert(kind.prefix).second);
    EXPECT_STRNE(kind.help, "");
    // A row's own example is a name of that row.
    EXPECT_EQ(&LineKindOf(kind.example), &kind);
    // Only the device row claims every name no other does.
    EXPECT_EQ(std::string(kind.prefix).empty(), kind.connector == ConnectorKind::SerialDevice);
  }
  EXPECT_EQ(connectors.size(), kConnectorKinds);
}

TEST(LineConnectors, ANameGoesToTheConnectorOfItsKind) {
  std::vector<std::string> calls;
  LineConnectors connectors;
  const auto opener = [&calls](const char* who) {
    return [&calls, who](const std::string& name, OpenError* error) -> std::unique_ptr<SerialPort> {
      calls.push_back(std::string(who) + " " + name);
      if (error) *error = OpenError{OpenFailure::Busy, who};
      return nullptr;
    };
  };
  connectors.Supply(ConnectorKind::SerialDevice, opener("device"));
  connectors.Supply(ConnectorKind::RawTcp, opener("raw"));
  EXPECT_TRUE(connectors.Has(ConnectorKind::RawTcp));
  EXPECT_FALSE(connectors.Has(ConnectorKind::TelnetComPort));
  struct Case {
    const char* name;
    const char* call;  // empty: no connector is called
    OpenFailure failure;
    const char* detail;
  };
  const Case cases[] = {
      {"/dev/ttyS0", "device /dev/ttyS0", OpenFailure::Busy, "device"},
      {"Tcp:h:1", "raw Tcp:h:1", OpenFailure::Busy, "raw"},
      {"rfc2217://h:1", "", OpenFailure::NotFound, "no rfc2217://HOST:PORT lines are reached here"},
      {"demo:vga16", "", OpenFailure::NotFound, "no demo:SCREEN lines are reached here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    OpenError error;
    EXPECT_EQ(connectors.Open(c.name, &error), nullptr);
    EXPECT_EQ(calls, std::string(c.call).empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.call});
    EXPECT_EQ(error.failure, c.failure);
    EXPECT_EQ(error.detail, c.detail);
  }
}

std::vector<std::uint8_t> Vga16() { return board::DemoReply(*board::FindDemoScreen("vga16")); }

// One fake line for every capture of a session; each port system made for it
// is counted, with its deadline.
struct SessionLine {
  testing::FakePortSystem ports;
  std::vector<std::uint32_t> made;  // the deadline of each port system made
  std::uint32_t slowOpenMs = 0;     // each open takes this long, on the real clock
  int busyOpens = 0;                // the next this many opens fail: another program holds the line
  std::vector<std::uint32_t> pauses;  // each Sleep the session asked while the line was busy

  LineSession::MakePorts Make() {
    return [this](std::uint32_t deadlineMs, ReadProgress) -> std::unique_ptr<PortSystem> {
      made.push_back(deadlineMs);
      return std::make_unique<Lent>(*this);
    };
  }

 private:
  class Lent : public PortSystem {
   public:
    explicit Lent(SessionLine& line) : line_(line) {}
    std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
      if (line_.slowOpenMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(line_.slowOpenMs));
      if (line_.busyOpens > 0) {
        --line_.busyOpens;
        busy_ = true;
        if (error) *error = OpenError{OpenFailure::Busy, "held by PID 4242"};
        return nullptr;
      }
      busy_ = false;
      return line_.ports.CreateFile(name, error);
    }
    // The pauses between busy opens go by on the real clock, as the session's
    // bound does.
    void Sleep(std::uint32_t ms) override {
      if (busy_) {
        line_.pauses.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
      }
      line_.ports.Sleep(ms);
    }

   private:
    SessionLine& line_;
    bool busy_ = false;
  };
};

JudgedCapture CaptureOn(LineSession& session, const std::string& name, const SessionCapture& request) {
  ScreenSnapshot snap;
  ReadLog log;
  return session.Capture(name, request, JudgeOptions{}, snap, log);
}

TEST(LineSession, AHeldLineStaysOpenOnlyWhileItsCapturesStand) {
  struct Case {
    const char* what;
    bool hold;
    std::uint32_t timeoutMs;
    bool cancelled;
    CaptureStep failAt;  // for the second capture
    bool holdsAfter;
    int opens;  // of the two captures
  };
  const Case cases[] = {
      {"held", true, 0, false, CaptureStep::Accepted, true, 1},
      {"not held", false, 0, false, CaptureStep::Accepted, false, 2},
      {"a bound on the capture", true, 60000, false, CaptureStep::Accepted, false, 2},
      {"cancelled", true, 0, true, CaptureStep::Accepted, false, 1},
      {"a reply cut short", true, 0, false, CaptureStep::ColorRead, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionLine line;
    line.ports.script.reply = Vga16();
    ProcessLineMemory memories;
    LineSession session(line.Make(), &memories);
    SessionCapture request;
    request.hold = c.hold;
    request.timeoutMs = c.timeoutMs;
    bool cancelled = false;
    request.cancelled = [&cancelled] { return cancelled; };
    // A network name: the held line is not asked for again by its name (the
    // fake line would open a second time, where a device refuses it as busy).
    const std::string name = "tcp:board:4001";
    EXPECT_TRUE(CaptureOn(session, name, request).ok());
    EXPECT_EQ(session.Holds(), c.hold && c.timeoutMs == 0);
    line.ports.script.failAt = c.failAt;
    line.ports.line.replyQueued = false;  // the board answers the next request too
    cancelled = c.cancelled;
    CaptureOn(session, name, request);
    EXPECT_EQ(session.Holds(), c.holdsAfter);
    EXPECT_EQ(line.ports.log.opens, c.opens);
    EXPECT_EQ(line.ports.log.closed, !c.holdsAfter);
    // A held line's port system has no deadline; every other is the request's.
    for (std::uint32_t d : line.made) EXPECT_EQ(d, c.hold && c.timeoutMs == 0 ? 0u : c.timeoutMs);
  }
}

TEST(LineSession, TimedOutIsDecidedOnceForWhatDidNotStandInTime) {
  struct Case {
    const char* what;
    std::uint32_t timeoutMs;
    std::uint32_t slowOpenMs;
    CaptureStep failAt;
    bool timedOut;
  };
  const Case cases[] = {
      {"failed after its bound", 1, 30, CaptureStep::HeaderRead, true},
      {"failed within its bound", 60000, 0, CaptureStep::HeaderRead, false},
      {"failed with no bound", 0, 30, CaptureStep::HeaderRead, false},
      {"stood after its bound", 1, 30, CaptureStep::Accepted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionLine line;
    line.ports.script.reply = Vga16();
    line.ports.script.failAt = c.failAt;
    line.slowOpenMs = c.slowOpenMs;
    LineSession session(line.Make(), nullptr);
    SessionCapture request;
    request.timeoutMs = c.timeoutMs;
    const JudgedCapture judged = CaptureOn(session, "/dev/ttyFAKE", request);
    EXPECT_EQ(judged.timedOut, c.timedOut);
    EXPECT_EQ(judged.ok(), c.failAt == CaptureStep::Accepted);
    // One that timed out is no screen, even when its reply would have stood.
    if (judged.timedOut) {
      EXPECT_FALSE(judged.refused());
    }
  }
}

// A demo board for the session: started through the front end's own way, here
// a name on the fake line.
struct StartedBoards {
  std::vector<std::vector<std::uint8_t>> replies;
  bool fails = false;
  // The session whose held line must be given back before its board goes.
  const LineSession* session = nullptr;
  bool heldAtStart = false;
  board::DemoLines::StartBoard Start() {
    return [this](const std::vector<std::uint8_t>& reply, std::string* port, std::string* why) {
      if (fails) {
        *why = "no pseudo-terminal";
        return false;
      }
      if (session != nullptr && session->Holds()) heldAtStart = true;
      replies.push_back(reply);
      *port = "/dev/pts/" + std::to_string(replies.size());
      return true;
    };
  }
};

TEST(LineSession, ADemoNameOpensTheBoardItStarted) {
  SessionLine line;
  line.ports.script.reply = Vga16();
  StartedBoards boards;
  board::DemoLines demos(boards.Start());
  LineSession session(line.Make(), nullptr);
  session.Supply(ConnectorKind::DemoBoard, demos);
  boards.session = &session;
  SessionCapture held;
  held.hold = true;
  EXPECT_TRUE(CaptureOn(session, "demo:vga16", held).ok());
  EXPECT_TRUE(session.Holds());
  line.ports.line.replyQueued = false;  // the board answers the next request too
  EXPECT_TRUE(CaptureOn(session, "demo:vga16", held).ok());  // the same board, the line still held
  EXPECT_TRUE(session.Holds());
  EXPECT_TRUE(CaptureOn(session, "demo:xga32", held).ok());  // a board of its own
  // The line of the board that went was given back before the next one started.
  EXPECT_FALSE(boards.heldAtStart);
  const std::vector<std::vector<std::uint8_t>> replies{
      Vga16(), board::DemoReply(*board::FindDemoScreen("xga32"))};
  EXPECT_EQ(boards.replies, replies);
  std::vector<std::string> opened;
  for (const std::string& call : line.ports.log.calls) {
    if (call.rfind("CreateFile:", 0) == 0) opened.push_back(call);
  }
  // Held, the first board's line is opened once (and asked again by its name,
  // which the fake line lets open); the second board's is its own.
  EXPECT_EQ(opened.front(), "CreateFile:/dev/pts/1");
  EXPECT_EQ(opened.back(), "CreateFile:/dev/pts/2");
  EXPECT_EQ(std::count(opened.begin(), opened.end(), "CreateFile:/dev/pts/2"), 1);
}

TEST(LineSession, ADemoNameThatStartsNoBoardIsAnOpenThatFailed) {
  struct Case {
    const char* name;
    bool startFails;
    OpenFailure failure;
    std::string reason;
  };
  const Case cases[] = {
      {"demo:nosuch", false, OpenFailure::NotFound,
       "unknown demo screen 'nosuch' (known: vga16 (default), vga32, xga16, xga32)"},
      {"demo:\x1b[2J", false, OpenFailure::NotFound, board::UnknownDemoScreen("\x1b[2J")},
      {"demo:vga32", true, OpenFailure::Other, "cannot start the demo board: no pseudo-terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionLine line;
    StartedBoards boards;
    boards.fails = c.startFails;
    board::DemoLines demos(boards.Start());
    LineSession session(line.Make(), nullptr);
    session.Supply(ConnectorKind::DemoBoard, demos);
    const JudgedCapture judged = CaptureOn(session, c.name, {});
    EXPECT_EQ(judged.outcome.step, CaptureStep::Open);
    EXPECT_EQ(judged.outcome.openFailure, c.failure);
    EXPECT_EQ(judged.status(), kErrorStatus);
    EXPECT_EQ(judged.reason, c.reason);
    EXPECT_TRUE(line.ports.log.calls.empty());  // no line was asked
  }
  // Shown printable, never as the terminal's own controls.
  EXPECT_EQ(board::UnknownDemoScreen("\x1b[2J").find('\x1b'), std::string::npos);
}

// A board started for a demo name is new: what an earlier capture left owing
// on a line of the same name (a terminal's name comes again) is not about it,
// nor is the floor a front end carries from capture to capture. A line named
// directly keeps both.
TEST(LineSession, ABoardStartedAnewOwesNoDrainAndIsNoLineKnownBefore) {
  struct Case {
    const char* what;
    std::string name;
    std::uint32_t quietMs;  // the front end's floor
    bool fresh;
  };
  const Case cases[] = {
      {"a demo board just started", "demo:vga16", 500, true},
      {"the same terminal named directly", "/dev/pts/1", 500, false},
      {"named directly, no floor", "/dev/pts/1", kQuietWaitMs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionLine line;
    line.ports.script.reply = Vga16();
    ProcessLineMemory memories;
    {
      // An earlier board on /dev/pts/1 whose reply was cut short.
      LineSession before(line.Make(), &memories);
      line.ports.script.failAt = CaptureStep::ColorRead;
      EXPECT_FALSE(CaptureOn(before, "/dev/pts/1", {}).ok());
    }
    line.ports.script.failAt = CaptureStep::Accepted;
    line.ports.line.replyQueued = false;
    StartedBoards boards;
    board::DemoLines demos(boards.Start());
    LineSession session(line.Make(), &memories);
    session.Supply(ConnectorKind::DemoBoard, demos);
    JudgeOptions options;
    options.quietMs = c.quietMs;
    ScreenSnapshot snap;
    ReadLog log;
    const JudgedCapture judged = session.Capture(c.name, {}, options, snap, log);
    EXPECT_EQ(judged.freshLine, c.fresh);
    if (c.fresh) {
      EXPECT_TRUE(judged.ok()) << judged.reason;
      EXPECT_EQ(boards.replies.size(), 1u);
      EXPECT_EQ(log.drainQuietMs(), kQuietWaitMs) << "a new board owes no drain";
      EXPECT_EQ(judged.captures, 1u) << "nor the doubt of another board";
    } else {
      // The line's cut reply is remembered: its screen needs a second capture
      // to agree (which the fake board, answering once, does not give).
      EXPECT_EQ(judged.captures, 2u) << judged.reason;
    }
  }
}

// A line another program holds is tried again while the busy wait allows,
// after pauses that grow; the capture's bound and a cancellation end the wait
// first, and one still held says how long it was waited for.
TEST(LineSession, ABusyLineIsWaitedForWithinTheBusyWaitTheBoundAndCancellation) {
  struct Case {
    const char* what;
    std::uint32_t busyWaitMs, timeoutMs;
    int busyOpens;
    bool cancelAfterFirst;
    bool ok, timedOut;
    std::vector<std::uint32_t> pauses;  // exactly, when not empty
    std::uint32_t mostMs;  // the capture takes no longer than this (with a margin)
  };
  const Case cases[] = {
      {"no busy wait: busy at once", 0, 0, 1, false, false, false, {}, 2000},
      {"given back after three tries", 5000, 0, 3, false, true, false, {50, 100, 200}, 5000},
      {"held past the busy wait", 300, 0, 1000, false, false, false, {}, 300 + 2000},
      {"held past the capture's bound", 60000, 300, 1000, false, false, true, {}, 300 + 2000},
      {"cancelled while it waits", 60000, 0, 1000, true, false, false, {50}, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionLine line;
    line.ports.script.reply = Vga16();
    line.busyOpens = c.busyOpens;
    LineSession session(line.Make(), nullptr);
    SessionCapture request;
    request.busyWaitMs = c.busyWaitMs;
    request.timeoutMs = c.timeoutMs;
    request.cancelled = [&line, &c] { return c.cancelAfterFirst && !line.pauses.empty(); };
    const auto started = std::chrono::steady_clock::now();
    const JudgedCapture judged = CaptureOn(session, "/dev/ttyFAKE", request);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(judged.ok(), c.ok) << judged.reason;
    EXPECT_EQ(judged.timedOut, c.timedOut);
    EXPECT_LE(tookMs, static_cast<long long>(c.mostMs));
    if (!c.pauses.empty()) {
      EXPECT_EQ(line.pauses, c.pauses);
    }
    // Growing to the longest pause; the last may be cut by what is left.
    for (std::size_t i = 1; i + 1 < line.pauses.size(); ++i) {
      EXPECT_LE(line.pauses[i], kBusyLongestPauseMs);
      EXPECT_GE(line.pauses[i], line.pauses[i - 1]) << "the pauses grow";
    }
    if (!c.ok) {
      EXPECT_TRUE(BusyOpen(judged)) << judged.reason;
      EXPECT_NE(judged.reason.find("held by PID 4242"), std::string::npos) << judged.reason;
      EXPECT_EQ(judged.reason.find("still held after a wait of") != std::string::npos, c.busyWaitMs > 0)
          << judged.reason;
    }
    if (c.busyWaitMs > 0 && !c.ok && !c.cancelAfterFirst) {
      const std::uint32_t waited = std::min(c.busyWaitMs, c.timeoutMs > 0 ? c.timeoutMs : c.busyWaitMs);
      EXPECT_GE(tookMs, static_cast<long long>(waited) - 5) << "waited to the end";
    }
  }
}

// A holder's side and a client's, as the session sees them: the sockets are
// the platform's, so fakes stand for them here.
struct FakeShare : LineSharing {
  // Client side: what each Ask gives, in turn (the last again once they run out).
  struct Answer {
    AskOutcome outcome;
    std::string why;
  };
  std::vector<Answer> answers;
  std::vector<std::string> asked;  // the name of each Ask
  ServedCapture served;            // what a Served answer carries
  // Holder side: the offer made, its requests and what each was answered.
  struct Offered : LineOffer {
    FakeShare& share;
    explicit Offered(FakeShare& s) : share(s) {}
    ~Offered() override { share.offerEnded = true; }
    std::vector<PendingAsk> Take() override {
      std::vector<PendingAsk> taken;
      taken.swap(share.pending);
      return taken;
    }
    void Answer(std::uint64_t id, const std::vector<std::uint8_t>& frame) override {
      share.answered.emplace_back(id, frame);
      if (share.onAnswer) share.onAnswer();
    }
    bool WaitForAsk(std::uint32_t) override { return !share.pending.empty(); }
    unsigned Served() const override { return static_cast<unsigned>(share.answered.size()); }
  };
  std::vector<std::string> offers;  // the name of each Offer
  bool offerEnded = false;
  std::vector<PendingAsk> pending;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> answered;
  std::function<void()> onAnswer;

  std::string ShareName(const std::string& line) override { return "serial:" + line; }
  std::unique_ptr<LineOffer> Offer(const std::string& name, std::string*) override {
    offers.push_back(name);
    offerEnded = false;
    return std::make_unique<Offered>(*this);
  }
  AskOutcome Ask(const ShareAsk& ask, std::uint32_t, const std::function<bool()>&, ServedCapture* out,
                 std::string* why) override {
    asked.push_back(ask.name);
    const Answer& a = answers.empty() ? Answer{AskOutcome::NoHolder, ""}
                                      : answers[std::min(asked.size(), answers.size()) - 1];
    if (a.outcome == AskOutcome::Served) *out = served;
    *why = a.why;
    return a.outcome;
  }
};

// A screen another program captured: not the fake line's own.
ServedCapture AnotherProgramsScreen() {
  ServedCapture s;
  s.snap.cols = 1;
  s.snap.rows = 1;
  s.snap.displayType = kDisplayTypeVga;
  s.snap.tileMode = kTileMode16;
  s.snap.words = {0x0041};
  s.judged.outcome.step = CaptureStep::Accepted;
  s.judged.outcome.status = ComposeStatusLine(1, 1, 2 + 256, kDisplayTypeVga, kTileMode16);
  const std::vector<std::uint8_t> bytes(4 + 2 + 256, 0);
  s.log.Add(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return s;
}

TEST(LineSession, ABusyLineIsServedByItsHolderAndWaitedForOnlyWhileNoneShares) {
  using A = FakeShare::Answer;
  struct Case {
    const char* what;
    int busyOpens;
    std::vector<A> answers;
    bool ok;
    bool servedScreen;      // the screen is the holder's
    std::size_t pauses;     // busy waits between opens
    const char* reason;     // in the reason, when not ok
  };
  const Case cases[] = {
      {"served at once, no wait", 1000, {{AskOutcome::Served, ""}}, true, true, 0, ""},
      {"nobody shares: waited for", 3, {{AskOutcome::NoHolder, ""}}, true, false, 3, ""},
      {"a holder comes while it waits", 1000,
       {{AskOutcome::NoHolder, ""}, {AskOutcome::NoHolder, ""}, {AskOutcome::Served, ""}}, true, true, 2, ""},
      {"a holder that lies ends it", 1000, {{AskOutcome::Failed, "it sent a frame of unknown kind 9"}}, false,
       false, 0, "the program holding the line shares it, but it sent a frame of unknown kind 9"},
      {"a holder that ends gives the line back", 1, {{AskOutcome::Ended, kHolderEnded}}, true, false, 0, ""},
      {"a holder that ends and a line still held", 1000, {{AskOutcome::Ended, kHolderEnded}}, false, false, 0,
       "the program holding the line ended without giving it back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionLine line;
    line.ports.script.reply = Vga16();
    line.busyOpens = c.busyOpens;
    FakeShare share;
    share.answers = c.answers;
    share.served = AnotherProgramsScreen();
    LineSession session(line.Make(), nullptr);
    session.Share(&share);
    SessionCapture request;
    request.busyWaitMs = 2000;
    request.timeoutMs = 60000;
    ScreenSnapshot snap;
    ReadLog log;
    const JudgedCapture judged = session.Capture("/dev/ttyFAKE", request, JudgeOptions{}, snap, log);
    EXPECT_EQ(judged.ok(), c.ok) << judged.reason;
    ASSERT_FALSE(share.asked.empty());
    EXPECT_EQ(share.asked[0], "serial:/dev/ttyFAKE");
    EXPECT_EQ(snap.cols == 1, c.servedScreen) << snap.cols;
    if (c.servedScreen) {
      EXPECT_EQ(judged.status(), share.served.judged.status());
      EXPECT_EQ(log.received(), share.served.log.received());
    }
    if (std::string(c.what) != "a holder that ends and a line still held") {
      EXPECT_EQ(line.pauses.size(), c.pauses);
    }
    if (!c.ok) {
      EXPECT_NE(judged.reason.find(c.reason), std::string::npos) << judged.reason;
    }
  }
}

TEST(LineSession, AHeldLineServesTheRequestsWaitingAtItsTurn) {
  struct Case {
    const char* what;
    CaptureStep failAt;   // for the turn that serves
    bool cancelled;
    bool answered;        // the requests get a result (else: the holder ended)
    bool stillOffered;
  };
  const Case cases[] = {
      {"a capture that stands", CaptureStep::Accepted, false, true, true},
      {"one that does not stand", CaptureStep::ColorRead, false, true, false},
      {"one the holder's end cut", CaptureStep::Accepted, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionLine line;
    line.ports.script.reply = Vga16();
    FakeShare share;
    // The board answers each request, the extra capture's included.
    share.onAnswer = [&line] { line.ports.line.replyQueued = false; };
    LineSession session(line.Make(), nullptr);
    session.Share(&share);
    SessionCapture request;
    request.hold = true;
    bool cancelled = false;
    request.cancelled = [&cancelled] { return cancelled; };
    const std::string name = "tcp:board:4001";  // a held line not asked for again by name
    EXPECT_TRUE(CaptureOn(session, name, request).ok());
    ASSERT_TRUE(session.Offers()) << session.OfferError();
    EXPECT_EQ(share.offers, std::vector<std::string>{"serial:" + name});
    const auto requests = [&line] {
      return std::count(line.ports.log.calls.begin(), line.ports.log.calls.end(), "WriteFile:6");
    };
    const auto before = requests();
    ASSERT_GT(before, 0);
    // Two with the holder's own options share its capture; one that takes any
    // board gets a capture of its own.
    share.pending = {{1, false}, {2, false}, {3, true}};
    line.ports.line.replyQueued = false;
    line.ports.script.failAt = c.failAt;
    cancelled = c.cancelled;
    const JudgedCapture own = CaptureOn(session, name, request);
    EXPECT_EQ(session.Offers(), c.stillOffered);
    EXPECT_EQ(share.offerEnded, !c.stillOffered);
    if (!c.answered) {
      EXPECT_TRUE(share.answered.empty());
      continue;
    }
    ASSERT_EQ(share.answered.size(), 3u);
    EXPECT_EQ(share.answered[0].first, 1u);
    EXPECT_EQ(share.answered[1].first, 2u);
    EXPECT_EQ(share.answered[2].first, 3u);
    EXPECT_EQ(share.answered[0].second, share.answered[1].second) << "one capture for the two";
    ServedCapture got;
    std::string why;
    const std::vector<std::uint8_t>& f = share.answered[0].second;
    ASSERT_TRUE(ReadResult(std::vector<std::uint8_t>(f.begin() + kShareHeaderBytes, f.end()), &got, &why)) << why;
    EXPECT_EQ(got.judged.status(), own.status());
    EXPECT_EQ(got.judged.ok(), own.ok());
    // The one of other options: a capture of its own after the holder's, on the
    // line still held while it stood.
    EXPECT_GT(requests() - before, static_cast<long>(own.captures));
    EXPECT_EQ(session.Served(), 3u);
  }
}

// What a capture cut short by the session's bound was doing, in its words.
TEST(CutWhile, SaysWhereTheBoundCutTheCapture) {
  struct Case {
    const char* what;
    CaptureStep step;
    std::uint32_t expected, got;
    std::uint32_t drainQuietMs, drained;
    bool owed;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"a line that never went quiet", CaptureStep::QuietLine, 0, 0, 50, 13, false,
       {"while it drained the line before the request, waiting for 50 ms with no byte",
        "13 bytes came while it waited"}},
      {"an owed drain", CaptureStep::QuietLine, 0, 0, 550, 0, true,
       {"waiting for 550 ms", "owed after an earlier capture of this line went wrong"}},
      {"no reply", CaptureStep::HeaderRead, 4, 0, 50, 0, false, {"while it waited for the reply: no byte of it came"}},
      {"a reply under way", CaptureStep::WordRead, 2400, 96, 50, 0, false,
       {"while it read the reply: 96 of the 2400 bytes of its word block had come"}},
      {"the open", CaptureStep::Open, 0, 0, 0, 0, false, {"while it opened and set up the line"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JudgedCapture judged;
    judged.outcome.step = c.step;
    judged.outcome.expected = c.expected;
    judged.outcome.got = c.got;
    judged.timedOut = true;
    ReadLog log;
    log.NoteDrainQuiet(c.drainQuietMs);
    const std::vector<std::uint8_t> bytes(c.drained, 0x01);
    log.NoteDrained(bytes.data(), c.drained, c.drained);
    const std::string why = CutWhile(judged, log);
    for (const std::string& part : c.said) EXPECT_NE(why.find(part), std::string::npos) << why;
    EXPECT_EQ(why.find("bytes came") != std::string::npos, c.drained > 0) << why;
    EXPECT_EQ(CutInOwedDrain(judged, log), c.owed);
  }
}

}  // namespace
}  // namespace quorlen1
