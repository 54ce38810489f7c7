// The reasons quorlen1-grab gives for an Error, for every step that can fail,
// and the UTF-8 it writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "screen/screen_kinds.h"
#include "tests/support/fake_port.h"
#include "capture/judge.h"
#include "check/cells_table.h"
#include "view/text_rendition.h"

namespace quorlen1::grab {
namespace {

// Each case runs a whole capture against a scripted port and feeds the outcome to FailureReason,
// so the stop itself and the wording are checked together. A case fails in one of two ways: failAt
// makes a step fail, or failAt is Accepted and a shortened reply runs out partway.
TEST(FailureReason, EveryFailingStepHasItsOwnReason) {
  struct Case {
    CaptureStep failAt;
    // The 268 bytes are 4 of header, 2 x 2 words of 2 bytes (8), and 256 of colour. The counts in
    // the reasons restart with each block: 9 bytes sent is 9 - 4 = 5 of the 8 word bytes, and 12 +
    // 200 is 200 of the 256 colour bytes.
    std::size_t replyBytes;  // of a 2 x 2 reply (268 bytes)
    std::string reason;
  };
  const Case cases[] = {
      {CaptureStep::Open, 268, "cannot open Com3: no such port"},
      {CaptureStep::SetupComm, 268, "Com3: not a serial port"},
      {CaptureStep::GetCommState, 268, "Com3: not a serial port"},
      {CaptureStep::SetCommState, 268, "Com3: the line cannot be set to 115200 8N1"},
      {CaptureStep::SetCommTimeouts, 268, "Com3: the time-outs cannot be set"},
      {CaptureStep::QuietLine, 268,
       "the line never went quiet: another program or a board still sending"},
      {CaptureStep::Accepted, 0, "no reply within the header time-out"},
      {CaptureStep::Accepted, 2, "header short: got 2 of 4 bytes"},
      {CaptureStep::Accepted, 9, "word block short: got 5 of 8 bytes"},
      {CaptureStep::Accepted, 12 + 200, "colour block short: got 200 of 256 bytes"},
      {CaptureStep::HeaderRead, 268,
       "read failed in the header (line error, or the device went away) after 4 of 4 bytes"},
      {CaptureStep::WordRead, 10,
       "read failed in the word block (line error, or the device went away) after 6 of 8 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::FakePortSystem ports;
    ports.script.reply = testing::MakeReply(86, 16, 2, 2);
    // The reply is built whole and then cut, so its header still announces 2 x 2 and the capture
    // goes on expecting the full 268 bytes.
    ports.script.reply.resize(c.replyBytes);
    ports.script.failAt = c.failAt;
    CommLink link;
    ScreenSnapshot snap;
    std::vector<std::string> calls;
    testing::RecordingHost host(calls);
    const CaptureOutcome o = RunCapture(ports, link, "Com3", snap, host);
    // A capture that is accepted after all ends the whole test here, since there would be no
    // failure to put into words; a wrong wording below lets the remaining cases run.
    ASSERT_FALSE(o.accepted());
    EXPECT_EQ(FailureReason(o, "Com3"), c.reason);
  }
}

// No port is opened: the outcome is filled in by hand, as if the capture had stopped at Open,
// which lets failures of a real system be put into words on any machine.
TEST(FailureReason, OpenFailuresNameWhatToDo) {
  struct Case {
    OpenFailure failure;
    // What the detail does depends on the failure: for Busy and Other it takes the place of the
    // general words ("held by another program", "the system refused it"), for NotFound it is added
    // in brackets. Empty leaves the general wording.
    const char* detail;
    // Handed to FailureReason as an argument of its own, not carried in the outcome; an empty hint
    // must leave no empty brackets behind.
    const char* hint;
    const char* reason;
  };
  const Case cases[] = {
      {OpenFailure::AccessDenied, "", "hint: add yourself to the `dialout` group",
       "cannot open /dev/ttyUSB0: permission denied (hint: add yourself to the `dialout` group)"},
      {OpenFailure::AccessDenied, "", "", "cannot open /dev/ttyUSB0: permission denied"},
      {OpenFailure::Busy, "", "", "cannot open /dev/ttyUSB0: busy, held by another program"},
      {OpenFailure::Busy, "held by PID 4242 (lock file /run/lock/LCK..ttyUSB0)", "",
       "cannot open /dev/ttyUSB0: busy, held by PID 4242 (lock file /run/lock/LCK..ttyUSB0)"},
      {OpenFailure::NotFound, "", "", "cannot open /dev/ttyUSB0: no such port"},
      {OpenFailure::NotFound, "a symbolic link to nothing", "",
       "cannot open /dev/ttyUSB0: no such port (a symbolic link to nothing)"},
      {OpenFailure::Directory, "", "", "/dev/ttyUSB0: a directory, not a serial port"},
      {OpenFailure::OwnTerminal, "", "", "/dev/ttyUSB0: your own terminal, not a serial port"},
      {OpenFailure::Other, "", "", "cannot open /dev/ttyUSB0: the system refused it"},
      {OpenFailure::Other, "The device is not ready", "",
       "cannot open /dev/ttyUSB0: The device is not ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    CaptureOutcome o;
    o.step = CaptureStep::Open;
    o.openFailure = c.failure;
    o.openDetail = c.detail;
    EXPECT_EQ(FailureReason(o, "/dev/ttyUSB0", c.hint), c.reason);
  }
}

// Text of a 2-column screen: each row given as two character codes, upper (U) or
// lower (L) half.
// The look past the colour block: only after a whole one, only when asked, and
// always before the port is let go, through the port system's own Sleep.
TEST(LoggingPortSystem, LooksForBytesAfterAWholeReplyBeforeClosing) {
  // A 2 x 1 reply is 4 + 4 + 256 = 264 bytes, so withTwo below holds 266 and cut 263.
  const std::vector<std::uint8_t> reply = testing::MakeReply(86, 16, 2, 1);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> sent;
    bool check;
    AfterReply seen;
    std::uint32_t after;
    // The number after ReadFile is the size asked for, not the size received: the reply one byte
    // short still logs ReadFile:256. The later ReadFile:2 asks for just the two bytes found
    // waiting.
    std::vector<std::string> lastCalls;  // from the colour read on
  };
  std::vector<std::uint8_t> withTwo = reply;
  withTwo.insert(withTwo.end(), {0xAB, 0xCD});
  const std::vector<std::uint8_t> cut(reply.begin(), reply.end() - 1);
  const Case cases[] = {
      {"nothing after", reply, true, AfterReply::Quiet, 0,
       {"ReadFile:256", "Sleep:50", "ClearCommError", "CloseHandle"}},
      {"two bytes after", withTwo, true, AfterReply::Bytes, 2,
       {"ReadFile:256", "Sleep:50", "ClearCommError", "ReadFile:2", "CloseHandle"}},
      {"a colour block one short", cut, true, AfterReply::NotChecked, 0,
       {"ReadFile:256", "CloseHandle"}},
      {"not asked", withTwo, false, AfterReply::NotChecked, 0, {"ReadFile:256", "CloseHandle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakePortSystem fake;
    fake.script.reply = c.sent;
    ReadLog log;
    LoggingPortSystem ports(fake, log, c.check);
    CommLink link;
    ScreenSnapshot snap;
    // The host writes into the fake port's own call list, which puts its status and repaint
    // entries among the port calls; they are filtered out below before the order is compared.
    testing::RecordingHost host(fake.log.calls);
    RunCapture(ports, link, "P", snap, host);
    EXPECT_EQ(log.afterReply(), c.seen);
    EXPECT_EQ(log.bytesAfterReply(), c.after);
    std::vector<std::string> calls = fake.log.calls;
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const std::string& s) { return s.rfind("Status:", 0) == 0 || s == "Repaint"; }),
                calls.end());
    // Guards the iterator arithmetic that follows: with fewer calls than expected, end() minus the
    // count would point before the beginning.
    ASSERT_GE(calls.size(), c.lastCalls.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<std::ptrdiff_t>(c.lastCalls.size()), calls.end()),
              c.lastCalls);
    // The raw bytes: all that was read, what followed included once seen.
    EXPECT_EQ(log.received(), c.seen == AfterReply::Bytes ? c.sent
                              : c.sent == cut               ? cut
                                                            : reply);
  }
}

// A reply stands only as a board sends it: its display type, its tile mode, tiles
// that fit the display's picture, and nothing after it. The first rule broken is
// the one named.
TEST(RejectionReason, OnlyAReplyABoardSendsWithNothingAfterStands) {
  struct Case {
    int type, mode, cols, rows;
    AfterReply seen;
    std::uint32_t after;
    std::string reason;
  };
  const std::string other =
      "; the screen was probably misframed, or the board is of another kind (--accept-any takes "
      "its reply)";
  const std::string types = ": a board sends 86 (VGA) or 88 (XGA)" + other;
  // Built from kTileKinds, so the expected text follows the table when a kind is added. The first
  // entry is introduced by ": a board sends ", each later one by " or ".
  std::string modes;
  for (const TileKind& k : kTileKinds) {
    modes += (modes.empty() ? ": a board sends " : " or ") + std::to_string(k.code) + " (" + k.name + " tiles)";
  }
  modes += other;
  // Starts in the middle of a bracket: the cases supply "bytes after the reply (" and the count,
  // and this text closes it.
  const std::string misframed =
      " within 50 ms of the colour block): the screen was probably misframed - another program "
      "or a restarting board on the line";
  // The limits are picture size over tile size: 640 / 16 = 40 columns and 480 / 16 = 30 rows for
  // VGA, 1024 / 16 = 64 and 768 / 16 = 48 for XGA. Tiles 32 high halve the rows to 15 and 24. An
  // empty reason means the reply stands.
  const Case cases[] = {
      // Every whole screen of each kind, and smaller ones, stand.
      {86, 16, 40, 30, AfterReply::Quiet, 0, ""},
      {86, 32, 40, 15, AfterReply::Quiet, 0, ""},
      {88, 16, 64, 48, AfterReply::Quiet, 0, ""},
      {88, 32, 64, 24, AfterReply::Quiet, 0, ""},
      {88, 16, 1, 1, AfterReply::NotChecked, 0, ""},
      {86, 16, 39, 30, AfterReply::Quiet, 0, ""},
      // The display type.
      {87, 16, 40, 30, AfterReply::Quiet, 0, "unknown display type 87 (0x57)" + types},
      {255, 16, 4, 4, AfterReply::NotChecked, 0, "unknown display type 255 (0xFF)" + types},
      // The tile mode.
      {86, 0, 40, 30, AfterReply::Quiet, 0, "unknown tile mode 0 (0x00)" + modes},
      {88, 86, 16, 40, AfterReply::Quiet, 0, "unknown tile mode 86 (0x56)" + modes},
      // The geometry: one tile too many either way, or none.
      {86, 16, 41, 30, AfterReply::Quiet, 0,
       "41 x 30 tiles do not fit VGA's 640x480 picture in 16x16 tiles (at most 40 x 30)" + other},
      {86, 32, 40, 16, AfterReply::Quiet, 0,
       "40 x 16 tiles do not fit VGA's 640x480 picture in 16x32 tiles (at most 40 x 15)" + other},
      {88, 16, 65, 48, AfterReply::Quiet, 0,
       "65 x 48 tiles do not fit XGA's 1024x768 picture in 16x16 tiles (at most 64 x 48)" + other},
      {88, 32, 64, 25, AfterReply::Quiet, 0,
       "64 x 25 tiles do not fit XGA's 1024x768 picture in 16x32 tiles (at most 64 x 24)" + other},
      {86, 16, 58, 53, AfterReply::Quiet, 0,
       "58 x 53 tiles do not fit VGA's 640x480 picture in 16x16 tiles (at most 40 x 30)" + other},
      {86, 32, 0, 15, AfterReply::Quiet, 0,
       "0 x 15 tiles: no screen (a board sends at least one column and one row)" + other},
      // Bytes after the reply come first, with the header's fault beside them.
      {86, 16, 40, 30, AfterReply::Bytes, 9, "bytes after the reply (9" + misframed},
      {0, 16, 40, 30, AfterReply::Bytes, 1,
       "bytes after the reply (1" + misframed +
           "; its header is none a board sends (unknown display type 0 (0x00))"},
      {86, 16, 40, 30, AfterReply::Unknown, 0,
       "the line could not be checked after the reply (the device went away?), so the screen may "
       "be misframed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.mode) + " " +
                 std::to_string(c.cols) + "x" + std::to_string(c.rows) + ": " + c.reason);
    // Only the four header values are set; words and colours stay empty, so the verdict has to
    // come from the header and the log alone.
    ScreenSnapshot snap;
    snap.displayType = c.type;
    snap.tileMode = c.mode;
    snap.cols = c.cols;
    snap.rows = c.rows;
    ReadLog log;
    // Puts the result of the look straight into the log, with no port or waiting involved.
    log.NoteAfterReply(c.seen, c.after);
    EXPECT_EQ(RejectionReason(snap, log), c.reason);
    // A board of another kind: any header, but still nothing after the reply.
    const std::string any = RejectionReason(snap, log, true);
    // With any board accepted, header faults no longer count: type 87 or 41 columns now gives an
    // empty reason, as long as nothing was seen after the reply.
    if (c.seen == AfterReply::Quiet || c.seen == AfterReply::NotChecked) {
      EXPECT_EQ(any, "");
    } else {
      // Drops the header clause from the expected reason: the type 0 case ends just before "; its
      // header". Where the clause is absent, find returns npos and substr keeps the whole text.
      EXPECT_EQ(any, c.reason.substr(0, c.reason.find("; its header")));
    }
  }
}

// A row is left out only if all of it is lower halves, the row above is all upper halves of the
// same codes, and the tile mode folds. The cases break one condition at a time; in the three-row
// case the third row stays because the row above it is itself lower halves.
TEST(RenditionText, FoldingLeavesOutOnlyTheLowerHalfRowOfTheCharactersAbove) {
  struct Cell {
    char code;
    bool lower;
  };
  struct Case {
    const char* what;
    int tileMode;
    std::vector<std::vector<Cell>> rows;
    std::string text;
  };
  const Case cases[] = {
      {"each line drawn twice", 16, {{{'A', 0}, {'B', 0}}, {{'A', 1}, {'B', 1}}, {{'C', 0}, {'D', 0}}, {{'C', 1}, {'D', 1}}}, "AB\nCD\n"},
      {"a lower half of another code", 16, {{{'A', 0}, {'B', 0}}, {{'A', 1}, {'E', 1}}}, "AB\nAE\n"},
      {"one cell an upper half", 16, {{{'A', 0}, {'B', 0}}, {{'A', 1}, {'B', 0}}}, "AB\nAB\n"},
      {"lower halves under lower halves", 16, {{{'A', 1}, {'B', 1}}, {{'A', 1}, {'B', 1}}}, "AB\nAB\n"},
      {"three rows: the third stays", 16, {{{'A', 0}, {'B', 0}}, {{'A', 1}, {'B', 1}}, {{'A', 1}, {'B', 1}}}, "AB\nAB\n"},
      {"the same rows in 16x32 tiles", 32, {{{'A', 0}, {'B', 0}}, {{'A', 1}, {'B', 1}}}, "AB\nAB\n"},
      {"a single row", 16, {{{'A', 1}, {'B', 1}}}, "AB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenSnapshot snap;
    snap.tileMode = c.tileMode;
    snap.cols = 2;
    snap.rows = static_cast<int>(c.rows.size());
    for (const auto& row : c.rows) {
      for (const Cell& cell : row) {
        const auto code = static_cast<unsigned>(cell.code);
        // Bit 0 of the word marks the lower half, so the code's own bit 0 moves to bit 10. 'A'
        // (0x41) becomes 0x0440, its lower half 0x0441; 'B' (0x42) has bit 0 clear and becomes
        // 0x0042 and 0x0043.
        snap.words.push_back(static_cast<std::uint16_t>(((code & 1u) << 10) | (code & 0xFEu) | (cell.lower ? 1u : 0u)));
      }
    }
    EXPECT_EQ(RenditionText(snap, false, Glyphs::Font), c.text);
    // Two one-byte characters and a newline make 3 bytes a row, so four rows must give 12 bytes
    // even where folding would have left two lines.
    EXPECT_EQ(RenditionText(snap, true, Glyphs::Font).size(), 3u * c.rows.size()) << "--tiles keeps every row";
  }
}

// A character drawn as its two halves folds into one line in exactly the tile
// kinds whose row says so; every other mode keeps each row.
TEST(RenditionText, FoldsTheModesWhoseKindFoldsHalves) {
  // Three further modes join those of the table; a mode that FindTileKind does not know must keep
  // each row.
  std::vector<int> modes = {0, 17, 255};
  for (const TileKind& k : kTileKinds) modes.push_back(k.code);
  for (int mode : modes) {
    SCOPED_TRACE(mode);
    ScreenSnapshot snap;
    snap.tileMode = mode;
    snap.cols = 2;
    snap.rows = 2;
    // Row by row, two words each. Both codes are even, so bit 10 stays clear and the lower half is
    // simply the word plus one.
    snap.words = {0x0040, 0x0042, 0x0041, 0x0043};  // '@' 'B' over their lower halves
    const TileKind* kind = FindTileKind(mode);
    const bool folds = kind != nullptr && kind->fold == TextFold::Halves;
    EXPECT_EQ(RenditionText(snap, false, Glyphs::Font), folds ? "@B\n" : "@B\n@B\n");
    // One flag per row, true for a row left out. The first row has none above it to fold into, so
    // its flag stays false in every mode.
    EXPECT_EQ(FoldedRows(snap), (std::vector<bool>{false, folds}));
  }
  // The loop takes its expectation from the table itself and would agree with any change to it;
  // this line pins mode 16 to folding independently.
  EXPECT_EQ(FindTileKind(16)->fold, TextFold::Halves) << "the 16x16 character of the dialog's 16-line geometry";
}

TEST(Utf8, EncodesEveryCodeUnitWidth) {
  EXPECT_EQ(EncodeUtf8(U'A'), "A");
  EXPECT_EQ(EncodeUtf8(U'\u00B0'), "\xC2\xB0");
  EXPECT_EQ(EncodeUtf8(U'\u2500'), "\xE2\x94\x80");
  EXPECT_EQ(EncodeUtf8(U'\uF0A0'), "\xEF\x82\xA0");
  EXPECT_EQ(EncodeUtf8(static_cast<char32_t>(0xD800)), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quorlen1::grab
