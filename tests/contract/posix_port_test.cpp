// What the termios backend does beyond the common contract: how termios maps to
// the line record and back, what it refuses, how it meets a vanished far end,
// the line given back as found, and interruption.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "capture/exchange.h"
#include "tests/support/status_host.h"
#include "platform/posix/posix_port.h"
#include "tests/contract/pty_peer.h"
#include "tests/support/time_margin.h"

namespace quorlen1 {
namespace {

class PosixPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }
  termios Native() {
    termios t{};
    EXPECT_EQ(tcgetattr(pty.slave(), &t), 0);
    return t;
  }
  void SetNative(const termios& t) { ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &t), 0); }
  // The pty opened through system as a capture sets it up: 115200, then the
  // time-outs. Null, with the failure recorded, when a step fails.
  std::unique_ptr<SerialPort> OpenForReading(PosixPortSystem& system, const CommTimeouts& t) {
    auto port = system.CreateFile(pty.path());
    EXPECT_TRUE(port) << "open";
    if (!port) return nullptr;
    Dcb d;
    const bool ok = port->GetCommState(d) && ((d.BaudRate = kBaudRate), port->SetCommState(d)) &&
                    port->SetCommTimeouts(t);
    EXPECT_TRUE(ok) << "line settings";
    if (!ok) return nullptr;
    return port;
  }

  testing::PtyPair pty;
  PosixPortSystem ports{std::vector<std::string>{}};
};

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

using NullHost = quorlen1::testing::StatusHost;

// Whatever the line was, a capture leaves it so: speed, cooked or raw, software
// flow control, CLOCAL. While it is open the line is raw, without XON/XOFF and
// with CLOCAL.
TEST_F(PosixPortTest, CaptureGivesTheLineBackAsFound) {
  struct Case {
    const char* what;
    void (*preset)(termios&);
  };
  const Case cases[] = {
      {"raw at 115200", [](termios&) {}},
      {"XON/XOFF on at 9600",
       [](termios& t) {
         t.c_iflag |= IXON | IXOFF;
         cfsetispeed(&t, B9600);
         cfsetospeed(&t, B9600);
       }},
      {"a cooked login line without CLOCAL",
       [](termios& t) {
         t.c_iflag |= ICRNL | IXON;
         t.c_oflag |= OPOST | ONLCR;
         t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
         t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
         t.c_cflag |= HUPCL;
         cfsetispeed(&t, B1200);
         cfsetospeed(&t, B1200);
       }},
  };
  testing::PtyPeer peer(pty.master());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    termios before = Native();
    c.preset(before);
    SetNative(before);
    before = Native();  // as the driver keeps it

    auto port = ports.CreateFile(pty.path());
    ASSERT_TRUE(port);
    EXPECT_TRUE(Native().c_cflag & CLOCAL) << "no CLOCAL from the open on";
    Dcb d;
    ASSERT_TRUE(port->GetCommState(d));
    d.BaudRate = kBaudRate;
    ASSERT_TRUE(port->SetCommState(d));
    const termios open = Native();
    EXPECT_TRUE(open.c_cflag & CLOCAL);
    EXPECT_FALSE(open.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(open.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(cfgetospeed(&open), static_cast<speed_t>(B115200));
    EXPECT_TRUE(port->CloseHandle());
    EXPECT_TRUE(SameTermios(Native(), before)) << "the line was not given back as found";

    // The same through a whole (unanswered) click.
    CommLink link;
    ScreenSnapshot snap;
    NullHost host;
    EXPECT_EQ(RunCapture(ports, link, pty.path(), snap, host).step, CaptureStep::HeaderRead);
    EXPECT_TRUE(SameTermios(Native(), before)) << "a capture changed the line for good";
  }
  EXPECT_EQ(peer.Received(7, 1000).size(), 7u * 3) << "one request per click";
}

// Another program that holds the line as we do: it opens it, locks it (flock)
// and marks it exclusive, then waits until it is killed.
class MarkHolder {
 public:
  explicit MarkHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
      const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCEXCL) == 0;
      const char said = held ? 'y' : 'n';
      [[maybe_unused]] const ssize_t k = write(ready[1], &said, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char said = 0;
    held_ = read(ready[0], &said, 1) == 1 && said == 'y';
    close(ready[0]);
  }
  ~MarkHolder() { Kill(); }
  bool held() const { return held_; }
  // SIGKILL: it lifts nothing; its descriptor, and so its lock, go with it.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// What an ordinary user's open of path meets: under root, a child that has
// dropped to nobody opens it; anyone else opens it here.
struct UserOpen {
  bool opened = false;
  OpenFailure failure = OpenFailure::Other;
  std::string detail;
};
UserOpen OpenAsOrdinaryUser(const std::string& path) {
  const auto openHere = [&path] {
    PosixPortSystem ports{std::vector<std::string>{}};
    OpenError why;
    auto port = ports.CreateFile(path, &why);
    UserOpen r{port != nullptr, why.failure, why.detail};
    if (port) port->CloseHandle();
    return r;
  };
  if (geteuid() != 0) return openHere();
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const UserOpen r = openHere();
    const std::string said = std::string(r.opened ? "1" : "0") + static_cast<char>('0' + static_cast<int>(r.failure)) + r.detail;
    [[maybe_unused]] const ssize_t k = write(out[1], said.data(), said.size());
    _exit(0);
  }
  close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t k; (k = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(k));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  if (said.size() < 2) return {};
  return {said[0] == '1', static_cast<OpenFailure>(said[1] - '0'), said.substr(2)};
}

// The exclusive mark says who holds the line. Ours goes at close; that of
// another program which still holds the line makes it busy (root too, who would
// pass the mark) and stays.
TEST_F(PosixPortTest, ExclusiveMarkIsOursToLiftAndAnothersToKeep) {
  auto marked = [this] {
    int excl = 0;
    EXPECT_EQ(ioctl(pty.slave(), TIOCGEXCL, &excl), 0);
    return excl != 0;
  };
  auto port = ports.CreateFile(pty.path());
  ASSERT_TRUE(port);
  EXPECT_TRUE(marked());
  EXPECT_TRUE(port->CloseHandle());
  EXPECT_FALSE(marked()) << "our mark stayed after close";

  MarkHolder another(pty.path());
  ASSERT_TRUE(another.held());
  OpenError why;
  EXPECT_FALSE(ports.CreateFile(pty.path(), &why));
  EXPECT_EQ(why.failure, OpenFailure::Busy);
  EXPECT_EQ(why.detail, "");
  EXPECT_TRUE(marked()) << "another program's mark was lifted";
  ASSERT_EQ(chmod(pty.path().c_str(), 0666), 0);
  const UserOpen user = OpenAsOrdinaryUser(pty.path());
  EXPECT_FALSE(user.opened);
  EXPECT_EQ(user.failure, OpenFailure::Busy);
  EXPECT_EQ(user.detail, "") << "a line still held is not a stale mark";
}

// A holder killed while another descriptor stays open leaves the tty marked
// (the mark is the tty's, not the descriptor's) with nobody holding it.
class StaleMarkTest : public PosixPortTest {
 protected:
  bool marked() {
    int excl = 0;
    EXPECT_EQ(ioctl(pty.slave(), TIOCGEXCL, &excl), 0);
    return excl != 0;
  }
  void LeaveAStaleMark() {
    ASSERT_EQ(chmod(pty.path().c_str(), 0666), 0);
    {
      MarkHolder killed(pty.path());
      ASSERT_TRUE(killed.held());
      killed.Kill();
    }
    ASSERT_TRUE(marked()) << "the test's own descriptor should keep the mark alive";
  }
  void TearDown() override {
    if (marked()) ioctl(pty.slave(), TIOCNXCL);  // the pty goes back unmarked
  }
};

// The next open takes the mark as stale: an ordinary user, whom the system
// keeps out, is told what happened and how to clear it.
TEST_F(StaleMarkTest, ExclusiveMarkOfAKilledHolderIsTakenAsStale) {
  LeaveAStaleMark();
  const std::string stale = "left marked exclusive by a program that ended, and no program holds it now: "
                            "close the programs that still have it open (fuser -v " + pty.path() +
                            " lists them), or open it once as root, which clears the mark";
  const UserOpen user = OpenAsOrdinaryUser(pty.path());
  EXPECT_FALSE(user.opened);
  EXPECT_EQ(user.failure, OpenFailure::Busy);
  EXPECT_EQ(user.detail, stale);
  EXPECT_TRUE(marked()) << "a refused open changed the mark";
}

// Root lifts a stale mark and opens the line, which is unmarked once closed.
// Only root can: the build registers this test alone, labelled root, and a
// build as an ordinary user (debian/rules) leaves that label out.
TEST_F(StaleMarkTest, RootLiftsAStaleMarkAndLeavesTheLineUnmarked) {
  ASSERT_EQ(geteuid(), 0u) << "needs root: run as root, or leave out the label root (ctest -LE root)";
  LeaveAStaleMark();
  OpenError why;
  auto port = ports.CreateFile(pty.path(), &why);
  ASSERT_TRUE(port) << "root was refused a stale mark: " << why.detail;
  EXPECT_TRUE(marked()) << "while open, the line is marked as ours";
  EXPECT_TRUE(port->CloseHandle());
  EXPECT_FALSE(marked()) << "the stale mark outlived root's open";
  const UserOpen user = OpenAsOrdinaryUser(pty.path());
  EXPECT_TRUE(user.opened) << "after root's open the line is still refused: " << user.detail;
}

// A process that stays alive until the test ends it.
class LiveProcess {
 public:
  LiveProcess() {
    pid_ = fork();
    if (pid_ == 0) {
      pause();
      _exit(0);
    }
  }
  ~LiveProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// UUCP lock files of a live process make the line busy, in either format, under
// the name given or the device's own; a stale one, or one that names nobody, is
// passed over. None is ever made.
TEST_F(PosixPortTest, LockFilesOfLiveProcessesMakeTheLineBusy) {
  char dirTmpl[] = "/tmp/q1-lock-XXXXXX";
  ASSERT_TRUE(mkdtemp(dirTmpl));
  const std::string dir = dirTmpl;
  const std::string link = dir + "/myboard";
  ASSERT_EQ(symlink(pty.path().c_str(), link.c_str()), 0);
  const std::string device = pty.path().substr(pty.path().rfind('/') + 1);
  LiveProcess live;
  const pid_t dead = DeadPid();
  auto ascii = [](pid_t pid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10d\n", static_cast<int>(pid));
    return std::string(buf);
  };
  auto binary = [](pid_t pid) {
    const std::int32_t v = pid;
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
  };
  struct Case {
    const char* what;
    std::string lockName;  // LCK..<this>
    std::string contents;
    std::string open;      // the name opened
    bool busy;
  };
  const Case cases[] = {
      {"ASCII, live", device, ascii(live.pid()), pty.path(), true},
      {"ASCII without padding, live", device, std::to_string(live.pid()) + "\n", pty.path(), true},
      {"binary, live", device, binary(live.pid()), pty.path(), true},
      {"by the link's name", "myboard", ascii(live.pid()), link, true},
      {"by the device's name, opened through a link", device, ascii(live.pid()), link, true},
      {"stale: its process is gone", device, ascii(dead), pty.path(), false},
      {"names no process", device, "garbage\n", pty.path(), false},
      {"empty", device, "", pty.path(), false},
      {"another line's", device + "x", ascii(live.pid()), pty.path(), false},
  };
  PosixPortSystem locked({"/nonexistent-q1-lock-dir", dir});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lock = dir + "/LCK.." + c.lockName;
    std::ofstream(lock, std::ios::binary) << c.contents;
    OpenError why;
    auto port = locked.CreateFile(c.open, &why);
    EXPECT_EQ(!port, c.busy);
    if (c.busy) {
      EXPECT_EQ(why.failure, OpenFailure::Busy);
      EXPECT_EQ(why.detail, "held by PID " + std::to_string(live.pid()) + " (lock file " + lock + ")");
    }
    if (port) port->CloseHandle();
    ASSERT_EQ(std::remove(lock.c_str()), 0);
  }
  auto port = locked.CreateFile(pty.path());
  ASSERT_TRUE(port);
  port->CloseHandle();
  std::remove(link.c_str());
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "a lock file was left behind";
}

// Names that open but are no serial line: each is refused before a byte goes,
// and a directory already at the open.
TEST_F(PosixPortTest, NamesThatAreNoSerialLineGetNoByte) {
  char dirTmpl[] = "/tmp/q1-names-XXXXXX";
  ASSERT_TRUE(mkdtemp(dirTmpl));
  const std::string dir = dirTmpl;
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading, so that a byte written would wait in it.
  const int fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifoReader, 0);
  struct Case {
    std::string name;
    CaptureStep step;
    OpenFailure failure;
  };
  const Case cases[] = {
      {dir, CaptureStep::Open, OpenFailure::Directory},
      {dir + "/", CaptureStep::Open, OpenFailure::Directory},
      {fifo, CaptureStep::GetCommState, OpenFailure::None},
      {"/dev/null", CaptureStep::GetCommState, OpenFailure::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommLink link;
    ScreenSnapshot snap;
    NullHost host;
    const CaptureOutcome o = RunCapture(ports, link, c.name, snap, host);
    EXPECT_EQ(o.step, c.step);
    EXPECT_EQ(o.openFailure, c.failure);
    EXPECT_EQ(host.status, kErrorStatus);
    EXPECT_FALSE(host.repaint);
  }
  char byte = 0;
  EXPECT_LE(::read(fifoReader, &byte, 1), 0) << "a byte reached the FIFO";
  ::close(fifoReader);
  std::remove(fifo.c_str());
  rmdir(dir.c_str());
}

// Run in a child whose controlling terminal the pty is, with stdin and stdout on
// it, and again with stdin, stdout and stderr elsewhere (output redirected, the
// terminal still the session's): the port refuses it by its name and as
// /dev/tty, and the terminal gets no byte and keeps its settings.
TEST_F(PosixPortTest, OwnTerminalIsRefusedUntouched) {
  termios before = Native();
  before.c_lflag |= ICANON | ECHO;
  SetNative(before);
  before = Native();
  const std::string path = pty.path();
  for (const bool stdOnIt : {true, false}) {
    SCOPED_TRACE(stdOnIt ? "stdin and stdout on the terminal" : "only the controlling terminal");
    const pid_t child = fork();
    if (child == 0) {
      // Failures show as the exit status: the bit of the name that opened.
      setsid();
      const int tty = ::open(path.c_str(), O_RDWR);
      if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(100);
      const int elsewhere = ::open("/dev/null", O_RDWR);
      if (elsewhere < 0) _exit(101);
      const int onStd = stdOnIt ? tty : elsewhere;
      dup2(onStd, 0);
      dup2(onStd, 1);
      dup2(elsewhere, 2);
      ::close(tty);
      ::close(elsewhere);
      int bad = 0;
      const std::string names[] = {path, "/dev/tty"};
      for (std::size_t i = 0; i < 2; ++i) {
        PosixPortSystem own{std::vector<std::string>{}};
        CommLink link;
        ScreenSnapshot snap;
        NullHost host;
        const CaptureOutcome o = RunCapture(own, link, names[i], snap, host);
        if (o.step != CaptureStep::Open || o.openFailure != OpenFailure::OwnTerminal) bad |= 1 << i;
      }
      _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused by name failed, 2: as /dev/tty failed";
    char buf[16];
    EXPECT_EQ(::read(pty.master(), buf, sizeof buf), -1) << "the own terminal got bytes";
    EXPECT_TRUE(SameTermios(Native(), before)) << "the own terminal's settings changed";
  }
}

// A write to the interrupt fd ends a read that would wait for seconds at once;
// from then every call fails and Sleep returns at once, but close still gives
// the line back.
TEST_F(PosixPortTest, InterruptEndsTheReadAndEveryLaterCall) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const termios before = Native();
  PosixPortSystem watched{std::vector<std::string>{}};
  watched.InterruptOn(pipeFds[0]);
  auto port = OpenForReading(watched, CommTimeouts{50, 10, 20000, 10, 50});
  ASSERT_TRUE(port);
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const char b = 1;
    EXPECT_EQ(::write(pipeFds[1], &b, 1), 1);
  });
  std::uint8_t buf[64];
  std::uint32_t n = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(port->ReadFile(buf, sizeof buf, &n));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  signaller.join();
  EXPECT_EQ(n, 0u);
  EXPECT_LT(ms, testing::BoundMs(200, 800)) << "the read went on after the interrupt";

  const auto later = std::chrono::steady_clock::now();
  std::uint32_t count = 0;
  EXPECT_FALSE(port->ReadFile(buf, 4, &count));
  EXPECT_FALSE(port->WriteFile(buf, 4, &count));
  EXPECT_FALSE(port->PurgeComm(kPurgeRxClear));
  EXPECT_FALSE(port->ClearCommError(nullptr, &count));
  Dcb d;
  EXPECT_FALSE(port->GetCommState(d));
  watched.Sleep(20000);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - later)
                .count(),
            testing::MarginMs(1000));
  EXPECT_TRUE(port->CloseHandle());
  EXPECT_TRUE(SameTermios(Native(), before));
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// The progress callback sees each arrival and hears at least every 250 ms while
// the read waits, with the time left shrinking.
TEST_F(PosixPortTest, ReadProgressReportsArrivalsAndWaits) {
  struct Report {
    std::uint32_t got, asked, msLeft;
  };
  std::vector<Report> reports;
  ports.OnReadProgress([&](std::uint32_t got, std::uint32_t asked, std::uint32_t msLeft) {
    reports.push_back({got, asked, msLeft});
  });
  // No interval limit: only the 5 s total ends it.
  auto port = OpenForReading(ports, CommTimeouts{0, 0, 5000, 10, 50});
  ASSERT_TRUE(port);
  testing::PtyPeer peer(pty.master());
  peer.Send({{0, std::vector<std::uint8_t>(10, 1)}, {900, std::vector<std::uint8_t>(10, 2)}});
  std::uint8_t buf[20];
  std::uint32_t n = 0;
  EXPECT_TRUE(port->ReadFile(buf, 20, &n));
  EXPECT_EQ(n, 20u);
  peer.Join();
  port->CloseHandle();
  ASSERT_GE(reports.size(), 4u) << "arrivals and a 900 ms wait";
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].asked, 20u);
    EXPECT_LE(reports[i].msLeft, 5000u);
    if (i > 0) {
      EXPECT_GE(reports[i].got, reports[i - 1].got);
      EXPECT_LE(reports[i].msLeft, reports[i - 1].msLeft);
    }
    if (reports[i].got == 10) ++waiting;
  }
  EXPECT_GE(waiting, 3u) << "too few reports while the read waited 900 ms";
  EXPECT_EQ(reports.back().got, 20u);
}

TEST_F(PosixPortTest, LineRecordMirrorsTheTermiosFound) {
  struct Case {
    speed_t speed;
    tcflag_t cflag;
    std::uint32_t baud;
    std::uint8_t byteSize, parity, stopBits;
  };
  // A pseudo-terminal holds only 8 data bits without parity; speed and stop bits
  // it keeps.
  const Case cases[] = {
      {B9600, CS8 | CSTOPB, 9600, 8, 0, 2},
      {B57600, CS8, 57600, 8, 0, 0},
      {B1200, CS8 | CSTOPB, 1200, 8, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    termios t = Native();
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= c.cflag;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    cfsetispeed(&t, c.speed);
    cfsetospeed(&t, c.speed);
    SetNative(t);
    auto port = ports.CreateFile(pty.path());
    ASSERT_TRUE(port);
    Dcb d;
    ASSERT_TRUE(port->GetCommState(d));
    EXPECT_EQ(d.BaudRate, c.baud);
    EXPECT_EQ(d.ByteSize, c.byteSize);
    EXPECT_EQ(d.Parity, c.parity);
    EXPECT_EQ(d.StopBits, c.stopBits);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.DCBlength, 28u);
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    port->CloseHandle();
  }
}

TEST_F(PosixPortTest, SetCommStateMakesARawLineWithTheRecordsSettings) {
  // Start from a cooked terminal, as a login line would be.
  termios cooked = Native();
  cooked.c_iflag |= ICRNL | INLCR | ISTRIP;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  SetNative(cooked);
  auto port = ports.CreateFile(pty.path());
  ASSERT_TRUE(port);
  Dcb d;
  ASSERT_TRUE(port->GetCommState(d));
  d.BaudRate = 19200;
  d.ByteSize = 8;
  d.Parity = 0;
  d.StopBits = 2;  // two
  ASSERT_TRUE(port->SetCommState(d));
  const termios t = Native();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | ISTRIP));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  port->CloseHandle();
}

TEST_F(PosixPortTest, SetCommStateRefusesWhatTheLineCannotDo) {
  auto port = ports.CreateFile(pty.path());
  ASSERT_TRUE(port);
  Dcb found;
  ASSERT_TRUE(port->GetCommState(found));
  struct Case {
    const char* what;
    void (*spoil)(Dcb&);
  };
  const Case cases[] = {
      {"baud 12345", [](Dcb& d) { d.BaudRate = 12345; }},
      {"baud 0", [](Dcb& d) { d.BaudRate = 0; }},
      {"9 data bits", [](Dcb& d) { d.ByteSize = 9; }},
      {"1.5 stop bits", [](Dcb& d) { d.StopBits = 1; }},
      {"parity 7", [](Dcb& d) { d.Parity = 7; }},
      // Valid settings the driver does not take: a pseudo-terminal is always 8N.
      {"7 data bits on a pty", [](Dcb& d) { d.ByteSize = 7; }},
      {"even parity on a pty", [](Dcb& d) { d.Parity = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dcb d = found;
    d.BaudRate = 115200;
    d.ByteSize = 8;
    c.spoil(d);
    EXPECT_FALSE(port->SetCommState(d));
  }
  port->CloseHandle();
}

TEST_F(PosixPortTest, PlainFileFailsAtGetCommStateAfterOpenAndQueues) {
  char tmpl[] = "/tmp/q1-plain-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto port = ports.CreateFile(tmpl);
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->SetupComm(2000, 128));
  Dcb d;
  EXPECT_FALSE(port->GetCommState(d));
  EXPECT_FALSE(port->SetCommState(d));
  EXPECT_TRUE(port->CloseHandle());
  std::remove(tmpl);
}

TEST_F(PosixPortTest, ReadFailsWhenTheFarEndHasGone) {
  auto port = ports.CreateFile(pty.path());
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->SetCommTimeouts(CommTimeouts{50, 10, 50, 10, 50}));
  pty.CloseMaster();
  std::uint8_t buf[4];
  std::uint32_t n = 99;
  EXPECT_FALSE(port->ReadFile(buf, 4, &n));
  EXPECT_EQ(n, 0u);
  port->CloseHandle();
}

TEST_F(PosixPortTest, WriteNobodyTakesEndsAtItsTotalTimeoutShort) {
  auto port = ports.CreateFile(pty.path());
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->SetCommTimeouts(CommTimeouts{50, 10, 50, 0, 200}));
  // Far more than a terminal buffers; the far end never reads.
  std::vector<std::uint8_t> data(1u << 20, 0x41);
  std::uint32_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(port->WriteFile(data.data(), static_cast<std::uint32_t>(data.size()), &written));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_LT(written, data.size());
  EXPECT_LT(ms, testing::BoundMs(200, 4800));
  port->CloseHandle();
}

}  // namespace
}  // namespace quorlen1
