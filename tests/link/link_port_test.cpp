// The port calls over a byte link and its line settings: what a stopped line
// still allows, and which queues a purge reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "link/byte_link.h"

namespace quorlen1::link {
namespace {

// Bytes waiting in memory; records what was sent and dropped.
struct LineLog {
  // MemoryLink works on this through a reference, so the log must outlive the port. Tests declare
  // it first, then feed input and read the counts here while the port owns the link.
  std::deque<std::uint8_t> input;
  std::vector<std::uint8_t> sent;
  int inputDrops = 0, outputDrops = 0;
  bool keepsOutput = true;  // false: a line without an output queue of its own
  bool outputDropWorks = true;
};

class MemoryLink : public ByteLink {
 public:
  explicit MemoryLink(LineLog& log) : log_(log) {}
  // The deadline is ignored: an empty queue counts as timed out at once, so no test here really
  // waits.
  Result WaitForBytes(const Deadline&) override {
    return log_.input.empty() ? Result::TimedOut : Result::Ready;
  }
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken, Clock::time_point* arrival) override {
    *taken = 0;
    // Takes what is there up to n. Coming up short, even with nothing, is still success; the count
    // tells the caller.
    while (*taken < n && !log_.input.empty()) {
      out[(*taken)++] = log_.input.front();
      log_.input.pop_front();
    }
    *arrival = Now();
    return true;
  }
  bool Send(const std::uint8_t* data, std::uint32_t n, std::uint32_t* sent, const Deadline&) override {
    // Takes the whole block in one go, so a partial write does not occur in these tests.
    log_.sent.insert(log_.sent.end(), data, data + n);
    *sent = n;
    return true;
  }
  bool DropInput() override {
    // Counts the call even when the queue is empty, which lets a test tell a purge that reached
    // the input from one that did not.
    ++log_.inputDrops;
    log_.input.clear();
    return true;
  }
  bool DropOutput() override {
    // Falls back to the base class for a line without its own output queue and leaves the count at
    // 0.
    if (!log_.keepsOutput) return ByteLink::DropOutput();
    // Counted before the result is given, so a drop that fails still shows that it was tried.
    ++log_.outputDrops;
    return log_.outputDropWorks;
  }
  bool Queued(std::uint32_t* n) override {
    *n = static_cast<std::uint32_t>(log_.input.size());
    return true;
  }
  bool Close() override { return true; }

 private:
  LineLog& log_;
};

// A line that saw a framing error with abort-on-error set: halted until taken.
class ErroredSettings : public FarEndSettings {
 public:
  // Taking the errors also clears them, and Halted looks at the same value, so one call both
  // reports the error and lifts the stop. A second call gives 0.
  std::uint32_t TakeErrors() override {
    const std::uint32_t seen = pending_;
    pending_ = 0;
    return seen;
  }
  bool Halted() override { return pending_ != 0; }

 private:
  std::uint32_t pending_ = kCeFrame;
};

// Return at once with what is there.
constexpr CommTimeouts kAtOnce{0xFFFFFFFF, 0, 0, 0, 0};

TEST(LinkPort, AHaltedLineFailsReadsAndWritesUntilItsErrorsAreTaken) {
  LineLog log;
  log.input = {1, 2, 3, 4};
  LinkPort port(std::make_unique<MemoryLink>(log), std::make_unique<ErroredSettings>());
  ASSERT_TRUE(port.SetCommTimeouts(kAtOnce));
  std::uint8_t buf[4] = {};
  // Starting at 99 shows that a failed call sets the count to 0 and does not just leave it alone.
  std::uint32_t n = 99;
  EXPECT_FALSE(port.ReadFile(buf, 4, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(port.ReadFile(buf, 0, &n)) << "even a read of nothing";
  const std::uint8_t request[3] = {7, 8, 9};
  n = 99;
  EXPECT_FALSE(port.WriteFile(request, 3, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(log.sent.empty());

  // Settings and the queue stay reachable, and taking the errors lifts the stop.
  Dcb dcb;
  EXPECT_TRUE(port.GetCommState(dcb));
  std::uint32_t errors = 0, queued = 0;
  // This is the step that lifts the stop; the read and write that failed above go through after
  // it.
  ASSERT_TRUE(port.ClearCommError(&errors, &queued));
  EXPECT_EQ(errors, kCeFrame);
  EXPECT_EQ(queued, 4u) << "the failed read took nothing";
  ASSERT_TRUE(port.ReadFile(buf, 4, &n));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(buf[3], 4);
  ASSERT_TRUE(port.WriteFile(request, 3, &n));
  EXPECT_EQ(log.sent, std::vector<std::uint8_t>(request, request + 3));
}

TEST(LinkPort, PurgeReachesTheQueuesItsFlagsName) {
  constexpr std::uint32_t kTxClear = 0x0004, kAborts = 0x0003;
  // Abort flags alone succeed and drop nothing. An unknown flag refuses the whole purge: the input
  // flag beside it drops nothing either, so flags have to be checked before a queue is touched.
  const struct Case {
    const char* what;
    std::uint32_t flags;
    bool keepsOutput, outputDropWorks;
    bool ok;
    int inputDrops, outputDrops;
  } cases[] = {
      {"input", kPurgeRxClear, true, true, true, 1, 0},
      {"output", kTxClear, true, true, true, 0, 1},
      {"both", kPurgeRxClear | kTxClear | kAborts, true, true, true, 1, 1},
      {"aborts only", kAborts, true, true, true, 0, 0},
      {"an unknown flag", kPurgeRxClear | 0x0010, true, true, false, 0, 0},
      {"output the driver will not drop", kTxClear, true, false, false, 0, 1},
      {"output of a line without its own queue", kTxClear, false, true, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new log and port for each case start the counts at 0.
    LineLog log;
    log.input = {5};
    log.keepsOutput = c.keepsOutput;
    log.outputDropWorks = c.outputDropWorks;
    LinkPort port(std::make_unique<MemoryLink>(log), std::make_unique<FarEndSettings>());
    EXPECT_EQ(port.PurgeComm(c.flags), c.ok);
    EXPECT_EQ(log.inputDrops, c.inputDrops);
    EXPECT_EQ(log.outputDrops, c.outputDrops);
  }
}

// A quiet line noted on the port stays known only while nothing comes, and
// nothing is read or dropped.
TEST(LinkPort, KnowsAQuietLineOnlyUntilSomethingComesOrIsTaken) {
  LineLog log;
  LinkPort port(std::make_unique<MemoryLink>(log), std::make_unique<FarEndSettings>());
  EXPECT_FALSE(port.KnownQuietFor(50)) << "nothing noted";
  port.NoteQuiet(50);
  EXPECT_TRUE(port.KnownQuietFor(50));
  EXPECT_FALSE(port.KnownQuietFor(60000)) << "noted for 50 ms, not a minute";
  // The queue is empty here, so the link is asked to drop but no byte is lost.
  EXPECT_TRUE(port.PurgeComm(kPurgeRxClear));
  EXPECT_TRUE(port.KnownQuietFor(50)) << "a purge that dropped nothing keeps it";
  log.input = {7};
  EXPECT_FALSE(port.KnownQuietFor(50)) << "a byte is queued";
  // Emptied behind the port's back, then noted afresh, so the next check starts from a known quiet
  // line.
  log.input.clear();
  port.NoteQuiet(50);
  // With these timeouts the read of an empty queue returns at once. It succeeds without a byte,
  // and that alone is enough to lose the note.
  ASSERT_TRUE(port.SetCommTimeouts(kAtOnce));
  std::uint8_t b = 0;
  std::uint32_t n = 0;
  EXPECT_TRUE(port.ReadFile(&b, 1, &n));
  EXPECT_FALSE(port.KnownQuietFor(50)) << "a read forgets it";
  port.NoteQuiet(50);
  log.input = {1, 2};
  // The purge leaves the queue empty again, so the answer below cannot come from a waiting byte;
  // it shows the note itself is gone.
  EXPECT_TRUE(port.PurgeComm(kPurgeRxClear));
  EXPECT_FALSE(port.KnownQuietFor(50)) << "a purge that dropped bytes forgets it";
  log.input = {3};
  port.NoteQuiet(50);
  EXPECT_FALSE(port.KnownQuietFor(50)) << "never noted over a queued byte";
}

}  // namespace
}  // namespace quorlen1::link
