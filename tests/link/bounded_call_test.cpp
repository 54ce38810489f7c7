// A call that blocks for long, bounded by the caller's deadline and interruption.
#include "link/bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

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
  // A call that takes 3 s, as a name server that does not answer may.
  const auto slow = [] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return 1;
  };
  {
    SCOPED_TRACE("the deadline comes first");
    const auto start = Clock::now();
    EXPECT_FALSE(CallBounded<int>(slow, {true, After(start, 100)}, never));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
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
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    signal.join();
  }
}

}  // namespace
}  // namespace quorlen1::link
