#include "platform/posix/ending_signals.h"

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
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
  return sigs;
}

}  // namespace quorlen1
