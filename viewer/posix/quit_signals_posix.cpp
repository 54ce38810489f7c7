#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <iterator>
#include <vector>

#include "platform/posix/ending_signals.h"
#include "viewer/quit_signals.h"

namespace quorlen1::viewer {
namespace {

volatile sig_atomic_t gSignal = 0;
int gWake[2] = {-1, -1};

extern "C" void OnStop(int sig) {
  const int saved = errno;
  if (gSignal == 0) gSignal = sig;
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(gWake[1], &wake, 1);
  errno = saved;
}

}  // namespace

void QuitOnStopSignals(QObject* parent) {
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
  // The command's list; a fatal Qt message is caught before its abort instead
  // (GiveLinesBackOnEveryEnding), and SIGPIPE is ignored.
  for (int sig : EndingSignals()) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
  // A closed reader is a failed write with EPIPE: a network line reports it, and
  // a display's connection that broke ends through Qt's own exit.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void EndByStopSignal() {
  const int sig = gSignal;
  if (sig == 0) return;
  // The clean-up is done; end as the signal's default action would, so that the
  // parent sees the signal (and a core where the default makes one).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(sig);
}

}  // namespace quorlen1::viewer
