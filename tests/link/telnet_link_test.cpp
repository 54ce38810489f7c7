// The Telnet link with the COM-PORT option against a scripted server on a virtual
// clock: the negotiation's outcomes, data both ways with 0xFF in it, the line
// settings, the drain's purge and queue count.
#include "link/telnet_link.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quorlen1::link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace telnet;

// A server at the far end of a raw link: it reads what the client sends as Telnet
// and answers as told.
class ScriptedServer : public ByteLink {
 public:
  // How the server meets the client's offer of COM-PORT: agree, refuse, ignore it, or close the
  // connection. The other options are still answered when it is silent on this one.
  enum class OnComPort : std::uint8_t { Do, Dont, Silent, HangUp };
  OnComPort onComPort = OnComPort::Do;
  // When false, the server still agrees to COM-PORT but leaves each request for a setting
  // unanswered.
  bool answersSettings = true;
  bool agreesBinary = true;
  bool speaksTelnet = true;  // false: it answers no option, COM-PORT included
  // Sent for ever once the pushed bytes are out: a server that never stops. Its
  // bytes take 1 us each on the clock, and past kFuse of them it hangs up, so
  // that a client which never stops reading still ends.
  Bytes endless;
  // 8 MiB at 1 us a byte is about 8.4 s on the clock, longer than the 5 s deadlines used here. A
  // client that keeps its deadline therefore leaves before the fuse does its work.
  static constexpr std::size_t kFuse = 8u << 20;
  std::size_t taken = 0;  // what the client took, all told
  // The rate is four bytes with the highest first: 0x2580 is 9600. Parity 3 is even on the wire,
  // though the Dcb numbers it 2, and control 3 reads back as CTS flow control.
  std::map<std::uint8_t, Bytes> current = {  // the serial line's settings, by request code
      {com_port::kSetBaudRate, {0, 0, 0x25, 0x80}},
      {com_port::kSetDataSize, {7}},
      {com_port::kSetParity, {3}},
      {com_port::kSetStopSize, {2}},
      {com_port::kSetControl, {3}}};
  std::uint32_t maxBaud = 0xFFFFFFFFu;  // a faster rate is answered with this one
  Bytes received;                        // everything the client sent, raw
  // Tests find a request by its place in this list, in the order in which the client sent them.
  std::vector<Event> requests;           // what it asked, decoded
  Bytes receivedData;                    // its data bytes, unescaped

  // The bytes go on the wire as they are, so a caller who wants a data byte 0xFF has to push it
  // doubled.
  void Push(const Bytes& b) { pending_.insert(pending_.end(), b.begin(), b.end()); }
  long long ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count();
  }

  Clock::time_point Now() override { return now_; }
  // Refilling first makes an endless stream look ready at all times, so only the client's own
  // limits can end its reading. Without a stream, a bounded wait moves the clock to its deadline.
  Result WaitForBytes(const Deadline& until) override {
    Refill();
    if (!pending_.empty() || hungUp_) return Result::Ready;
    if (!until.bounded) return Result::Failed;  // would wait for ever
    now_ = std::max(now_, until.at);
    return Result::TimedOut;
  }
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* got, Clock::time_point* arrival) override {
    Refill();
    *got = static_cast<std::uint32_t>(std::min<std::size_t>(n, pending_.size()));
    std::copy(pending_.begin(), pending_.begin() + *got, out);
    pending_.erase(pending_.begin(), pending_.begin() + *got);
    taken += *got;
    // Only an endless stream makes reading take time. Without this step the clock would stand
    // still while bytes keep coming, and a deadline could never be reached.
    if (!endless.empty()) now_ += std::chrono::microseconds(*got);
    *arrival = now_;
    // What was sent before the hang-up is handed over first; the failure comes with the first take
    // that finds nothing.
    return !(hungUp_ && pending_.empty() && *got == 0);
  }
  // The answers are queued before this returns, so the client can find them on its next read with
  // no time passed. The decoder keeps its state between calls, so a command split over two sends
  // is still understood.
  bool Send(const std::uint8_t* data, std::uint32_t n, std::uint32_t* sent, const Deadline&) override {
    if (hungUp_) return false;
    received.insert(received.end(), data, data + n);
    std::vector<Event> events;
    decoder_.Feed(data, n, receivedData, events);
    for (const Event& e : events) Answer(e);
    *sent = n;
    return true;
  }
  bool DropInput() override {
    // This drops raw bytes, so answers and notifications that the client has not read yet go with
    // the data.
    pending_.clear();
    return true;
  }
  bool Queued(std::uint32_t* n) override {
    Refill();
    *n = static_cast<std::uint32_t>(pending_.size());
    return true;
  }
  bool Close() override { return true; }

 private:
  // Runs only when nothing is pending, so pushed bytes always come before the endless ones. Whole
  // repeats are added until at least 4096 bytes wait, which keeps each command or escape in one
  // piece.
  void Refill() {
    if (endless.empty() || !pending_.empty() || hungUp_) return;
    if (taken >= kFuse) {
      hungUp_ = true;
      return;
    }
    while (pending_.size() < 4096) pending_.insert(pending_.end(), endless.begin(), endless.end());
  }
  void Answer(const Event& e) {
    // Recorded before any early return, so a server that does not answer still shows what it was
    // asked.
    requests.push_back(e);
    if (!speaksTelnet) return;
    // Both directions of the binary option are settled here. The client's WILL is met with DO or
    // DONT, and its DO with WILL or WONT, so a refusal leaves neither side binary.
    if (e.code == kBinary && (e.kind == Event::Kind::Will || e.kind == Event::Kind::Do)) {
      const bool clientWill = e.kind == Event::Kind::Will;
      AppendNegotiation(pending_, agreesBinary ? (clientWill ? kDo : kWill) : (clientWill ? kDont : kWont),
                        kBinary);
    }
    if (e.kind == Event::Kind::Will && e.code == kComPort) {
      switch (onComPort) {
        case OnComPort::Do: AppendNegotiation(pending_, kDo, kComPort); break;
        case OnComPort::Dont: AppendNegotiation(pending_, kDont, kComPort); break;
        case OnComPort::Silent: break;
        // Nothing is queued for the offer itself, but answers already pending, such as those for
        // the binary option, can still be read before the end shows.
        case OnComPort::HangUp: hungUp_ = true; break;
      }
    }
    if (e.kind != Event::Kind::Sub || e.code != kComPort || e.payload.empty() || !answersSettings) return;
    const std::uint8_t code = e.payload[0];
    Bytes value(e.payload.begin() + 1, e.payload.end());
    // A value of nothing but zeros asks for the present setting instead of changing it. An empty
    // value passes this test too.
    const bool asksCurrent = std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
    if (code == com_port::kSetBaudRate && value.size() == 4 && !asksCurrent) {
      const std::uint32_t rate = std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 |
                                 std::uint32_t{value[2]} << 8 | value[3];
      // A rate above the limit is replaced by the limit, and that is what gets stored and sent
      // back. The client learns of the change only by comparing the answer with its request.
      if (rate > maxBaud) {
        value = {static_cast<std::uint8_t>(maxBaud >> 24), static_cast<std::uint8_t>(maxBaud >> 16),
                 static_cast<std::uint8_t>(maxBaud >> 8), static_cast<std::uint8_t>(maxBaud)};
      }
    }
    // Codes without a stored setting, such as the purge, are answered with the value they came
    // with.
    if (current.count(code)) {
      if (asksCurrent) {
        value = current[code];
      } else {
        current[code] = value;
      }
    }
    // A server's answer carries the request's code raised by a fixed offset, so the client can
    // tell an answer from a request.
    Bytes answer{static_cast<std::uint8_t>(code + com_port::kServerOffset)};
    answer.insert(answer.end(), value.begin(), value.end());
    AppendSub(pending_, kComPort, answer);
  }

  Bytes pending_;
  Decoder decoder_;
  bool hungUp_ = false;
  Clock::time_point now_{};
};

// The link owns the server, and the plain pointer is only a way for the test to look in and steer
// it. It is good only as long as the link lives.
struct Session {
  ScriptedServer* server;
  std::unique_ptr<TelnetLink> link;
};

Session Start(ScriptedServer::OnComPort onComPort = ScriptedServer::OnComPort::Do) {
  auto raw = std::make_unique<ScriptedServer>();
  // The pointer has to be fetched before the server is moved into the link, since raw is null
  // afterwards.
  ScriptedServer* server = raw.get();
  server->onComPort = onComPort;
  return {server, std::make_unique<TelnetLink>(std::move(raw))};
}

// Deadlines must be built from the server's virtual clock; one from the real clock would have no
// relation to the waits.
Deadline In(ScriptedServer& s, std::uint32_t ms) { return {true, After(s.Now(), ms)}; }

TEST(TelnetLink, NegotiationOutcomes) {
  struct Case {
    const char* name;
    ScriptedServer::OnComPort server;
    TelnetLink::Agreement want;
  };
  // The silent case still has its binary option answered, so Telnet is known to be spoken and the
  // outcome is Unfinished. A server that answers nothing at all gives NoAnswer, tested after the
  // loop.
  const std::vector<Case> cases = {
      {"the server takes COM-PORT", ScriptedServer::OnComPort::Do, TelnetLink::Agreement::Agreed},
      {"the server declines it", ScriptedServer::OnComPort::Dont, TelnetLink::Agreement::Declined},
      {"the server answers all but COM-PORT", ScriptedServer::OnComPort::Silent,
       TelnetLink::Agreement::Unfinished},
      {"the server hangs up (busy)", ScriptedServer::OnComPort::HangUp, TelnetLink::Agreement::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = Start(c.server);
    EXPECT_EQ(s.link->Negotiate(In(*s.server, 5000)), c.want);
    ASSERT_FALSE(s.server->requests.empty());
    bool offered = false;
    for (const Event& e : s.server->requests) {
      offered = offered || (e.kind == Event::Kind::Will && e.code == kComPort);
    }
    EXPECT_TRUE(offered) << "no WILL COM-PORT";
    if (c.want == TelnetLink::Agreement::Unfinished) {
      // The client uses its whole time before it gives up, and not a moment more.
      EXPECT_EQ(s.server->ElapsedMs(), 5000);
    }
  }
  {
    SCOPED_TRACE("the server says nothing (a raw port)");
    Session s = Start();
    s.server->speaksTelnet = false;
    // No byte came back, so this is told apart from a Telnet server that is merely slow to agree.
    EXPECT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::NoAnswer);
    EXPECT_EQ(s.server->ElapsedMs(), 5000);
  }
}

// The stream of a server that never stops: what repeats for ever, after an
// opening sent once.
struct Stream {
  Bytes opening;
  Bytes repeats;
};

Bytes Repeated(std::initializer_list<std::uint8_t> unit, int times) {
  Bytes b;
  for (int i = 0; i < times; ++i) b.insert(b.end(), unit);
  return b;
}

// Every option but COM-PORT offered and asked for, each verb once.
Bytes EveryOptionEveryVerb() {
  Bytes b;
  for (int opt = 0; opt < 256; ++opt) {
    // COM-PORT is left out because an answer on it would settle the negotiation, and the stream is
    // meant to go on without an outcome.
    if (opt == kComPort) continue;
    for (std::uint8_t verb : {kWill, kDo, kWont, kDont}) AppendNegotiation(b, verb, static_cast<std::uint8_t>(opt));
  }
  return b;
}

TEST(TelnetLink, ANegotiationThatNeverEndsIsLeftWithItsReason) {
  struct Case {
    const char* name;
    Stream stream;
    TelnetLink::Agreement want;
    // Each bound is the limit in items times the wire bytes per item, plus one chunk. An option
    // command is 3 bytes and a no-operation 2. A data byte takes at most 2, when it is a doubled
    // 0xFF.
    std::size_t mostTaken;  // the most the client may read before it leaves
  };
  Bytes notify;
  AppendSub(notify, kComPort, {106, 0});
  const std::size_t kSlack = 4096;  // one wait's chunk
  const std::vector<Case> cases = {
      {"data and no negotiation", {{}, {'x', 'y', kIac, kIac}}, TelnetLink::Agreement::DataFirst,
       TelnetLink::kMaxEarlyData * 2 + kSlack},
      {"every option, each verb", {{}, EveryOptionEveryVerb()}, TelnetLink::Agreement::Flood,
       3 * TelnetLink::kMaxGreetingCommands + kSlack},
      {"one option over and over", {{}, Repeated({kIac, kWill, 1}, 1)}, TelnetLink::Agreement::Flood,
       3 * TelnetLink::kMaxGreetingCommands + kSlack},
      {"subnegotiations", {{}, notify}, TelnetLink::Agreement::Flood,
       notify.size() * TelnetLink::kMaxGreetingCommands + kSlack},
      {"no-operations", {{}, {kIac, 241}}, TelnetLink::Agreement::Flood,
       2 * TelnetLink::kMaxGreetingCommands + kSlack},
      // Ends at the deadline: 5 s of bytes at 1 us each.
      {"a subnegotiation without end", {{kIac, kSb, kComPort}, {1, 2, 3}}, TelnetLink::Agreement::Unfinished,
       5000 * 1000 + kSlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = Start();
    // The scripted answers are turned off, so the stream is all that the client sees and no
    // agreement can cut it short.
    s.server->speaksTelnet = false;
    s.server->Push(c.stream.opening);
    s.server->endless = c.stream.repeats;
    EXPECT_EQ(s.link->Negotiate(In(*s.server, 5000)), c.want);
    EXPECT_LE(s.server->taken, c.mostTaken);
    // The 5 ms allow for one chunk begun just before the deadline: 4096 bytes take about 4.1 ms on
    // this clock.
    EXPECT_LE(s.server->ElapsedMs(), 5000 + 5);
  }
}

TEST(TelnetLink, DataBeyondTheQueueWaitsInTheSocket) {
  Session s = Start();
  ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
  Bytes counting;
  // The values 0 to 250 leave out 0xFF, so nothing needs escaping. As 251 is prime, losing a block
  // whose size is a power of two shifts the pattern and shows up in the comparison below.
  for (int i = 0; i < 251; ++i) counting.push_back(static_cast<std::uint8_t>(i));
  s.server->endless = counting;
  // The bytes of the negotiation are set aside, so that the limits below measure only what was
  // read after it.
  const std::size_t greeting = s.server->taken;
  std::uint32_t queued = 0;
  ASSERT_TRUE(s.link->Queued(&queued));
  EXPECT_EQ(queued, TelnetLink::kMaxBuffered);
  EXPECT_LE(s.server->taken - greeting, TelnetLink::kMaxBuffered) << "read past the queue";
  // Reading makes room, and nothing was lost on the way.
  Bytes got(3 * TelnetLink::kMaxBuffered, 0);
  std::uint32_t n = 0;
  // The read asks for three times what the queue can hold, so it succeeds only if the link takes
  // more from the socket as room appears.
  ASSERT_TRUE(ReadUnderTimeouts(*s.link, CommTimeouts{50, 10, 50, 10, 50}, got.data(),
                                static_cast<std::uint32_t>(got.size()), &n));
  ASSERT_EQ(n, got.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i % 251) << "at " << i;
  // Data left in the socket is not lost, so no overflow may be reported here.
  EXPECT_EQ(s.link->TakeLineErrors(), 0u);
  // The drain drops what the queue and the socket hold, and ends though more comes.
  ASSERT_TRUE(s.link->DropInput());
  // The stream never runs dry, so the drain needs an end of its own: at most three more queues'
  // worth may be read for it.
  EXPECT_LE(s.server->taken - greeting, got.size() + 3 * TelnetLink::kMaxBuffered);
}

TEST(TelnetLink, ASettingsAnswerBehindAFullQueueDropsWhatDoesNotFit) {
  Session s = Start();
  ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
  // The answer to the settings request will stand behind this data. The link has to read past all
  // three queues' worth to reach it, though it can keep only one.
  s.server->Push(Bytes(3 * TelnetLink::kMaxBuffered, 'x'));
  ComPortSettings settings(*s.link);
  Dcb found;
  ASSERT_TRUE(settings.Get(found));
  EXPECT_EQ(found.BaudRate, 9600u);
  std::uint32_t queued = 0;
  ASSERT_TRUE(s.link->Queued(&queued));
  EXPECT_EQ(queued, TelnetLink::kMaxBuffered);
  EXPECT_EQ(s.link->TakeLineErrors(), kCeRxOver) << "an overflow, as a driver reports it";
}

TEST(TelnetLink, CommandsWithoutEndHoldNoWaitPastItsDeadline) {
  {
    SCOPED_TRACE("notifications: counted by no bound, so the deadline ends the wait");
    Session s = Start();
    ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
    Bytes notify;
    AppendSub(notify, kComPort, {107, 0x30});
    s.server->endless = notify;
    std::uint32_t queued = 99;
    // A notification carries no data, so the count is 0. The call must also return although the
    // socket always has more to read.
    ASSERT_TRUE(s.link->Queued(&queued));
    EXPECT_EQ(queued, 0u);
    ASSERT_TRUE(s.link->DropInput());
    const long long start = s.server->ElapsedMs();
    // The wait sees bytes all the time but no data, so the arrival of bytes alone must not count
    // as ready or extend the deadline.
    EXPECT_EQ(s.link->WaitForBytes(In(*s.server, 100)), ByteWait::Result::TimedOut);
    EXPECT_LE(s.server->ElapsedMs() - start, 100 + 5);
  }
  {
    SCOPED_TRACE("options after the agreement: the link fails");
    Session s = Start();
    ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
    s.server->endless = EveryOptionEveryVerb();
    const std::size_t greeting = s.server->taken;
    // The failure has to come from the count of option commands and not from time: the wait is
    // allowed a second, while the bytes read may not go beyond the limit plus one chunk.
    EXPECT_EQ(s.link->WaitForBytes(In(*s.server, 1000)), ByteWait::Result::Failed);
    EXPECT_TRUE(s.link->Flooded());
    EXPECT_LE(s.server->taken - greeting, 3 * TelnetLink::kMaxOptionCommands + 4096);
  }
}

TEST(TelnetLink, RefusesOptionsItDoesNotKnowOnceEach) {
  Session s = Start();
  Bytes offers;
  // The same two offers come three times, but one refusal of each is enough. Answering every
  // repeat could keep two Telnet ends replying to each other without end.
  for (int round = 0; round < 3; ++round) {
    AppendNegotiation(offers, kWill, 1);   // echo
    AppendNegotiation(offers, kDo, 24);    // terminal type
  }
  // Pushed before the negotiation starts, so the client meets these offers ahead of the server's
  // answer on COM-PORT.
  s.server->Push(offers);
  ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
  int dontEcho = 0, wontType = 0;
  for (const Event& e : s.server->requests) {
    // The comparison adds 0 or 1, so this counts the refusals sent.
    dontEcho += e.kind == Event::Kind::Dont && e.code == 1;
    wontType += e.kind == Event::Kind::Wont && e.code == 24;
  }
  EXPECT_EQ(dontEcho, 1);
  EXPECT_EQ(wontType, 1);
}

TEST(TelnetLink, DataPassesExactlyBothWaysAmongNegotiation) {
  Session s = Start();
  ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
  Bytes every;
  for (int v = 0; v < 256; ++v) every.push_back(static_cast<std::uint8_t>(v));
  // From the server: escaped data with a notification and a NOP in the middle.
  Bytes wire;
  AppendEscaped(wire, every.data(), 128);
  // The notification and the no-operation split the data at byte 128. They must vanish without
  // ending the data or changing a byte on either side; the 0xFF that needs doubling is in the
  // second half.
  AppendSub(wire, kComPort, {107, 0x30});
  wire.insert(wire.end(), {kIac, 241});
  AppendEscaped(wire, every.data() + 128, 128);
  s.server->Push(wire);
  std::uint32_t queued = 0;
  ASSERT_TRUE(s.link->Queued(&queued));
  EXPECT_EQ(queued, 256u) << "the queue counts data bytes only";
  Bytes got(300, 0);
  std::uint32_t n = 0;
  ASSERT_TRUE(ReadUnderTimeouts(*s.link, CommTimeouts{50, 10, 50, 10, 50}, got.data(), 256, &n));
  got.resize(n);
  EXPECT_EQ(got, every);
  // To the server.
  std::uint32_t sent = 0;
  ASSERT_TRUE(s.link->Send(every.data(), 256, &sent, {}));
  // The count is of the caller's bytes: 256, although the 0xFF makes it 257 on the wire.
  EXPECT_EQ(sent, 256u);
  EXPECT_EQ(s.server->receivedData, every);
}

TEST(TelnetLink, WithoutTheBinaryOptionACarriageReturnTravelsAsCrNul) {
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary agreed" : "binary refused");
    auto raw = std::make_unique<ScriptedServer>();
    // The reference is taken before the move and stays good while the link, which then owns the
    // server, is alive.
    ScriptedServer& server = *raw;
    server.agreesBinary = binary;
    TelnetLink link(std::move(raw));
    ASSERT_EQ(link.Negotiate({true, After(server.Now(), 5000)}), TelnetLink::Agreement::Agreed);
    // As a server sends them: stuffed without the option, as they are with it.
    server.Push(binary ? Bytes{'\r', 0, 1, '\r', '\n'} : Bytes{'\r', 0, 0, '\r', 0, '\r', '\n'});
    Bytes got(8, 0xEE);
    std::uint32_t n = 0;
    ASSERT_TRUE(ReadUnderTimeouts(link, CommTimeouts{50, 10, 50, 10, 50}, got.data(), 8, &n));
    got.resize(n);
    // Without the option each CR NUL pair becomes one CR: CR NUL, NUL, CR NUL, CR LF gives CR,
    // NUL, CR, CR, LF. The second NUL is data because the first one was already used up, and CR LF
    // stays as it is.
    EXPECT_EQ(got, binary ? (Bytes{'\r', 0, 1, '\r', '\n'}) : (Bytes{'\r', 0, '\r', '\r', '\n'}));
    const Bytes out = {'\r', 0x41, '\r'};
    std::uint32_t sent = 0;
    ASSERT_TRUE(link.Send(out.data(), 3, &sent, {}));
    EXPECT_EQ(sent, 3u);
    // The negotiation comes first in what the server received, so only the tail is compared. Three
    // bytes go out as they are, or as five when each of the two CRs gains a NUL.
    const Bytes wire(server.received.end() - (binary ? 3 : 5), server.received.end());
    EXPECT_EQ(wire, binary ? out : (Bytes{'\r', 0, 0x41, '\r', 0}));
  }
}

TEST(TelnetLink, TheDrainPurgesTheServerAndDropsWhatCame) {
  Session s = Start();
  ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
  s.server->Push({1, 2, 3, kIac, kIac});
  // Remembering the count lets the test pick out the first request that the drain itself makes,
  // past those of the negotiation.
  const std::size_t before = s.server->requests.size();
  ASSERT_TRUE(s.link->DropInput());
  ASSERT_GT(s.server->requests.size(), before);
  const Event& purge = s.server->requests[before];
  EXPECT_EQ(purge.kind, Event::Kind::Sub);
  EXPECT_EQ(purge.code, kComPort);
  // The purge names the receive side only, so output still on its way to the line is not asked to
  // be dropped.
  EXPECT_EQ(purge.payload, (Bytes{com_port::kPurgeData, com_port::kPurgeReceived}));
  std::uint32_t queued = 99;
  ASSERT_TRUE(s.link->Queued(&queued));
  EXPECT_EQ(queued, 0u);
  // The server's answer to the purge is no data.
  Bytes ack;
  AppendSub(ack, kComPort, {112, 1});
  s.server->Push(ack);
  ASSERT_TRUE(s.link->Queued(&queued));
  EXPECT_EQ(queued, 0u);
}

TEST(TelnetLink, SettingsGoToTheServersLineAndComeBack) {
  Session s = Start();
  ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
  ComPortSettings settings(*s.link);
  Dcb found;
  ASSERT_TRUE(settings.Get(found));
  EXPECT_EQ(found.BaudRate, 9600u);
  EXPECT_EQ(found.ByteSize, 7);
  EXPECT_EQ(found.Parity, 2);  // even
  EXPECT_EQ(found.StopBits, 2);
  EXPECT_EQ(found.fOutxCtsFlow, 1u);
  // Starting from the settings just read keeps the fields that this test does not name, which the
  // comparison at the end covers too.
  Dcb wanted = found;
  wanted.BaudRate = 115200;
  wanted.ByteSize = 8;
  wanted.Parity = kNoParity;
  wanted.StopBits = kOneStopBit;
  wanted.fOutxCtsFlow = 0;
  wanted.fRtsControl = 1;
  ASSERT_TRUE(settings.Set(wanted));
  // 115200 is 0x0001C200, sent with the highest byte first. The checks that follow are in wire
  // values, where no parity is 1 and no flow control is 1.
  EXPECT_EQ(s.server->current[com_port::kSetBaudRate], (Bytes{0, 1, 0xC2, 0}));
  EXPECT_EQ(s.server->current[com_port::kSetDataSize], Bytes{8});
  EXPECT_EQ(s.server->current[com_port::kSetParity], Bytes{1});
  EXPECT_EQ(s.server->current[com_port::kSetStopSize], Bytes{1});
  EXPECT_EQ(s.server->current[com_port::kSetControl], Bytes{1});
  Dcb now;
  ASSERT_TRUE(settings.Get(now));
  // The settings are read back from the server, so this proves the translation in both directions
  // and not just the sending.
  EXPECT_TRUE(now == wanted);
}

TEST(TelnetLink, SettingsFailWhenTheServerDoesNotConfirmThem) {
  {
    SCOPED_TRACE("the server answers with another rate");
    Session s = Start();
    // The server will answer a request for 115200 with 57600. An answer alone is not enough: Set
    // must fail because the confirmed rate is not the one requested.
    s.server->maxBaud = 57600;
    ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
    ComPortSettings settings(*s.link);
    Dcb d;
    ASSERT_TRUE(settings.Get(d));
    d.BaudRate = 115200;
    EXPECT_FALSE(settings.Set(d));
  }
  {
    SCOPED_TRACE("the server never answers");
    Session s = Start();
    // The negotiation still succeeds; only the requests for settings go unanswered, so Get and Set
    // have to end by their own time limits.
    s.server->answersSettings = false;
    ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
    ComPortSettings settings(*s.link);
    Dcb d;
    const long long start = s.server->ElapsedMs();
    EXPECT_FALSE(settings.Get(d));
    EXPECT_FALSE(settings.Set(d));
    // The bound covers both calls together, on the virtual clock.
    EXPECT_LE(s.server->ElapsedMs() - start, 6000) << "each waits a bounded time";
  }
}

TEST(TelnetLink, LineStateNotificationsAreLineErrors) {
  Session s = Start();
  ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
  Bytes wire;
  // The two bits of the line state are expected back as an overrun and a framing error, so both
  // must be translated from one notification.
  AppendSub(wire, kComPort, {106, 0x02 | 0x08});
  s.server->Push(wire);
  std::uint32_t queued = 0;
  // Asking for the count first has the link read the notification, so its errors are there to be
  // taken.
  ASSERT_TRUE(s.link->Queued(&queued));
  EXPECT_EQ(s.link->TakeLineErrors(), kCeOverrun | kCeFrame);
  EXPECT_EQ(s.link->TakeLineErrors(), 0u) << "taking them clears them";
}

TEST(TelnetLink, AHangUpAfterDataFailsTheReadWithTheDataCounted) {
  Session s = Start();
  ASSERT_EQ(s.link->Negotiate(In(*s.server, 5000)), TelnetLink::Agreement::Agreed);
  s.server->Push({7, 8, 9});
  // Changed only after the agreement, so the negotiation above is not affected.
  s.server->onComPort = ScriptedServer::OnComPort::HangUp;
  // Offering again makes the script hang up; the data before it is still read.
  Bytes offer;
  AppendNegotiation(offer, kWill, kComPort);
  std::uint32_t sent = 0;
  // This goes straight to the server and not through the link, so the link knows nothing of the
  // hang-up until it reads. The three bytes already pending stay readable.
  s.server->Send(offer.data(), static_cast<std::uint32_t>(offer.size()), &sent, {});
  Bytes got(8, 0);
  std::uint32_t n = 0;
  // The first take gives the three bytes. The next wait is ready because of the hang-up, and the
  // take after it finds nothing and fails, so the read fails with n at 3.
  EXPECT_FALSE(ReadUnderTimeouts(*s.link, CommTimeouts{50, 10, 50, 10, 50}, got.data(), 8, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(got[2], 9);
}

}  // namespace
}  // namespace quorlen1::link
