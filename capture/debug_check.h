// Consistency checks that exist in debug builds only. A failed check is reported
// through the host (the class library's assertion report on Windows) and the
// program goes on once the report is dismissed. Release builds contain no check.
#pragma once

#ifdef NDEBUG
#define Q1_DEBUG_CHECK(host, cond) ((void)0)
#else
#define Q1_DEBUG_CHECK(host, cond) \
  ((cond) ? (void)0 : (host).ReportAssertion(__FILE__, __LINE__))
#endif
