// The signals a program catches to give its line back before it ends: every one
// whose default action ends the process and that can be caught, except those the
// kernel sends for a fault of the thread itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) and SIGABRT (a failed assertion): after those the code that
// would clean up cannot be trusted to run, so they keep their default action.
// SIGPIPE is not among them: the programs ignore it.
#pragma once
#include <vector>

namespace quorlen1 {

// The list, the real-time signals included.
std::vector<int> EndingSignals();

}  // namespace quorlen1
