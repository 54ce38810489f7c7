// link::ConnectTcp over a scripted system: which address it ends on, why it
// fails, that the deadline's end or an interruption stops the round of
// addresses, and that every socket but the one handed back is closed.
#include "link/tcp_connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorlen1::link {
namespace {

// What one address does, step by step.
struct Step {
  // A default Step is an address that connects: nothing fails, the wait ends Ready and no error is
  // pending.
  int openError = 0;       // Open fails with it
  int startError = 0;      // StartConnect fails with it
  SocketWait wait = SocketWait::Ready;
  int waitError = 0;       // LastError after a failed wait
  int pending = 0;         // the connect's result
};

// Error numbers of the scripted system.
constexpr int kRefused = 1, kTimedOut = 2, kUnreachable = 3, kInterrupted = 4;

// Resolve is static and has no Scripted object to read, so the steps reach it through this map.
// The test's write and Resolve's read both take the lock, so a lookup on another thread cannot
// race with the next case's script.
std::mutex gScriptsLock;
std::map<std::string, std::vector<Step>> gScripts;  // by host name

// Plays the system that ConnectTcp is given: it answers each call from the script and records what
// was tried, opened and closed for the tests to compare.
struct Scripted {
  using Socket = int;
  struct Address {
    // Position in the script, and also the socket number Open hands out, so step(s) finds the
    // right Step from a socket alone.
    int index;
    Step step;
  };
  struct Lookup {
    int rc = 0;
    std::vector<Address> addresses;
  };

  static Lookup Resolve(const std::string& host, const std::string&) {
    Lookup l;
    if (host == "unknown") {
      l.rc = 7;
      return l;
    }
    if (host == "slow") {  // a name server that takes its time
      // The lookup then succeeds with no addresses; it is neither a failure nor a connection.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return l;
    }
    const std::lock_guard<std::mutex> hold(gScriptsLock);
    // A host without a script gets an empty entry here, and so no addresses. The reference points
    // into the map, so the lock has to last until the steps are copied.
    const std::vector<Step>& steps = gScripts[host];
    for (std::size_t i = 0; i < steps.size(); ++i) l.addresses.push_back({static_cast<int>(i), steps[i]});
    return l;
  }
  static bool LookupFailed(const Lookup& l, ConnectError* why, std::string* words) {
    if (l.rc == 0) return false;
    *why = ConnectError::UnknownHost;
    *words = "no such host " + std::to_string(l.rc);
    return true;
  }
  // Next walks the lookup First was given.
  const Address* First(const Lookup& l) {
    // Only the pointer is kept: the caller's Lookup must outlive every Next call.
    lookupSeen = &l;
    return l.addresses.empty() ? nullptr : &l.addresses[0];
  }
  const Address* Next(const Address& a) {
    const auto& all = lookupSeen->addresses;
    // With two addresses, index 0 leads to entry 1; index 1 gives 2 < 2, false, and the round ends
    // with nullptr.
    return static_cast<std::size_t>(a.index + 1) < all.size() ? &all[static_cast<std::size_t>(a.index) + 1] : nullptr;
  }
  bool Open(const Address& a, int* s, int* error) {
    // Recorded before the failure check, so an address whose socket cannot be made still counts as
    // tried.
    tried.push_back(a.index);
    if (a.step.openError != 0) {
      *error = a.step.openError;
      return false;
    }
    *s = a.index;
    open.insert(a.index);
    return true;
  }
  bool StartConnect(int s, const Address&, int* error) {
    *error = step(s).startError;
    return *error == 0;
  }
  SocketWait WaitWritable(int s, const Deadline& until) {
    EXPECT_TRUE(until.bounded);
    // LastError takes no socket, so the error of the latest wait is kept here for it.
    lastWaitError = step(s).waitError;
    return step(s).wait;
  }
  int LastError() { return lastWaitError; }
  int PendingError(int s) { return step(s).pending; }
  void NoDelay(int s) { noDelay.insert(s); }
  void Close(int s) {
    // Must come before the erase: a second Close of the same socket finds a count of 0 and fails
    // the test.
    EXPECT_EQ(open.count(s), 1u) << "closed twice or never opened: " << s;
    open.erase(s);
  }
  bool Interrupted() { return interrupted; }
  static ConnectError Reason(int error, std::string* words) {
    switch (error) {
      case kRefused: return ConnectError::Refused;
      case kTimedOut: return ConnectError::TimedOut;
      case kUnreachable: return ConnectError::Unreachable;
      case kInterrupted: return ConnectError::Interrupted;
      // Only unlisted errors write words, 99 giving "code 99"; the named reasons leave the string
      // as it was.
      default: *words = "code " + std::to_string(error); return ConnectError::Other;
    }
  }

  const Step& step(int s) const { return script[static_cast<std::size_t>(s)]; }

  // Indexed by socket without a bounds check, so it must hold the same steps as the gScripts entry
  // for the host.
  std::vector<Step> script;
  const Lookup* lookupSeen = nullptr;
  std::vector<int> tried;
  std::set<int> open;
  std::set<int> noDelay;
  int lastWaitError = 0;
  bool interrupted = false;
};

NetworkName Name(const std::string& host) {
  NetworkName n;
  n.host = host;
  n.port = "2000";
  return n;
}

struct Case {
  const char* what;
  std::vector<Step> steps;
  int connected;  // the address index handed back, or -1
  // This and words are compared only when no connection is expected.
  ConnectError why;
  std::string words;
  std::vector<int> tried;
};

TEST(TcpConnect, EndsOnTheFirstAddressThatTakesTheConnection) {
  // The connect starts and its wait ends Ready; the refusal shows up only as the pending error.
  const Step refused{0, 0, SocketWait::Ready, 0, kRefused};
  const Step ok{};
  const std::vector<Case> cases = {
      {"one address", {ok}, 0, ConnectError::Other, "", {0}},
      {"refused, then taken", {refused, ok}, 1, ConnectError::Other, "", {0, 1}},
      {"a socket that cannot be made, then taken", {{99}, ok}, 1, ConnectError::Other, "", {0, 1}},
      {"every address refused", {refused, refused}, -1, ConnectError::Refused, "", {0, 1}},
      {"the last address's reason counts", {{0, 0, SocketWait::Ready, 0, kUnreachable}, refused}, -1,
       ConnectError::Refused, "", {0, 1}},
      {"the deadline passes: no more addresses", {{0, 0, SocketWait::TimedOut}, ok}, -1,
       ConnectError::TimedOut, "", {0}},
      {"interrupted: no more addresses", {{0, 0, SocketWait::Interrupted}, ok}, -1,
       ConnectError::Interrupted, "", {0}},
      {"the system's own time-out stops the round too", {{0, 0, SocketWait::Ready, 0, kTimedOut}, ok}, -1,
       ConnectError::TimedOut, "", {0}},
      {"a connect that cannot start, in the system's words", {{0, 99}}, -1, ConnectError::Other, "code 99", {0}},
      {"a wait that fails, in the wait's error", {{0, 0, SocketWait::Failed, 42}}, -1, ConnectError::Other,
       "code 42", {0}},
      {"words of an earlier address are not kept", {{0, 99}, refused}, -1, ConnectError::Refused, "", {0, 1}},
      {"a name with no address", {}, -1, ConnectError::Refused, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The block releases the lock before ConnectTcp runs, since Resolve needs it.
      const std::lock_guard<std::mutex> hold(gScriptsLock);
      gScripts["board"] = c.steps;
    }
    // A new system for each case, so sockets and tried addresses do not carry over.
    Scripted system;
    system.script = c.steps;
    ConnectError why = ConnectError::Other;
    std::string words;
    const std::optional<int> s = ConnectTcp(system, Name("board"), &why, &words);
    EXPECT_EQ(system.tried, c.tried);
    if (c.connected >= 0) {
      // Stops the whole test, later cases included, because the next line dereferences s.
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(*s, c.connected);
      EXPECT_EQ(system.open, std::set<int>{c.connected});  // the others closed
      EXPECT_EQ(system.noDelay, std::set<int>{c.connected});
    } else {
      EXPECT_FALSE(s.has_value());
      EXPECT_EQ(why, c.why);
      EXPECT_EQ(words, c.words);
      EXPECT_TRUE(system.open.empty());
      EXPECT_TRUE(system.noDelay.empty());
    }
  }
}

TEST(TcpConnect, ALookupThatFailsTriesNothing) {
  Scripted system;
  ConnectError why = ConnectError::Other;
  std::string words;
  EXPECT_FALSE(ConnectTcp(system, Name("unknown"), &why, &words).has_value());
  EXPECT_EQ(why, ConnectError::UnknownHost);
  EXPECT_EQ(words, "no such host 7");
  EXPECT_TRUE(system.tried.empty());
}

TEST(TcpConnect, AnInterruptionEndsTheWaitForTheLookup) {
  Scripted system;
  // Set before the call, so the interruption is already there while the 100 ms lookup runs. A
  // lookup with no addresses ends as Refused in the table above, so Interrupted cannot be mistaken
  // for its result.
  system.interrupted = true;
  ConnectError why = ConnectError::Other;
  std::string words;
  EXPECT_FALSE(ConnectTcp(system, Name("slow"), &why, &words).has_value());
  EXPECT_EQ(why, ConnectError::Interrupted);
  EXPECT_EQ(words, "no answer within 5 s");
  EXPECT_TRUE(system.tried.empty());
}

}  // namespace
}  // namespace quorlen1::link
