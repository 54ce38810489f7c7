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
  // The first signal wins: SIGINT followed by SIGTERM still ends the process by SIGINT.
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
  // (GiveLinesBackOnEveryEnding). A closed reader is a failed write with EPIPE:
  // a network line reports it, and a display's connection that broke ends
  // through Qt's own exit.
  CatchEndingSignals(OnStop, SA_RESTART);
}

void EndByStopSignal() {
  const int sig = gSignal;
  if (sig == 0) return;
  EndAsSignal(sig);
}

}  // namespace quorlen1::viewer
