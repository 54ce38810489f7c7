// When quorlen1-grab paints colours and shows the nearest characters: decided by
// the system's terminal (and whether it carries out colour sequences, which a
// Windows console without virtual-terminal processing does not), NO_COLOR and
// the options, with a scripted board behind an in-memory system.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/fake_port.h"
#include "tests/tools/memory_system.h"
#include "tools/grab/grab_command.h"

namespace quorlen1::grab {
namespace {

class ConsoleSystem : public testing::MemorySystem {
 public:
  bool terminal = true;
  bool takesColor = true;
  std::vector<std::uint8_t> reply;

  bool IsTerminal(Stream) override { return terminal; }
  bool TakesColor(Stream) override { return terminal && takesColor; }
  std::unique_ptr<PortSystem> CapturePorts(std::uint32_t, ReadProgress) override {
    auto ports = std::make_unique<quorlen1::testing::FakePortSystem>();
    ports->script.reply = reply;
    return ports;
  }
};

// 16x32 tiles, one row: 'A' and a bar (private use, U+F016), white on blue.
std::vector<std::uint8_t> Reply() {
  std::vector<std::uint8_t> r{86, 32, 2, 1, 0x40, 0x04, 0x16, 0x00};  // odd codes take bit 10
  for (int set = 0; set < 64; ++set) {
    const std::uint8_t bytes[4] = {0x0C, 0xFC, 0x00, 0x00};
    r.insert(r.end(), bytes, bytes + 4);
  }
  return r;
}

TEST(TextStyleChoice, ColourOnlyWhereTheTerminalTakesItNearestOnATerminal) {
  const std::string painted = "\x1b[38;2;255;255;255;48;2;0;0;255m";
  const std::string font = "A\xEF\x80\x96\n";     // U+F016, as --text always wrote it
  const std::string nearest = "A\xE2\x96\x81";    // U+2581
  struct Case {
    const char* what;
    bool terminal, takesColor;
    const char* noColor;  // null: unset
    std::vector<std::string> options;
    std::string out;
  };
  const Case cases[] = {
      {"a terminal", true, true, nullptr, {}, painted + nearest + "\x1b[0m\n"},
      {"a console without colour sequences", true, false, nullptr, {}, nearest + "\n"},
      {"which shows them as text: none even when asked", true, false, nullptr, {"--color=always"},
       nearest + "\n"},
      {"NO_COLOR set", true, true, "1", {}, nearest + "\n"},
      {"NO_COLOR empty counts as unset", true, true, "", {}, painted + nearest + "\x1b[0m\n"},
      {"a pipe or file", false, false, nullptr, {}, font},
      {"a pipe, asked for both", false, false, nullptr, {"--color=always", "--glyphs=nearest"},
       painted + nearest + "\x1b[0m\n"},
      {"always wins over NO_COLOR", false, false, "1", {"--color"}, painted + "A\xEF\x80\x96\x1b[0m\n"},
      {"a terminal, asked for neither", true, true, nullptr, {"--color=never", "--glyphs=font"}, font},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.noColor != nullptr) {
      setenv("NO_COLOR", c.noColor, 1);
    } else {
      unsetenv("NO_COLOR");
    }
    ConsoleSystem system;
    system.terminal = c.terminal;
    system.takesColor = c.takesColor;
    system.reply = Reply();
    std::vector<std::string> args{"P", "--text"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(RunGrab(args, system), 0) << system.err;
    EXPECT_EQ(system.out, c.out);
  }
  unsetenv("NO_COLOR");
}

}  // namespace
}  // namespace quorlen1::grab
