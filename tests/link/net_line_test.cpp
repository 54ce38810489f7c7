// Opening a network line over scripted sockets: which failure and reason each
// way a connect or a server can fail gives, and what a good open yields.
#include "link/net_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/telnet.h"
#include "link/telnet_link.h"

namespace quorlen1::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// How a canned server meets COM-PORT requests: it ignores them, answers each
// with the value asked (as a server whose line is set so), or answers each with
// no value at all.
enum class Answers : std::uint8_t { None, Echo, Empty };

// A server that says its piece at once and then nothing but its answers.
class CannedServer : public ByteLink {
 public:
  CannedServer(Bytes says, bool hangsUp, Answers answers, std::shared_ptr<int> requests)
      : says_(std::move(says)), hangsUp_(hangsUp), answers_(answers), requests_(std::move(requests)) {}
  Clock::time_point Now() override { return now_; }
  // Time here is the server's own now_, so no test really sleeps. With nothing to read, a bounded
  // wait jumps straight to its deadline and times out, which lets the 5 s cases finish at once. An
  // unbounded wait fails instead, because nothing could ever end it. A hang-up counts as ready, so
  // that the caller goes on to Take and learns of it there.
  Result WaitForBytes(const Deadline& until) override {
    if (!says_.empty() || hangsUp_) return Result::Ready;
    if (!until.bounded) return Result::Failed;
    // The max keeps the clock from going back when the deadline has already passed.
    now_ = std::max(now_, until.at);
    return Result::TimedOut;
  }
  // Gives what was said before it reports the hang-up. With 2 bytes left and n = 4, the first call
  // takes 2 and returns true, and only the next, which finds nothing, returns false.
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken, Clock::time_point* arrival) override {
    *taken = static_cast<std::uint32_t>(std::min<std::size_t>(n, says_.size()));
    std::copy(says_.begin(), says_.begin() + *taken, out);
    says_.erase(says_.begin(), says_.begin() + *taken);
    *arrival = now_;
    return !(hangsUp_ && says_.empty() && *taken == 0);
  }
  // Runs what the client sends through a Telnet decoder and queues the answers behind whatever
  // says_ still holds, so they are read in order after the greeting. The decoder is a member, so
  // its state carries over from one Send to the next.
  bool Send(const std::uint8_t* data, std::uint32_t n, std::uint32_t* sent, const Deadline&) override {
    Bytes ignored;
    std::vector<telnet::Event> events;
    decoder_.Feed(data, n, ignored, events);
    for (const telnet::Event& e : events) {
      // The empty check also guards the payload[0] read below.
      if (e.kind != telnet::Event::Kind::Sub || e.code != telnet::kComPort || e.payload.empty()) continue;
      ++*requests_;
      if (answers_ == Answers::None) continue;
      // Echo returns the command byte with the value that was asked for; Empty keeps the command
      // byte alone, which makes an answer whose value has the wrong size.
      Bytes answer = answers_ == Answers::Echo ? e.payload : Bytes{e.payload[0]};
      // A server's answer carries the request's command number raised by kServerOffset.
      answer[0] = static_cast<std::uint8_t>(answer[0] + com_port::kServerOffset);
      telnet::AppendSub(says_, telnet::kComPort, answer);
    }
    *sent = n;
    return true;
  }
  bool DropInput() override { return true; }
  bool Queued(std::uint32_t* n) override {
    *n = static_cast<std::uint32_t>(says_.size());
    return true;
  }
  bool Close() override { return true; }

 private:
  Bytes says_;
  bool hangsUp_;
  Answers answers_;
  // Shared with the ScriptedSockets that made this server, so a test can still read the count
  // after the link has been handed over.
  std::shared_ptr<int> requests_;
  telnet::Decoder decoder_;
  Clock::time_point now_{};
};

// Sockets whose outcome is set through the public fields before the open. Connect either fails
// with error and words, or hands out a new CannedServer built from copies of the script; no real
// connection is made.
class ScriptedSockets : public Sockets {
 public:
  bool connects = true;
  ConnectError error = ConnectError::Other;
  std::string words;
  Bytes serverSays;
  bool serverHangsUp = false;
  // What HangsUpAtOnce reports, kept apart from serverSays, which is read through the link itself.
  std::string saidBeforeHangUp;
  Answers answers = Answers::None;
  // Copies of this object share one counter, as answersEmpty and neverConfirms do below. Only a
  // test with a single instance can compare it with an exact number.
  std::shared_ptr<int> requests = std::make_shared<int>(0);  // COM-PORT requests the server got
  NetworkName asked;

  std::unique_ptr<ByteLink> Connect(const NetworkName& n, ConnectError* why, std::string* w) override {
    asked = n;
    if (!connects) {
      *why = error;
      *w = words;
      return nullptr;
    }
    return std::make_unique<CannedServer>(serverSays, serverHangsUp, answers, requests);
  }
  // Answers from the script without waiting out the time it is given.
  bool HangsUpAtOnce(ByteLink&, std::uint32_t, std::string* said) override {
    *said = saidBeforeHangUp;
    return serverHangsUp;
  }
  bool Interrupted() override { return false; }
};

Bytes Negotiation(std::uint8_t verb) {
  Bytes b;
  telnet::AppendNegotiation(b, verb, telnet::kComPort);
  return b;
}

TEST(OpenNetworkLine, EachFailureHasItsKindAndReason) {
  struct Case {
    const char* name;
    std::string port;
    ScriptedSockets sockets;
    OpenFailure failure;
    std::string detail;
  };
  // Makes sockets whose Connect fails with e; words stands for the system's own text, which some
  // of the reasons quote.
  auto refusing = [](ConnectError e, std::string words = "") {
    ScriptedSockets s;
    s.connects = false;
    s.error = e;
    s.words = std::move(words);
    return s;
  };
  ScriptedSockets busyRaw;
  busyRaw.serverHangsUp = true;
  busyRaw.saidBeforeHangUp = "Port already in use";
  ScriptedSockets busyQuiet;
  busyQuiet.serverHangsUp = true;
  ScriptedSockets declines;
  declines.serverSays = Negotiation(telnet::kDont);
  // Left at the defaults: it connects, says nothing and stays open, so the open ends by its
  // deadline on the server's clock.
  ScriptedSockets silent;
  // Agrees to COM-PORT and then sends its refusal as plain data. saidBeforeHangUp stays empty, so
  // the quoted words can only come from the bytes read over the link, and the expected reason
  // shows them without the line end.
  ScriptedSockets agreesThenHangsUp;
  agreesThenHangsUp.serverSays = Negotiation(telnet::kDo);
  for (char c : std::string("Port already in use\r\n")) agreesThenHangsUp.serverSays.push_back(static_cast<std::uint8_t>(c));
  agreesThenHangsUp.serverHangsUp = true;
  ScriptedSockets hangsUpInGreeting;
  hangsUpInGreeting.serverHangsUp = true;
  ScriptedSockets dataFirst;
  // Plain data with no Telnet command before it; exactly kMaxEarlyData bytes are already enough
  // for the refusal.
  dataFirst.serverSays = Bytes(TelnetLink::kMaxEarlyData, 'x');
  ScriptedSockets endlessSub;
  // Opens a COM-PORT subnegotiation and never closes it. Something Telnet did arrive, so the
  // expected reason is an unfinished negotiation, not a missing Telnet answer.
  endlessSub.serverSays = {telnet::kIac, telnet::kSb, telnet::kComPort, 1};
  ScriptedSockets flood;
  // The <= makes one command more than kMaxGreetingCommands, the smallest number past the limit.
  for (std::uint32_t i = 0; i <= TelnetLink::kMaxGreetingCommands; ++i) {
    flood.serverSays.insert(flood.serverSays.end(), {telnet::kIac, 241});
  }
  // Agreed, and then a server that does not serve the option.
  ScriptedSockets neverConfirms;
  neverConfirms.serverSays = Negotiation(telnet::kDo);
  // Copied after serverSays was set, so this server agrees to COM-PORT too and differs only in how
  // it answers requests.
  ScriptedSockets answersEmpty = neverConfirms;
  answersEmpty.answers = Answers::Empty;
  ScriptedSockets keepsNegotiating = neverConfirms;
  // One negotiation more than kMaxOptionCommands, all queued behind the agreement, so this limit
  // is met and not the greeting's.
  for (std::uint32_t i = 0; i <= TelnetLink::kMaxOptionCommands; ++i) {
    telnet::AppendNegotiation(keepsNegotiating.serverSays, telnet::kWill, 1);
  }

  // Each row's sockets fail in one way only. The malformed row has sockets that would connect, so
  // its failure has to come from reading the port name.
  std::vector<Case> cases = {
      {"unknown host", "tcp:nowhere.example:1", refusing(ConnectError::UnknownHost), OpenFailure::NotFound,
       "unknown host nowhere.example"},
      {"lookup failed", "tcp:h:1", refusing(ConnectError::LookupFailed, "Temporary failure"),
       OpenFailure::Other, "cannot look up h: Temporary failure"},
      {"refused", "tcp:[::1]:7", refusing(ConnectError::Refused), OpenFailure::Other,
       "connection refused: nothing listens on [::1]:7"},
      {"timed out", "rfc2217://h:1", refusing(ConnectError::TimedOut), OpenFailure::Other,
       "connect timed out after 5 s"},
      {"unreachable", "tcp:h:1", refusing(ConnectError::Unreachable), OpenFailure::Other, "no route to h"},
      {"the system's words", "tcp:h:1", refusing(ConnectError::Other, "Too many open files"),
       OpenFailure::Other, "Too many open files"},
      {"malformed", "tcp:h", {}, OpenFailure::Other, "no :PORT after the host (expected tcp:HOST:PORT)"},
      {"raw, busy with words", "tcp:h:1", busyRaw, OpenFailure::Busy,
       "the server said \"Port already in use\" and closed the connection"},
      {"raw, busy", "tcp:h:1", busyQuiet, OpenFailure::Busy,
       "the server closed the connection at once (serving another client?)"},
      {"COM-PORT declined", "rfc2217://h:1", declines, OpenFailure::Other,
       "the server declined the COM-PORT option of RFC 2217 (for a raw line use tcp:h:1)"},
      {"no Telnet", "rfc2217://h:1", silent, OpenFailure::Other,
       "no Telnet answer within 5 s (a raw TCP port? then use tcp:h:1)"},
      {"agrees, then busy", "rfc2217://h:1", agreesThenHangsUp, OpenFailure::Busy,
       "the server said \"Port already in use\" and closed the connection"},
      {"hangs up in the greeting", "rfc2217://h:1", hangsUpInGreeting, OpenFailure::Busy,
       "the server closed the connection at once (serving another client?)"},
      {"data before the agreement", "rfc2217://h:1", dataFirst, OpenFailure::Other,
       "the server sent data before agreeing the line settings (not an RFC 2217 port? for a raw "
       "line use tcp:h:1)"},
      {"a subnegotiation without end", "rfc2217://h:1", endlessSub, OpenFailure::Other,
       "the server did not finish the Telnet COM-PORT negotiation within 5 s"},
      {"a flood in the greeting", "rfc2217://h:1", flood, OpenFailure::Other,
       "the server sent more Telnet negotiation than an RFC 2217 server does (not an RFC 2217 port?)"},
      {"agrees, never confirms the line settings", "rfc2217://h:1", neverConfirms, OpenFailure::Other,
       "the server never confirmed the line settings within 3000 ms (it agreed COM-PORT, then did not "
       "answer its requests)"},
      {"agrees, answers the line settings with nothing", "rfc2217://h:1", answersEmpty, OpenFailure::Other,
       "the server answered a request for the line settings with a value of the wrong size (not an RFC "
       "2217 port?)"},
      {"agrees, then keeps negotiating", "rfc2217://h:1", keepsNegotiating, OpenFailure::Other,
       "the server kept negotiating Telnet options after agreeing COM-PORT, instead of serving the line "
       "(not an RFC 2217 port?)"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenError why;
    EXPECT_FALSE(OpenNetworkLine(c.port, c.sockets, {}, &why));
    EXPECT_EQ(why.failure, c.failure);
    EXPECT_EQ(why.detail, c.detail);
  }
}

// The watch for a hang-up is the drain's first round: a line that said nothing
// in it is known quiet, and a drain need not wait for it again.
TEST(OpenNetworkLine, TheWatchForAHangUpCountsAsTheDrainsFirstRound) {
  // Only the queued bytes differ between the two rounds; in both of them the sockets report no
  // hang-up.
  for (const bool says : {false, true}) {
    SCOPED_TRACE(says ? "the server says something" : "the server is quiet");
    ScriptedSockets s;
    if (says) s.serverSays = {'h', 'i'};
    OpenError why;
    std::unique_ptr<SerialPort> port = OpenNetworkLine("tcp:board:4001", s, {}, &why);
    ASSERT_TRUE(port) << why.detail;
    EXPECT_EQ(port->KnownQuietFor(kQuietWaitMs), !says);
    EXPECT_TRUE(port->CloseHandle());
  }
}

TEST(OpenNetworkLine, AGoodOpenIsAPortOnTheLine) {
  {
    SCOPED_TRACE("raw");
    ScriptedSockets s;
    s.serverSays = {1, 2, 3};
    OpenError why;
    // The scheme is accepted in capitals, and the brackets around the IPv6 address are gone from
    // the host that Connect is asked for.
    std::unique_ptr<SerialPort> port = OpenNetworkLine("TCP:[::1]:4001", s, {}, &why);
    ASSERT_TRUE(port);
    EXPECT_EQ(s.asked.host, "::1");
    EXPECT_EQ(s.asked.port, "4001");
    std::uint32_t queued = 0;
    ASSERT_TRUE(port->ClearCommError(nullptr, &queued));
    EXPECT_EQ(queued, 3u) << "the server's first bytes are kept";
    EXPECT_TRUE(port->CloseHandle());
  }
  {
    SCOPED_TRACE("COM-PORT");
    ScriptedSockets s;
    s.serverSays = Negotiation(telnet::kDo);
    // Data right behind the agreement, ahead of the answers to the open's requests. The doubled
    // IAC is Telnet's escape for one data byte 0xFF, so these three bytes are two bytes of data.
    s.serverSays.insert(s.serverSays.end(), {9, telnet::kIac, telnet::kIac});
    s.answers = Answers::Echo;
    OpenError why;
    std::unique_ptr<SerialPort> port = OpenNetworkLine("rfc2217://board:2217", s, {}, &why);
    ASSERT_TRUE(port) << why.detail;
    EXPECT_EQ(*s.requests, 5) << "the open asks the line's five settings";
    Dcb d;
    ASSERT_TRUE(port->GetCommState(d));
    EXPECT_EQ(*s.requests, 5) << "the first GetCommState has them from the open";
    ASSERT_TRUE(port->GetCommState(d));
    EXPECT_EQ(*s.requests, 10) << "a later one asks again";
    std::uint8_t buf[4] = {};
    std::uint32_t n = 0;
    ASSERT_TRUE(port->SetCommTimeouts(CommTimeouts{50, 10, 50, 10, 50}));
    // Asks for four bytes when only two exist. Getting both shows that the open kept the data it
    // met while it was reading the confirmations.
    ASSERT_TRUE(port->ReadFile(buf, 4, &n));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_TRUE(port->CloseHandle());
  }
}

}  // namespace
}  // namespace quorlen1::link
