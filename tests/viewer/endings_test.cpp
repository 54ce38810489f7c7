// Every way the viewer program can end without its window being closed gives
// the line back as found: its settings, the exclusive mark and the lock. Each
// signal that ends a process (and SIGPIPE, which must not), the display's X
// server killed under a live window, and an exception that reaches the top.
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/time_margin.h"
#include "tests/viewer/demo_board.h"
#include "tests/viewer/line_check.h"

extern char** environ;

using namespace quorlen1;
using namespace quorlen1::viewer::testing;

namespace {

int Margin(int baseMs) { return static_cast<int>(quorlen1::testing::MarginMs(baseMs)); }

// The exclusive mark on the line now (root opens a marked line all the same, so
// the mark is read, not met).
bool MarkedExclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;  // refused: marked, as another user meets it
  int exclusive = 0;
  const bool marked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  ::close(fd);
  return marked;
}

// Another program's lock on the line now.
bool Locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

// A program started with env added to ours, ended by its process id if the test
// ends first.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (env.count(entry.substr(0, entry.find('='))) == 0) envs.push_back(entry);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // True once it has ended (within ms), its wait status in status().
  bool Ended(int ms) {
    if (!ended_) {
      ended_ = QTest::qWaitFor([&] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; }, ms);
    }
    return ended_;
  }
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace

class EndingsTest : public QObject {
  Q_OBJECT

 private:
  // The board, its line set as no capture leaves it, and those settings.
  std::unique_ptr<board::Board> StartLine(termios* before) {
    auto b = StartDemoBoard("vga16");
    SetUnusualTermios(b->Path());
    *before = TermiosOf(b->Path());
    return b;
  }

  // Live, between frames the viewer holds the line: marked and locked.
  static bool Held(const board::Board& b) {
    return b.Requests() > 0 && MarkedExclusive(b.Path()) && Locked(b.Path());
  }

  static QString GivenBack(const std::string& path, const termios& before) {
    QString wrong;
    if (MarkedExclusive(path)) wrong += " still marked exclusive;";
    if (Locked(path)) wrong += " still locked;";
    if (!SameTermios(TermiosOf(path), before)) wrong += " settings not as found;";
    return wrong;
  }

 private slots:
  // Each signal whose default ends a process ends the viewer by that signal, the
  // line given back; SIGPIPE, ignored as the command ignores it, ends nothing and
  // the line stays held until a stop signal.
  void everySignalThatEndsItGivesTheLineBack_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("ends");
    QTest::newRow("SIGINT") << SIGINT << true;
    QTest::newRow("SIGTERM") << SIGTERM << true;
    QTest::newRow("SIGHUP") << SIGHUP << true;
    QTest::newRow("SIGQUIT") << SIGQUIT << true;
    QTest::newRow("SIGUSR1") << SIGUSR1 << true;
    QTest::newRow("SIGUSR2") << SIGUSR2 << true;
    QTest::newRow("SIGALRM") << SIGALRM << true;
    QTest::newRow("SIGVTALRM") << SIGVTALRM << true;
    QTest::newRow("SIGXCPU") << SIGXCPU << true;
    QTest::newRow("SIGRTMIN") << SIGRTMIN << true;
    QTest::newRow("SIGPIPE") << SIGPIPE << false;
  }
  void everySignalThatEndsItGivesTheLineBack() {
    QFETCH(int, sig);
    QFETCH(bool, ends);
    termios before{};
    auto b = StartLine(&before);
    QTemporaryDir home;
    Child view({Q1_VIEW_EXE, b->Path()},
               {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", home.path().toStdString()}});
    QVERIFY(view.pid() > 0);
    QVERIFY2(QTest::qWaitFor([&] { return Held(*b); }, Margin(10000)), "the viewer never held the line");
    ::kill(view.pid(), sig);
    if (!ends) {
      QVERIFY2(!view.Ended(Margin(500)), "the viewer ended");
      QVERIFY(Held(*b));
      sig = SIGTERM;
      ::kill(view.pid(), sig);
    }
    QVERIFY2(view.Ended(Margin(5000)), "the viewer did not end");
    QVERIFY2(WIFSIGNALED(view.status()) && WTERMSIG(view.status()) == sig,
             qPrintable(QString("wait status %1").arg(view.status())));
    const QString wrong = GivenBack(b->Path(), before);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }

  // An exception that reaches the top of the program: out of the event loop it
  // ends the program as a close does (status 1); on a thread nothing catches it
  // on, std::terminate aborts it. Either way the line goes back first.
  void anExceptionAtTheTopGivesTheLineBack_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitStatus");  // -1: ended by SIGABRT
    QTest::newRow("a std::exception out of the event loop") << "std" << 1;
    QTest::newRow("another type out of the event loop") << "other" << 1;
    QTest::newRow("on a thread of its own") << "thread" << -1;
  }
  void anExceptionAtTheTopGivesTheLineBack() {
    QFETCH(QString, kind);
    QFETCH(int, exitStatus);
    termios before{};
    auto b = StartLine(&before);
    QTemporaryDir home;
    Child view({Q1_THROWING_VIEW_EXE, b->Path(), kind.toStdString()},
               {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", home.path().toStdString()}});
    QVERIFY(view.pid() > 0);
    QVERIFY2(view.Ended(Margin(15000)), "the program did not end");
    if (exitStatus < 0) {
      QVERIFY2(WIFSIGNALED(view.status()) && WTERMSIG(view.status()) == SIGABRT,
               qPrintable(QString("wait status %1").arg(view.status())));
    } else {
      QVERIFY2(WIFEXITED(view.status()) && WEXITSTATUS(view.status()) == exitStatus,
               qPrintable(QString("wait status %1").arg(view.status())));
    }
    QVERIFY2(b->Requests() >= 2, "the program ended before it held the line");
    const QString wrong = GivenBack(b->Path(), before);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }

  // The X server killed under a live window: Qt ends the program itself, and the
  // line held between frames goes back first.
  void aKilledDisplayGivesTheLineBack() {
    termios before{};
    auto b = StartLine(&before);
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    Child xvfb({"/bin/sh", "-c", "exec Xvfb -displayfd \"$0\" -screen 0 1024x768x24 -nolisten tcp 2>/dev/null",
                std::to_string(fds[1])},
               {});
    ::close(fds[1]);
    std::string display;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    QVERIFY2(!display.empty(), "Xvfb did not start");
    QTemporaryDir home;
    Child view({Q1_VIEW_EXE, b->Path()}, {{"QT_QPA_PLATFORM", "xcb"},
                                          {"DISPLAY", ":" + display},
                                          {"XDG_CONFIG_HOME", home.path().toStdString()}});
    QVERIFY(view.pid() > 0);
    QVERIFY2(QTest::qWaitFor([&] { return Held(*b); }, Margin(10000)), "the viewer never held the line");
    QTest::qWait(300);  // the window up and painting
    ::kill(xvfb.pid(), SIGKILL);
    QVERIFY(xvfb.Ended(Margin(5000)));
    QVERIFY2(view.Ended(Margin(10000)), "the viewer outlived its display");
    const QString wrong = GivenBack(b->Path(), before);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }
};

QTEST_GUILESS_MAIN(EndingsTest)
#include "endings_test.moc"
