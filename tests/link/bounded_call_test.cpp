// A call that blocks for long, bounded by the caller's deadline and interruption.
#include "link/bounded_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "tests/support/time_margin.h"

namespace quorlen1::link {
namespace {

TEST(CallBounded, GivesTheResultOrStopsWaitingAtTheDeadlineOrInterruption) {
  const auto never = [] { return false; };
  {
    SCOPED_TRACE("the call ends first");
    const std::optional<std::string> r = CallBounded<std::string>(
        [] { return std::string("answer"); }, {true, After(Clock::now(), 5000)}, never);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "answer");
  }
  // A call that takes 30 s, as a name server that does not answer may; it is
  // left to end on its own.
  const auto slow = [] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 1;
  };
  // Well before the slow call ends, however busy the machine.
  const auto bound = [](long long ownMs) {
    return std::chrono::milliseconds(std::min<long long>(quorlen1::testing::BoundMs(ownMs, 1900), 20000));
  };
  {
    SCOPED_TRACE("the deadline comes first");
    const auto start = Clock::now();
    EXPECT_FALSE(CallBounded<int>(slow, {true, After(start, 100)}, never));
    EXPECT_LT(Clock::now() - start, bound(100));
  }
  {
    SCOPED_TRACE("an interruption comes first");
    const auto start = Clock::now();
    std::atomic<bool> interrupted{false};
    std::thread signal([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      interrupted = true;
    });
    EXPECT_FALSE(CallBounded<int>(slow, {}, [&] { return interrupted.load(); }));
    EXPECT_LT(Clock::now() - start, bound(100));
    signal.join();
  }
}

}  // namespace
}  // namespace quorlen1::link
