// What --expect, --wait-for and --wait-until check a screen against, what
// --update writes back, and the check's result as a CI reads it: the exit status
// by kind and a JUnit report.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "screen/snapshot.h"
#include "tools/grab/grab_expect.h"
#include "tools/grab/grab_json.h"
#include "tools/grab/grab_request.h"
#include "tools/grab/grab_system.h"

namespace quorlen1::grab {

// The exit statuses of a run with a check (beside 0, it holds; 2, usage).
constexpr int kExitDiffers = 1;          // a screen was captured and is not as expected
constexpr int kExitNoScreen = 3;         // no screen was captured: the line failed, refused or timed out
constexpr int kExitBadExpectation = 4;   // the file could not be read or used (before any capture)

class ScreenCheck {
 public:
  // showColors: the difference names each differing cell's colours. stop, when
  // set, is asked while a screen is compared: true (the --timeout passed, an
  // interruption) ends the comparison, and the screen does not pass.
  ScreenCheck(const Request& req, bool showColors, std::function<bool()> stop = {});
  // Reads the expectation file through the system (interruptible, bounded by
  // kMaxExpectationBytes and deadlineMs, 0: none). With --update a file that is
  // not there yet is a new one. Failed with *why when it cannot be used.
  SmallFileRead Load(GrabSystem& system, std::uint32_t deadlineMs, std::string* why);
  // What the reader was told of the file (a byte-order mark ignored), one a line.
  const std::vector<std::string>& notes() const { return expected_.notes; }
  bool waits() const { return req_.check == Check::WaitFor || req_.check == Check::WaitUntil; }
  const char* kind() const;
  // True when the screen passes; result (when not null) gets the difference and
  // the differing cells. With --update any screen passes a wait.
  bool Holds(const ScreenSnapshot& snap, CheckResult* result) const;
  std::string Awaited() const;
  // Why a screen that did not pass did not: it differs, or its comparison was
  // stopped by the --timeout.
  std::string Mismatch(const CheckResult& result) const;
  // --update: what the file is to hold for snap; *summary says what changed.
  std::string Updated(const ScreenSnapshot& snap, std::string* summary) const;
  const std::string& fileName() const { return options_.fileName; }
  // Whether the file as read holds exactly these bytes.
  bool Holds(const std::string& bytes) const { return exists_ && bytes == bytes_; }

 private:
  const Request& req_;
  CompareOptions options_;
  Expectation expected_;
  std::string bytes_;  // the file as read
  bool exists_ = false;
};

// A JUnit XML report of one check: a test suite "quorlen1-grab" of one test
// case, named by the check's kind and what it checks; a screen that differs is
// a failure with the difference as its text, a check that could not be made an
// error. seconds: how long the run took.
std::string JunitReport(const CheckResult& result, const std::string& what, double seconds,
                        const std::string& status);

}  // namespace quorlen1::grab
