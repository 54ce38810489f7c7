// A single capture makes its outputs while the judge looks after the reply, and
// shows them only once the reply stands: with a scripted board behind an
// in-memory system, the look waits (on the capture's own thread) until the
// picture has begun, and every event is logged in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/fake_port.h"
#include "tests/support/time_margin.h"
#include "tests/tools/memory_system.h"
#include "tools/grab/grab_command.h"

namespace quorlen1::grab {
namespace {

// What happened, in order, from every thread.
class Events {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(what);
    changed_.notify_all();
  }
  // Waits (bounded) until what has happened; false when it did not.
  bool WaitFor(const std::string& what, long long ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Has(what); });
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  bool Has(const std::string& what) const {
    return std::find(events_.begin(), events_.end(), what) != events_.end();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The board's port; the Sleep after the third read is the look after the reply.
class LookingPorts : public quorlen1::testing::FakePortSystem {
 public:
  LookingPorts(Events& events, bool bytesAfter, bool painted)
      : events_(events), bytesAfter_(bytesAfter), painted_(painted) {}
  void Sleep(std::uint32_t ms) override {
    const auto reads = std::count_if(log.calls.begin(), log.calls.end(),
                                     [](const std::string& c) { return c.rfind("ReadFile", 0) == 0; });
    if (reads < 3) return FakePortSystem::Sleep(ms);
    events_.Add("look begins");
    // Long enough for the picture to begin on any machine, unless it waits for the look.
    if (painted_) events_.WaitFor("paint", quorlen1::testing::MarginMs(2000));
    if (bytesAfter_) line.queue.push_back(0xEE);
    FakePortSystem::Sleep(ms);
    events_.Add("look ends");
  }

 private:
  Events& events_;
  bool bytesAfter_;
  bool painted_;
};

class AheadSystem : public testing::MemorySystem {
 public:
  Events events;
  bool bytesAfter = false;
  bool painted = false;  // a picture is asked for

  bool WriteText(Stream s, const std::string& text, std::string* why) override {
    if (s == Stream::Out) events.Add("out");
    return MemorySystem::WriteText(s, text, why);
  }
  bool WriteBytes(const std::uint8_t* data, std::size_t n, std::string* why) override {
    events.Add("out");
    return MemorySystem::WriteBytes(data, n, why);
  }
  std::unique_ptr<PortSystem> CapturePorts(std::uint32_t, ReadProgress) override {
    auto ports = std::make_unique<LookingPorts>(events, bytesAfter, painted);
    ports->script.reply = quorlen1::testing::MakeReply(86, 16, 2, 1);
    return ports;
  }
  std::string FindFont() override { return "font.ttf"; }
  // A "picture" that names the screen it was painted from.
  bool WritePicture(const ScreenSnapshot& snap, const std::string&, int scale, const ByteWriter& write,
                    std::string*) override {
    events.Add("paint");
    const std::string bytes = "PNG " + std::to_string(snap.cols) + "x" + std::to_string(snap.rows) +
                              " at " + std::to_string(scale) + "\n";
    return write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
};

std::ptrdiff_t At(const std::vector<std::string>& events, const std::string& what) {
  const auto it = std::find(events.begin(), events.end(), what);
  return it == events.end() ? -1 : it - events.begin();
}

TEST(OutputsAhead, MadeWhileTheReplyIsLookedAfterShownOnlyOnceItStands) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool bytesAfter;
    std::string out;  // empty: nothing on stdout, or (cells) not compared
    int status;
  };
  const Case cases[] = {
      {"the picture on stdout", {"P", "--output", "-", "--scale", "2"}, false, "PNG 2x1 at 2\n", 0},
      {"the picture refused with its reply", {"P", "--output", "-"}, true, "", 1},
      {"cells on stdout", {"P", "--cells"}, false, "", 0},
      {"cells refused with their reply", {"P", "--cells"}, true, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AheadSystem system;
    system.bytesAfter = c.bytesAfter;
    system.painted = c.args[1] == "--output";
    const int status = RunGrab(c.args, system);
    EXPECT_EQ(status, c.status) << system.err;
    if (c.status != 0) {
      EXPECT_EQ(system.out, "");
    } else if (!c.out.empty()) {
      EXPECT_EQ(system.out, c.out);
    }
    const std::vector<std::string> events = system.events.All();
    const auto begins = At(events, "look begins"), paint = At(events, "paint"), ends = At(events, "look ends");
    ASSERT_GE(begins, 0);
    ASSERT_GE(ends, 0);
    if (system.painted) {
      // Painted ahead of the judgement: once the reply was read (the painting
      // thread may begin before the look does), and before the look ends.
      EXPECT_GE(paint, 0);
      EXPECT_LT(paint, ends);
    }
    const auto out = At(events, "out");
    if (c.status != 0) {
      EXPECT_EQ(out, -1);
    } else {
      EXPECT_GT(out, ends);
    }
  }
}

}  // namespace
}  // namespace quorlen1::grab
