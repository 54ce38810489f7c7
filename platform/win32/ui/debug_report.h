// Debug builds only: the assertion report. It names the source file and the line
// and lets the program go on once it is dismissed. Release builds carry no check.
#pragma once

void AfxAssertFailed(const char* file, int line);

#ifdef NDEBUG
#define ASSERT(cond) ((void)0)
#else
#define ASSERT(cond) ((cond) ? (void)0 : AfxAssertFailed(__FILE__, __LINE__))
#endif
