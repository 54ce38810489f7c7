// What --expect, --wait-for and --wait-until check a screen against, what
// --update writes back, and the check's result as a CI reads it: the exit status
// by kind and a JUnit report. The file is read through the caller, which knows
// how to bound and interrupt a read on its system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/expectation.h"
#include "check/json_document.h"
#include "screen/snapshot.h"

namespace quorlen1 {

// The exit statuses of a run with a check (beside 0, it holds; 2, usage).
constexpr int kExitDiffers = 1;          // a screen was captured and is not as expected
constexpr int kExitNoScreen = 3;         // no screen was captured: the line failed, refused or timed out
constexpr int kExitBadExpectation = 4;   // the file could not be read or used (before any capture)

// What a capture is checked against.
enum class CheckKind : std::uint8_t {
  None,
  Expect,     // one capture, compared with the file
  WaitFor,    // capture until a line holds the text
  WaitUntil,  // capture until the screen matches the file
};

struct CheckOptions {
  CheckKind kind = CheckKind::None;
  std::string with;        // the file (Expect, WaitUntil) or the text (WaitFor), as given
  std::string shown;       // with as messages show it, its control characters escaped
  char32_t wildcard = 0;   // the one asked for; 0: the file's own, else kDefaultWildcard
  bool update = false;     // the screen is to be written into the file
  bool tiles = false;      // the rendition compared has one line a tile row
  bool showColors = false; // the difference names each differing cell's colours
  double timeoutSeconds = 0;  // the bound a cut comparison names
};

// How a bounded read of a small file ended.
enum class SmallFileRead : std::uint8_t {
  Read,         // *bytes holds the whole file
  TooLarge,     // it holds more than the cap allows
  Failed,       // it could not be opened or read; *why says why
  Interrupted,  // an interruption came first
  TimedOut,     // the deadline passed first
};

// Reads the file at path whole, holding no more than cap bytes.
using SmallFileReader = std::function<SmallFileRead(const std::string& path, std::size_t cap,
                                                    std::string* bytes, std::string* why)>;

class ScreenCheck {
 public:
  // stop, when set, is asked while a screen is compared: true (the --timeout
  // passed, an interruption) ends the comparison, and the screen does not pass.
  explicit ScreenCheck(CheckOptions options, std::function<bool()> stop = {});
  // Reads the expectation file through read (bounded by kMaxExpectationBytes).
  // With --update a file that is not there yet is a new one. Failed with *why
  // when it cannot be used.
  SmallFileRead Load(const SmallFileReader& read, std::string* why);
  // What the reader was told of the file (a byte-order mark ignored), one a line.
  const std::vector<std::string>& notes() const { return expected_.notes; }
  bool waits() const { return check_.kind == CheckKind::WaitFor || check_.kind == CheckKind::WaitUntil; }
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
  // --update, checked: what the file is to hold, read back and compared with
  // snap as a check with these options reads it. result gets the check of the
  // file as updated: it holds (Written, Unchanged), or (Failed) what does not
  // and why, the summary its reason.
  ExpectationUpdate Update(const ScreenSnapshot& snap, CheckResult* result) const;
  const std::string& fileName() const { return options_.fileName; }
  // Whether the file as read holds exactly these bytes.
  bool Holds(const std::string& bytes) const { return exists_ && bytes == bytes_; }

 private:
  CheckOptions check_;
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

}  // namespace quorlen1
