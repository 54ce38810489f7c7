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

// handler for every signal of the list, with sigaction's flags, but for those
// ignored when the program started (nohup, a background job of a shell without
// job control: whoever started it asked for that); SIGPIPE ignored, so that a
// closed reader is a failed write with EPIPE.
void CatchEndingSignals(void (*handler)(int), int flags);

// Once the clean-up is done, ends the process as sig's default action would,
// so that the parent sees the signal (and a core where the default makes one).
void EndAsSignal(int sig);

}  // namespace quorlen1
