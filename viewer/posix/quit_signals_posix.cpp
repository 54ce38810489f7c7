/*
 * Turns a stop signal into an ordinary quit of the Qt event loop. The handler only records the
 * signal and writes a byte to a pipe; a notifier on the read end then calls quit() outside signal
 * context. EndByStopSignal() belongs after the loop has returned, as it raises the recorded signal
 * with its default action.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>

#include "viewer/quit_signals.h"

namespace quorlen1::viewer {
namespace {

volatile sig_atomic_t gSignal = 0;
int gWake[2] = {-1, -1};

extern "C" void OnStop(int sig) {
  const int saved = errno;
  // The first signal wins: SIGINT followed by SIGTERM still ends the process by SIGINT.
  if (gSignal == 0) gSignal = sig;
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(gWake[1], &wake, 1);
  errno = saved;
}

}  // namespace

void QuitOnStopSignals(QObject* parent) {
  // A second call finds the pipe open and changes nothing.
  if (gWake[0] >= 0 || ::pipe(gWake) != 0) return;
  for (int fd : gWake) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  auto* notifier = new QSocketNotifier(gWake[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char buf[16];
    while (::read(gWake[0], buf, sizeof buf) > 0) {
    }
    QCoreApplication::quit();
  });
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

void EndByStopSignal() {
  const int sig = gSignal;
  if (sig == 0) return;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace quorlen1::viewer
