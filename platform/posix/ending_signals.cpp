/*
 * Installs one handler for the signals that end the process and, after clean-up, lets such a
 * signal end it for real. EndingSignals builds the list that CatchEndingSignals walks; EndAsSignal
 * undoes the handler for one signal and raises it again.
 */
#include "platform/posix/ending_signals.h"

#include <pthread.h>
#include <signal.h>

#include <iterator>

namespace quorlen1 {

namespace {

constexpr int kEndingSignals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

}  // namespace

std::vector<int> EndingSignals() {
  std::vector<int> sigs(std::begin(kEndingSignals), std::end(kEndingSignals));
  // SIGRTMIN and SIGRTMAX may be run-time calls, so they cannot stand in the constexpr table.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
  return sigs;
}

void CatchEndingSignals(void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  for (int sig : EndingSignals()) {
    struct sigaction found {};
    if (sigaction(sig, nullptr, &found) != 0 || found.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void EndAsSignal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  // Inside its own handler sig is normally blocked; raise would then leave it pending and return.
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(sig);
}

}  // namespace quorlen1
