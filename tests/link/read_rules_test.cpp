// The read rules against a scripted line on a virtual clock: which bytes a read
// returns and when it ends, for each kind of time-out.
#include "link/read_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlen1::link {
namespace {

// All bits set has two uses here: in the time-outs it selects the reads that return at once or
// with the first bytes, and in a progress report it means that no limit applies.
constexpr std::uint32_t kMax = 0xFFFFFFFFu;

// The bytes of one entry all arrive at the same moment. Entries must be listed in order of time,
// because the count of arrived bytes stops at the first one still to come.
struct Arrival {
  long long atMs;
  std::vector<std::uint8_t> bytes;
};

// Bytes that arrive at set times on a clock that moves only when the read waits.
class ScriptedLine : public ByteWait {
 public:
  explicit ScriptedLine(std::vector<Arrival> script, long long startMs = 0)
      : script_(std::move(script)), now_(Clock::time_point{} + std::chrono::milliseconds(startMs)) {}

  Clock::time_point Now() override { return now_; }
  // This is the one place where the clock moves: to the next arrival or to the deadline, whichever
  // is first. Tests can therefore compare end times exactly.
  Result WaitForBytes(const Deadline& until) override {
    ++waits;
    // Checked before the queue, so a failing wait hides even bytes that have already arrived.
    if (failWaits) return Result::Failed;
    if (Arrived() > next_) return Result::Ready;
    if (next_ >= Total()) {
      if (!until.bounded) {
        hung = true;  // would wait for ever
        return Result::Failed;
      }
      now_ = std::max(now_, until.at);
      return Result::TimedOut;
    }
    const Clock::time_point coming = ArrivalOf(next_);
    // A byte due exactly at the deadline still counts as ready, since only an earlier deadline
    // times out.
    if (until.bounded && until.at < coming) {
      now_ = std::max(now_, until.at);
      return Result::TimedOut;
    }
    now_ = std::max(now_, coming);
    return Result::Ready;
  }
  // Takes only what has arrived by now and never waits. The arrival time is that of the last byte
  // taken, which may lie well before the present, and it is left untouched when nothing is taken.
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
            Clock::time_point* arrival) override {
    *taken = 0;
    while (*taken < n && next_ < Arrived() && (failAfter == 0 || next_ < failAfter)) {
      *arrival = ArrivalOf(next_);
      out[(*taken)++] = ByteAt(next_++);
    }
    // The failure is reported together with the bytes taken in the same call, so a reader must add
    // the count before it looks at the result.
    return failAfter == 0 || next_ < failAfter;
  }
  long long ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count();
  }

  int waits = 0;
  bool hung = false;
  bool failWaits = false;
  std::size_t failAfter = 0;  // Take fails once this many bytes are taken

 private:
  std::size_t Total() const {
    std::size_t t = 0;
    for (const Arrival& a : script_) t += a.bytes.size();
    return t;
  }
  // Turns an index over the whole script into the time of its entry by subtracting the lengths of
  // earlier entries. With two bytes at 0 and two at 40, index 2 becomes 0 in the second entry and
  // gives 40 ms. Past the end it gives a time that never comes.
  Clock::time_point ArrivalOf(std::size_t i) const {
    for (const Arrival& a : script_) {
      if (i < a.bytes.size()) return Clock::time_point{} + std::chrono::milliseconds(a.atMs);
      i -= a.bytes.size();
    }
    return Clock::time_point::max();
  }
  std::uint8_t ByteAt(std::size_t i) const {
    for (const Arrival& a : script_) {
      if (i < a.bytes.size()) return a.bytes[i];
      i -= a.bytes.size();
    }
    return 0;
  }
  std::size_t Arrived() const {
    std::size_t i = 0;
    while (i < Total() && ArrivalOf(i) <= now_) ++i;
    return i;
  }

  std::vector<Arrival> script_;
  Clock::time_point now_;
  std::size_t next_ = 0;
};

// One read and how it must end. The end time is on the virtual clock, which starts at startMs and
// not at zero.
struct ReadCase {
  const char* name;
  CommTimeouts timeouts;
  std::uint32_t n;
  std::vector<Arrival> script;
  long long startMs;  // the read begins here; the script's earlier bytes wait queued
  std::uint32_t wantGot;
  long long wantEndMs;
};

TEST(ReadRules, EndsWhereTheTimeoutsSay) {
  const CommTimeouts capture{50, 10, 50, 10, 50};
  const CommTimeouts longTotal{50, 10, 10000, 0, 0};
  // Time-outs are listed as interval, then multiplier and constant for reading, then the same for
  // writing. In the slow trickle the total is 0 * 10 + 100 = 100 ms: gaps of 40 never reach the
  // interval of 50, so the read ends at 100 with three bytes and the one due at 120 is left.
  const std::vector<ReadCase> cases = {
      {"all bytes at once", capture, 4, {{0, {1, 2, 3, 4}}}, 0, 4, 0},
      {"nothing: the total (10 * 4 + 50)", capture, 4, {}, 0, 0, 90},
      {"a pause under the interval is bridged", capture, 4, {{0, {1, 2}}, {40, {3, 4}}}, 0, 4, 40},
      {"a pause past the interval ends the read", longTotal, 100, {{0, {1, 2, 3}}, {300, {4}}}, 0, 3,
       50},
      {"the interval waits for the first byte", longTotal, 2, {{400, {1}}, {420, {2}}}, 0, 2, 420},
      {"the total ends a slow trickle", CommTimeouts{50, 0, 100, 0, 0}, 10,
       {{0, {1}}, {40, {2}}, {80, {3}}, {120, {4}}}, 0, 3, 100},
      {"the interval counts from the call, not from bytes queued before it", longTotal, 3,
       {{0, {1, 2}}, {1030, {3}}}, 1000, 3, 1030},
      {"return at once with what is queued", CommTimeouts{kMax, 0, 0, 0, 0}, 8,
       {{0, {1, 2}}, {10, {3}}}, 5, 2, 5},
      {"return at once with nothing queued", CommTimeouts{kMax, 0, 0, 0, 0}, 8, {{10, {3}}}, 5, 0, 5},
      {"the first bytes end the read", CommTimeouts{kMax, kMax, 500, 0, 0}, 8,
       {{30, {1, 2}}, {40, {3}}}, 0, 2, 30},
      {"the first bytes: queued ones return at once", CommTimeouts{kMax, kMax, 500, 0, 0}, 8,
       {{0, {1}}, {40, {3}}}, 10, 1, 10},
      {"the first bytes: none within the constant", CommTimeouts{kMax, kMax, 500, 0, 0}, 8,
       {{900, {1}}}, 0, 0, 500},
      {"no time-outs: waits for every byte", CommTimeouts{0, 0, 0, 0, 0}, 3,
       {{0, {1}}, {1000, {2}}, {60000, {3}}}, 0, 3, 60000},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLine line(c.script, c.startMs);
    // Four spare bytes with a known fill, so that buf[got] exists even when the read is filled
    // completely and shows any write past the count.
    std::vector<std::uint8_t> buf(c.n + 4, 0xEE);
    // A value no case expects, so a read that forgets to set its count is caught.
    std::uint32_t got = 99;
    EXPECT_TRUE(ReadUnderTimeouts(line, c.timeouts, buf.data(), c.n, &got));
    EXPECT_EQ(got, c.wantGot);
    EXPECT_EQ(line.ElapsedMs(), c.wantEndMs);
    EXPECT_FALSE(line.hung);
    // Bytes in order from the first, none beyond the count.
    std::vector<std::uint8_t> all;
    for (const Arrival& a : c.script) all.insert(all.end(), a.bytes.begin(), a.bytes.end());
    for (std::uint32_t i = 0; i < got; ++i) EXPECT_EQ(buf[i], all[i]) << "byte " << i;
    EXPECT_EQ(buf[got], 0xEE);
  }
}

TEST(ReadRules, ZeroLengthReadNeitherWaitsNorTakes) {
  ScriptedLine line(std::vector<Arrival>{{0, {1}}});
  std::uint8_t b = 0x5A;
  std::uint32_t got = 99;
  // All time-outs at zero would mean waiting without limit, so the zero length alone must end this
  // read, before it touches the line.
  EXPECT_TRUE(ReadUnderTimeouts(line, CommTimeouts{0, 0, 0, 0, 0}, &b, 0, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(line.waits, 0);
}

TEST(ReadRules, AFailedLineFailsTheReadAndKeepsTheBytesCounted) {
  {
    SCOPED_TRACE("the line fails while bytes are taken");
    ScriptedLine line({{0, {1, 2}}, {10, {3, 4}}});
    // The first take gives bytes 1 and 2 and succeeds. The next, at 10 ms, gives byte 3 and fails
    // in the same call, so the count must be 3 and not 2.
    line.failAfter = 3;
    std::uint8_t buf[8] = {};
    std::uint32_t got = 0;
    EXPECT_FALSE(ReadUnderTimeouts(line, CommTimeouts{50, 10, 50, 0, 0}, buf, 8, &got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buf[2], 3);
  }
  {
    SCOPED_TRACE("the wait is interrupted");
    ScriptedLine line(std::vector<Arrival>{{0, {1}}});
    line.failWaits = true;
    std::uint8_t buf[8] = {};
    std::uint32_t got = 99;
    EXPECT_FALSE(ReadUnderTimeouts(line, CommTimeouts{50, 10, 50, 0, 0}, buf, 8, &got));
    // A byte is queued from the start, yet none is counted: the failed wait ends the read before
    // anything is taken.
    EXPECT_EQ(got, 0u);
  }
}

TEST(ReadRules, ProgressIsReportedWhileWaitingAndOnEveryArrival) {
  struct Report {
    std::uint32_t got, asked, msLeft;
    long long atMs;
  };
  ScriptedLine line(std::vector<Arrival>{{600, {1, 2}}});
  std::vector<Report> reports;
  const ReadProgress progress = [&](std::uint32_t got, std::uint32_t asked, std::uint32_t left) {
    // Each report is stamped with the virtual time at which it was made, so the spacing of reports
    // can be checked exactly.
    reports.push_back({got, asked, left, line.ElapsedMs()});
  };
  std::uint8_t buf[4] = {};
  std::uint32_t got = 0;
  // A 1000 ms total, an interval of 300: the bytes at 600 leave 300 ms.
  EXPECT_TRUE(ReadUnderTimeouts(line, CommTimeouts{300, 0, 1000, 0, 0}, buf, 4, &got, progress));
  EXPECT_EQ(got, 2u);
  // The interval runs out at 600 + 300 = 900, ahead of the total of 1000, so the interval ends the
  // read.
  EXPECT_EQ(line.ElapsedMs(), 900);
  ASSERT_GE(reports.size(), 4u);
  // While waiting: 250 ms apart, counting down the total.
  EXPECT_EQ(reports[0].atMs, 250);
  EXPECT_EQ(reports[0].got, 0u);
  EXPECT_EQ(reports[0].asked, 4u);
  EXPECT_EQ(reports[0].msLeft, 750u);
  EXPECT_EQ(reports[1].atMs, 500);
  // On arrival: the bytes so far, and the nearer of total and interval.
  EXPECT_EQ(reports[2].atMs, 600);
  EXPECT_EQ(reports[2].got, 2u);
  EXPECT_EQ(reports[2].msLeft, 300u);
  // The rule holds up to the last report: whoever watches the read never goes longer than 250 ms
  // without news, whether bytes come or not.
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_LE(reports[i].atMs - reports[i - 1].atMs, 250) << "report " << i;
  }
  {
    SCOPED_TRACE("no limit at all");
    ScriptedLine idle(std::vector<Arrival>{{300, {9}}});
    std::vector<std::uint32_t> left;
    std::uint32_t n = 0;
    // The byte comes at 300 ms, late enough for a report to fall due while the read is still
    // waiting without a limit.
    EXPECT_TRUE(ReadUnderTimeouts(idle, CommTimeouts{0, 0, 0, 0, 0}, buf, 1, &n,
                                  [&](std::uint32_t, std::uint32_t, std::uint32_t l) {
                                    left.push_back(l);
                                  }));
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left[0], kMax);
  }
}

}  // namespace
}  // namespace quorlen1::link
