// quorlen1-grab over network lines, against ser2net bridging an emulated board:
// the same bytes as over the board's own pty, and errors a user can act on when
// the server refuses, declines, hangs up or resets mid-reply.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/boards.h"
#include "tests/integration/process.h"
#include "tests/network/ser2net.h"
#include "tests/support/fake_port.h"
#include "emulator/demo.h"
#include "tests/support/time_margin.h"

namespace quorlen1 {
namespace {

using board::BoardConfig;
using Clock = std::chrono::steady_clock;
using testing::RunTool;
using testing::Ser2net;

// A loopback server of the test's own, for what ser2net will not do: it accepts
// one client and runs serve on it in a thread.
class OneShotServer {
 public:
  // NeverAccepting leaves the socket listening with nobody taking connections, which the stalled
  // connect test needs.
  enum class Listen : std::uint8_t { Accepting, NeverAccepting };
  // Binds to port 0 so that the kernel picks a free port, then reads the choice back with
  // getsockname. The socket already listens when the constructor returns, so a client may connect
  // before the thread reaches accept. If the setup fails, port_ stays 0 and no thread starts.
  explicit OneShotServer(std::function<void(int client)> serve, Listen how = Listen::Accepting) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    if (how == Listen::NeverAccepting) return;
    // The thread takes a single client and hands its descriptor to serve, which has to close it,
    // as nothing here does so afterwards.
    thread_ = std::thread([this, serve = std::move(serve)] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client >= 0) serve(client);
    });
  }
  // On Linux the shutdown makes a blocked accept return, so the join also finishes when no client
  // ever came. The descriptor is closed after the join, so its number cannot be reused while the
  // thread may still be in accept. A running serve must end by itself, or the join waits for it.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string Name(const char* scheme) const { return scheme + std::string("127.0.0.1:") + std::to_string(port_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Ends the connection with a reset rather than a close.
void Reset(int client) {
  // Lingering switched on with a time of zero makes close drop unsent data and send a reset
  // instead of the normal end of connection.
  const linger hard{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(client);
}

class NetworkGrab : public ::testing::Test {
 protected:
  board::Board& Board(BoardConfig config) { return boards.Start(std::move(config)); }
  // Runs the tool to its end with the port as first argument. Passing a list replaces the default
  // options, so a caller that adds one must name --cells again.
  static testing::ToolResult Grab(const std::string& port, std::vector<std::string> more = {"--cells"}) {
    std::vector<std::string> args = {Q1_GRAB_EXE, port};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }
  testing::RunningBoards boards;
};

// A configuration ser2net refuses ends the start at once, with ser2net's own
// words, rather than after the whole wait for ports that will never listen.
TEST(Ser2netStart, ARefusedConfigurationFailsAtOnceWithTheServersWords) {
  struct Case {
    const char* name;
    const char* accepter;
    const char* words;
  };
  const Case cases[] = {
      {"a port by a name no service has", "tcp,127.0.0.1,q1-no-such-service",
       "Invalid accepter port name/number 'tcp,127.0.0.1,q1-no-such-service'"},
      {"an accepter of no kind", "q1nosuch,127.0.0.1,1", "Invalid accepter port name/number 'q1nosuch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = testing::FreeLoopbackPort();
    const auto start = Clock::now();
    Ser2net server(Ser2net::Config{std::string("connection: &bad\n  accepter: ") + c.accepter +
                                   "\n  connector: serialdev,/dev/null,115200n81,local\n"},
                   {port});
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_FALSE(server.ok());
    EXPECT_NE(server.why().find("ser2net refused its configuration"), std::string::npos) << server.why();
    EXPECT_NE(server.why().find(c.words), std::string::npos) << server.why();
    // The wait for ports is 10 s (with the machine's margin); a refusal is seen
    // in the first moments.
    EXPECT_LT(tookMs, testing::MarginMs(10000) / 2);
  }
}

TEST_F(NetworkGrab, CellsAreTheSameBytesAsOverThePty) {
  struct Screen {
    const char* name = "";
    BoardConfig config;
    std::vector<std::string> args;
  };
  BoardConfig big;
  big.reply = testing::MakeReply(86, 16, 255, 255);
  // No board of ours sends 255 x 255 tiles: taken as from a board of another kind.
  std::vector<Screen> screens(3);
  screens[0].name = "vga16, 16x16 tiles";
  screens[0].config.reply = board::DemoReply(*board::FindDemoScreen("vga16"));
  screens[0].args = {"--cells"};
  screens[1].name = "xga32, 32x32 tiles";
  screens[1].config.reply = board::DemoReply(*board::FindDemoScreen("xga32"));
  screens[1].args = {"--cells"};
  screens[2].name = "255 x 255";
  screens[2].config = big;
  screens[2].args = {"--cells", "--accept-any"};
  for (const Screen& s : screens) {
    SCOPED_TRACE(s.name);
    board::Board& b = Board(s.config);
    // Over the pty first: ser2net may hold the device later.
    const testing::ToolResult local = Grab(b.Path(), s.args);
    ASSERT_EQ(local.exitCode, 0) << local.err;
    ASSERT_FALSE(local.out.empty());
    Ser2net server(b.Path());
    ASSERT_TRUE(server.ok()) << server.why();
    for (const std::string& line : {server.Raw(), server.ComPort()}) {
      SCOPED_TRACE(line);
      const testing::ToolResult net = Grab(line, s.args);
      EXPECT_EQ(net.exitCode, 0) << net.err;
      EXPECT_EQ(net.err, local.err) << "the status line differs";
      EXPECT_TRUE(net.out == local.out) << "the cells differ";
      Ser2net::LetTheLineGo();
    }
  }
}

TEST_F(NetworkGrab, TheReplyIsJudgedAsOnAPty) {
  // Bytes after the colour block are seen over the network too.
  BoardConfig trailing;
  trailing.reply = testing::MakeReply(86, 16, 4, 3);
  trailing.trailing = 5;
  board::Board& b = Board(trailing);
  Ser2net server(b.Path());
  ASSERT_TRUE(server.ok()) << server.why();
  for (const std::string& line : {server.Raw(), server.ComPort()}) {
    SCOPED_TRACE(line);
    const testing::ToolResult r = Grab(line);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Error"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    Ser2net::LetTheLineGo();
  }
}

TEST_F(NetworkGrab, ServersThatCannotServeGiveAReason) {
  board::Board& b = Board({});
  Ser2net server(b.Path());
  ASSERT_TRUE(server.ok()) << server.why();
  OneShotServer closesAtOnce([](int client) { ::close(client); });
  OneShotServer saysBusy([](int client) {
    const std::string words = "Port already in use\r\n";
    ::send(client, words.data(), words.size(), MSG_NOSIGNAL);
    ::close(client);
  });
  // Agrees COM-PORT, then reads every request and answers none.
  OneShotServer agreesThenSilent([](int client) {
    const std::uint8_t agree[] = {255, 253, 44};  // IAC DO COM-PORT
    ::send(client, agree, sizeof agree, MSG_NOSIGNAL);
    char sink[256];
    while (::recv(client, sink, sizeof sink, 0) > 0) {
    }
    ::close(client);
  });
  const int refusedPort = testing::FreeLoopbackPort();
  struct Case {
    const char* name;
    std::string port;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"nothing listens", "tcp:127.0.0.1:" + std::to_string(refusedPort),
       "connection refused: nothing listens on 127.0.0.1:"},
      {"nothing listens (IPv6)", "rfc2217://[::1]:" + std::to_string(refusedPort),
       "connection refused: nothing listens on [::1]:"},
      {"COM-PORT declined", server.PlainTelnet(), "declined the COM-PORT option"},
      {"a server that closes at once", closesAtOnce.Name("tcp:"), "busy, the server closed the connection at once"},
      {"a server that says why and closes", saysBusy.Name("tcp:"),
       "busy, the server said \"Port already in use\" and closed the connection"},
      {"a malformed name", "tcp:127.0.0.1", "no :PORT after the host (expected tcp:HOST:PORT)"},
      {"agrees COM-PORT, then never answers", agreesThenSilent.Name("rfc2217://"),
       "the server never confirmed the line settings within 3000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ToolResult r = Grab(c.port);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("Error\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("cannot open " + c.port + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST_F(NetworkGrab, ALineInUseByAnotherClientIsBusy) {
  board::Board& b = Board({});
  Ser2net server(b.Path());
  ASSERT_TRUE(server.ok()) << server.why();
  for (const std::string& held : {server.Raw(), server.ComPort()}) {
    SCOPED_TRACE("held over " + held);
    // Another client holds the line over raw TCP.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(server.Raw().substr(server.Raw().rfind(':') + 1))));
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const testing::ToolResult r = Grab(held == server.Raw() ? server.Raw() : server.ComPort());
    ::close(other);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(": busy, the server"), std::string::npos) << r.err;
    Ser2net::LetTheLineGo();
  }
}

TEST_F(NetworkGrab, AResetMidReplyIsAnErrorWithTheBytesSoFar) {
  // A 40 x 30 screen has 1200 cells. At two bytes each that gives the word block of 2400 bytes
  // named in the expected message.
  const std::vector<std::uint8_t> reply = testing::MakeReply(86, 16, 40, 30);
  OneShotServer resets([&reply](int client) {
    std::uint8_t request[7];
    std::size_t got = 0;
    // TCP may deliver the 7-byte request in pieces, so the loop reads until it is whole. An error
    // or a closed connection ends it early.
    while (got < sizeof request) {
      const ssize_t k = ::recv(client, request + got, sizeof request - got, 0);
      if (k <= 0) break;
      got += static_cast<std::size_t>(k);
    }
    ::send(client, reply.data(), 4 + 1000, MSG_NOSIGNAL);
    // The server has sent 4 bytes ahead of the word block and 1000 bytes of it, hence "after 1000
    // of 2400". The pause lets them reach the client first, since the reset discards whatever is
    // still unsent.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Reset(client);
  });
  const auto start = Clock::now();
  const testing::ToolResult r = Grab(resets.Name("tcp:"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("read failed in the word block"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("after 1000 of 2400 bytes"), std::string::npos) << r.err;
  // The word block's own time-out is 24 s: the bound stays below it.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(std::min<long long>(testing::MarginMs(3000), 15000)))
      << "waited out the time-out instead";
}

// Sends opening, then repeats for as long as the client takes it.
void SendForEver(int client, const std::vector<std::uint8_t>& opening,
                 const std::vector<std::uint8_t>& repeats) {
  // send may take only part of the buffer, so the loop goes on from where it stopped. Once the
  // client has gone, MSG_NOSIGNAL turns the SIGPIPE that would kill the test into an error, and
  // the result is false. An empty buffer counts as sent, which the cases without an opening rely
  // on.
  auto sendAll = [client](const std::vector<std::uint8_t>& b) {
    for (std::size_t from = 0; from < b.size();) {
      const ssize_t k = ::send(client, b.data() + from, b.size() - from, MSG_NOSIGNAL);
      if (k <= 0) return false;
      from += static_cast<std::size_t>(k);
    }
    return true;
  };
  // The block is built from whole copies, so a Telnet sequence is never broken where one block
  // meets the next. A 7-byte sequence gives 2341 copies, or 16387 bytes. repeats must not be
  // empty, or the filling loop would not end.
  std::vector<std::uint8_t> block;
  while (block.size() < 16384) block.insert(block.end(), repeats.begin(), repeats.end());
  if (sendAll(opening)) {
    while (sendAll(block)) {
    }
  }
  ::close(client);
}

// The most memory the process has held so far, in KB (0 once it has ended).
long PeakKb(pid_t pid) {
  // Linux lists the peak resident size on the VmHWM line of this file. If the file cannot be
  // opened, the read loop is skipped and the result is 0.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is 6 characters long. stol skips the blanks after it and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Servers that speak Telnet without end, or no Telnet at all, on an rfc2217://
// line: the command leaves each by its own bounds, with a reason, in bounded
// memory.
TEST_F(NetworkGrab, ServersThatNeverStopAreLeftWithAReason) {
  using Bytes = std::vector<std::uint8_t>;
  constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDo = 253, kComPort = 44;
  Bytes everyOption;
  for (int opt = 0; opt < 256; ++opt) {
    if (opt == kComPort) continue;
    for (std::uint8_t verb : {kWill, kDo}) everyOption.insert(everyOption.end(), {kIac, verb, static_cast<std::uint8_t>(opt)});
  }
  struct Case {
    const char* name;
    Bytes opening;
    Bytes repeats;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"data and no negotiation", {}, Bytes(64, 'x'), "the server sent data before agreeing the line settings"},
      {"options without end", {}, everyOption, "more Telnet negotiation than an RFC 2217 server does"},
      {"subnegotiations without end", {}, {kIac, kSb, kComPort, 107, 0, kIac, kSe},
       "more Telnet negotiation than an RFC 2217 server does"},
      {"a subnegotiation without end", {kIac, kSb, kComPort}, Bytes(64, 'x'),
       "the server did not finish the Telnet COM-PORT negotiation within 5 s"},
      {"options without end after the agreement", {kIac, kDo, kComPort}, everyOption,
       "the server kept negotiating Telnet options after agreeing COM-PORT"},
  };
  // The connect's 5 s and a margin for a loaded machine.
  constexpr auto kBound = std::chrono::seconds(15);
  constexpr long kMostKb = 64 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server([&c](int client) { SendForEver(client, c.opening, c.repeats); });
    long peakKb = 0;
    const auto start = Clock::now();
    const testing::ToolResult r =
        RunTool({Q1_GRAB_EXE, server.Name("rfc2217://"), "--cells"}, 20000,
                [&peakKb](pid_t pid) { peakKb = std::max(peakKb, PeakKb(pid)); });
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("Error\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    const std::chrono::duration<double> took = Clock::now() - start;
    EXPECT_LT(took, kBound) << "took " << took.count() << " s";
    EXPECT_GT(peakKb, 0) << "never measured";
    EXPECT_LT(peakKb, kMostKb) << "the command grew to " << peakKb / 1024 << " MB";
  }
}

// A raw server that answers with the header of a 255 x 255 screen in a tile
// mode and display type no board sends, then trickles a byte every 45 ms, just
// inside the interval time-out, for as long as the client reads. Without
// --timeout the reads' own time-outs let that hold the capture for about 21
// minutes of word block, behind a header the judge refuses anyway; the command
// ends once a line at full speed would have sent the whole block (11.3 s for
// 255 x 255) and a second, with Error and the header's refusal.
TEST_F(NetworkGrab, ATricklingServerBehindARefusedHeaderIsLeftAtTheHeader) {
  OneShotServer trickles([](int client) {
    std::uint8_t request[7];
    for (std::size_t got = 0; got < sizeof request;) {
      const ssize_t k = ::recv(client, request + got, sizeof request - got, 0);
      if (k <= 0) {
        ::close(client);
        return;
      }
      got += static_cast<std::size_t>(k);
    }
    const std::uint8_t header[] = {0x11, 0x22, 255, 255};  // no display type, no tile mode of a board
    if (::send(client, header, sizeof header, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header)) {
      const std::uint8_t word = 0;
      while (::send(client, &word, 1, MSG_NOSIGNAL) == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(45));
      }
    }
    ::close(client);
  });
  // The word block's bounded read, a refusal and a margin for a loaded
  // machine; the hold it replaces is minutes long.
  const long long boundMs = testing::MarginMs(20000);
  const auto start = Clock::now();
  const testing::ToolResult r = RunTool({Q1_GRAB_EXE, trickles.Name("tcp:"), "--cells"}, boundMs);
  const std::chrono::duration<double> took = Clock::now() - start;
  EXPECT_EQ(r.exitCode, 1) << "still reading after " << took.count() << " s: " << r.err;
  EXPECT_EQ(r.err.rfind("Error\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("unknown display type 17 (0x11)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("was not waited for"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// A listener whose backlog is full drops new connections' handshakes: a connect
// to it waits until something ends it.
TEST_F(NetworkGrab, AStalledConnectEndsOnTimeoutOrSignal) {
  OneShotServer stalled([](int) {}, OneShotServer::Listen::NeverAccepting);
  std::vector<int> filling;
  // Linux still queues a connection or so with a backlog of 0, so several are opened to fill the
  // queue. They are non-blocking because a blocking connect would stall the test itself.
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(stalled.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    filling.push_back(fd);
  }
  // Gives the handshakes time to settle, so that the queue is full before the first run is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    SCOPED_TRACE("--timeout 1");
    const auto start = Clock::now();
    // The --timeout covers the whole run, connecting included, so the message speaks of a missing
    // reply although no connection was made.
    const testing::ToolResult r = Grab(stalled.Name("tcp:"), {"--cells", "--timeout", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no whole reply within the --timeout of 1 s"), std::string::npos) << r.err;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(testing::BoundMs(1000, 2000)));
  }
  {
    SCOPED_TRACE("its own time-out");
    const auto start = Clock::now();
    // Without --timeout the connect falls back on its own limit of 5 s, and the message names the
    // connect instead.
    const testing::ToolResult r = Grab(stalled.Name("rfc2217://"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("connect timed out after 5 s"), std::string::npos) << r.err;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(testing::BoundMs(5000, 4000)));
  }
  {
    SCOPED_TRACE("SIGINT");
    // Started in the background because the test has to signal the tool while it runs. The 300 ms
    // let it get as far as the waiting connect.
    testing::Background grab({Q1_GRAB_EXE, stalled.Name("tcp:"), "--cells"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    grab.Signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, which is how shells report a command ended by that
    // signal.
    EXPECT_EQ(grab.Wait(3000), 130);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(testing::MarginMs(3000)));
  }
  for (int fd : filling) ::close(fd);
}

}  // namespace
}  // namespace quorlen1
