/*
 * Runs whole captures against a scripted port and checks the calls made, the bytes sent and what
 * is left in the snapshot. Run gives the host the port's own call list, so status texts and
 * repaints fall into one sequence with the port calls. With one quiet drain round, the five set-up
 * calls take indexes 0 to 4, the round 5 to 7, the writes and the pause 8 to 10, and the reads
 * start at 11. Tests pass these indexes to Tail, so a call added to the capture shifts them.
 * Repeated captures clear the log in between.
 */
#include <gtest/gtest.h>

#include "tests/support/fake_port.h"

namespace quorlen1 {
namespace {

using testing::FakePortSystem;
using testing::MakeReply;
using testing::RecordingHost;

TEST(StatusLine, Texts) {
  struct Case {
    int cols, rows;
    std::uint32_t bytes;
    int type, mode;
    const char* text;
  };
  // The byte counts are the word block plus 256 colour bytes, without the four header bytes: 40 x
  // 30 x 2 + 256 = 2656. Types other than 86 and 88 read Unknown, and a mode other than 16 reads
  // 16x32, as 0, 17 and 255 show.
  const Case cases[] = {
      {40, 30, 2656, 86, 16, "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16"},
      {80, 25, 4256, 88, 32, "Cols= 80, Rows= 25, BytesRead=4256, Type=XGA, Mode=16x32"},
      {1, 1, 258, 0, 0, "Cols= 1, Rows= 1, BytesRead=258, Type=Unknown, Mode=16x32"},
      {255, 255, 130306, 255, 17, "Cols= 255, Rows= 255, BytesRead=130306, Type=Unknown, Mode=16x32"},
      {0, 0, 256, 118, 255, "Cols= 0, Rows= 0, BytesRead=256, Type=Unknown, Mode=16x32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeStatusLine(c.cols, c.rows, c.bytes, c.type, c.mode), c.text);
  }
}

// GoogleTest builds a new fixture for each test, so port, link and snapshot start fresh there.
// Inside one test they live on from Run to Run, script included, which is why the loops set the
// reply and clear the log themselves.
class CaptureTest : public ::testing::Test {
 protected:
  CaptureOutcome Run(const std::string& port = "Com3") {
    RecordingHost host(ports.log.calls);
    CaptureOutcome o = RunCapture(ports, link, port, snap, host);
    // The host dies with this call, so its last status text is copied out for the checks that
    // follow.
    status = host.status;
    return o;
  }
  // The calls from the six-byte write up to the end, after the port steps.
  std::vector<std::string> Tail(std::size_t from) const {
    // The index must not exceed the number of calls, or the iterator range is invalid.
    return {ports.log.calls.begin() + static_cast<std::ptrdiff_t>(from), ports.log.calls.end()};
  }
  static ScreenSnapshot OldSnapshot() { return testing::EarlierSnapshot(); }
  FakePortSystem ports;
  CommLink link;
  ScreenSnapshot snap;
  std::string status;
};

// Fixes the full sequence of a good capture. The header's 40 x 30 sets the second read to 2400
// bytes, and the colours are 64 sets of four bytes. The status goes out before the port is closed,
// and the repaint comes last.
TEST_F(CaptureTest, AcceptedReplyFillsTheSnapshotInOrder) {
  ports.script.reply = MakeReply(86, 16, 40, 30);
  ports.script.reply.push_back(0x77);  // trailing bytes are never read
  const CaptureOutcome o = Run();
  EXPECT_TRUE(o.accepted());
  EXPECT_EQ(status, "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16");
  const std::vector<std::string> expected = {
      "CreateFile:Com3", "SetupComm:2000,128", "GetCommState", "SetCommState", "SetCommTimeouts",
      "PurgeComm:8",     "Sleep:50",           "ClearCommError",
      "WriteFile:1",     "WriteFile:6",        "Sleep:100",    "ReadFile:4",   "ReadFile:2400",
      "ReadFile:256",    "Status:" + status,   "CloseHandle",  "Repaint"};
  EXPECT_EQ(ports.log.calls, expected);
  EXPECT_EQ(ports.log.written, (std::vector<std::uint8_t>{0xF5, 'S', 'c', 'r', 'e', 'e', 'n'}));
  EXPECT_EQ(snap.displayType, 86);
  EXPECT_EQ(snap.tileMode, 16);
  EXPECT_EQ(snap.cols, 40);
  EXPECT_EQ(snap.rows, 30);
  ASSERT_EQ(snap.words.size(), 1200u);
  EXPECT_EQ(snap.words[0], 0x1E41);  // little-endian on the wire
  // Word k of the made reply is 0x1E41 + 7k; the cast keeps the sum to the 16 bits a word holds.
  EXPECT_EQ(snap.words[1199], static_cast<std::uint16_t>(0x1E41 + 1199 * 7));
  EXPECT_EQ(snap.colors[0], 0x11223344u);
  EXPECT_EQ(snap.colors[63], 0x11223344u + 63 * 0x01010101u);
  EXPECT_FALSE(link.m_hComm);
}

TEST_F(CaptureTest, ChangesExactlyFiveLineSettingsAndSetsTheTimeouts) {
  // Each field gets a value of its own, mostly unlike the one the capture sets, so a setting that
  // is overwritten by mistake, or a block built from zero instead of from the state read, fails
  // the comparison.
  Dcb before;
  before.DCBlength = 28;
  before.BaudRate = 9600;
  before.fBinary = 1;
  before.fOutxCtsFlow = 1;
  before.fDtrControl = 2;
  before.fRtsControl = 3;
  before.fOutX = 1;
  before.XonLim = 17;
  before.XoffLim = 19;
  before.ByteSize = 7;
  before.Parity = 2;
  before.StopBits = 2;
  before.XonChar = 0x11;
  before.XoffChar = 0x13;
  before.EofChar = 0x1A;
  before.EvtChar = 0x7E;
  ports.script.initialDcb = before;
  ports.script.reply = MakeReply(86, 16, 2, 2);
  Run();
  // Starting from the old state makes the comparison cover the untouched fields too: flow control,
  // the XON and XOFF limits and the special characters must come back as they were read.
  Dcb expected = before;
  expected.BaudRate = 115200;
  expected.ByteSize = 8;
  expected.Parity = 0;
  expected.StopBits = 0;
  expected.fAbortOnError = 1;
  EXPECT_TRUE(ports.log.appliedDcb == expected);
  const CommTimeouts& t = ports.log.appliedTimeouts;
  EXPECT_EQ(t.ReadIntervalTimeout, 50u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 50u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 50u);
}

TEST_F(CaptureTest, EachFailingPortStepGivesErrorAndLeavesTheSnapshot) {
  // The number counts the calls up to and including the failing one. For SetupComm it is 2, so
  // Tail starts right behind the failed call and shows that no later port step was tried.
  const std::pair<CaptureStep, std::size_t> steps[] = {
      {CaptureStep::Open, 1},         {CaptureStep::SetupComm, 2},
      {CaptureStep::GetCommState, 3}, {CaptureStep::SetCommState, 4},
      {CaptureStep::SetCommTimeouts, 5}, {CaptureStep::QuietLine, 6}};  // QuietLine: PurgeComm fails
  for (auto [step, callsBefore] : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    ports.log = {};
    ports.script.failAt = step;
    ports.script.reply = MakeReply(86, 16, 4, 4);
    // The old snapshot is put back for each step, so that a change made by one step cannot hide
    // behind another.
    snap = OldSnapshot();
    const CaptureOutcome o = Run();
    EXPECT_EQ(o.step, step);
    EXPECT_EQ(status, "Error");
    std::vector<std::string> tail = {"Status:Error"};
    if (step != CaptureStep::Open) tail.push_back("CloseHandle");  // nothing to close otherwise
    EXPECT_EQ(Tail(callsBefore), tail);
    EXPECT_TRUE(ports.log.written.empty());
    // A failure before the request leaves the picture as it was, and the exact tail above also
    // rules out a repaint.
    EXPECT_EQ(snap.words, OldSnapshot().words);
    EXPECT_EQ(snap.cols, 3);
    EXPECT_EQ(snap.displayType, 88);
  }
}

// The rounds of the drain: drop the input, wait one interval time-out, look.
std::vector<std::string> QuietRounds(unsigned rounds) {
  std::vector<std::string> calls;
  for (unsigned r = 0; r < rounds; ++r) {
    calls.insert(calls.end(), {"PurgeComm:8", "Sleep:50", "ClearCommError"});
  }
  return calls;
}

// The rest of an earlier reply is still coming in: it is dropped until a round
// stays quiet, and only then does the request go out, so the header read is the
// new reply's own. Line errors of the old bytes are cleared with them.
TEST_F(CaptureTest, BytesStillArrivingAreDrainedBeforeTheRequest) {
  struct Case {
    std::uint32_t arrivingSleeps;
    std::uint32_t lineErrors;
  };
  // With n noisy rounds the drain takes n + 1, the last one quiet. 39 is the highest count that
  // still succeeds, since round 40 is the last one allowed.
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{3, kCeFrame}, Case{39, 0}}) {
    SCOPED_TRACE("noisy rounds " + std::to_string(c.arrivingSleeps));
    // Replaces script and log together, so queued bytes and line errors of the case before do not
    // leak into this one.
    ports = FakePortSystem{};
    ports.script.reply = MakeReply(88, 32, 3, 2);
    // What is left of an earlier 40 x 30 reply: word bytes that would read as a header.
    ports.script.queuedAtOpen = {0x41, 0x1E, 0x48, 0x1E, 0x4F};
    ports.script.arrivingSleeps = c.arrivingSleeps;
    ports.script.lineErrors = c.lineErrors;
    snap = OldSnapshot();
    const CaptureOutcome o = Run();
    ASSERT_TRUE(o.accepted()) << "failed at step " << static_cast<int>(o.step);
    EXPECT_EQ(status, "Cols= 3, Rows= 2, BytesRead=268, Type=XGA, Mode=16x32");
    std::vector<std::string> expected = {"CreateFile:Com3", "SetupComm:2000,128", "GetCommState",
                                         "SetCommState", "SetCommTimeouts"};
    const std::vector<std::string> rounds = QuietRounds(c.arrivingSleeps + 1);
    expected.insert(expected.end(), rounds.begin(), rounds.end());
    expected.insert(expected.end(), {"WriteFile:1", "WriteFile:6", "Sleep:100", "ReadFile:4",
                                     "ReadFile:12", "ReadFile:256", "Status:" + status,
                                     "CloseHandle", "Repaint"});
    EXPECT_EQ(ports.log.calls, expected);
    // The first purge drops the five bytes queued at open, and each noisy wait brings two more for
    // the next purge. Three noisy rounds make 5 + 2 x 3 = 11, so no old byte is left for the
    // header read.
    EXPECT_EQ(ports.log.purged.size(), 5 + 2 * c.arrivingSleeps);
    EXPECT_EQ(snap.cols, 3);
    EXPECT_EQ(snap.displayType, 88);
    EXPECT_EQ(snap.words[0], 0x1E41);
  }
}

// A line that keeps sending for the whole 2 s (40 rounds) is never asked: the
// click ends with Error, the port closed, nothing written and no repaint.
TEST_F(CaptureTest, LineThatNeverGoesQuietEndsTheClickBeforeTheRequest) {
  ports.script.reply = MakeReply(86, 16, 2, 2);
  ports.script.arrivingSleeps = testing::FakeScript::kForever;
  snap = OldSnapshot();
  const CaptureOutcome o = Run();
  EXPECT_EQ(o.step, CaptureStep::QuietLine);
  EXPECT_EQ(status, "Error");
  std::vector<std::string> tail = QuietRounds(kQuietRounds);
  tail.insert(tail.end(), {"Status:Error", "CloseHandle"});
  // Index 5 is the first drain call, behind the five set-up steps. The exact tail shows that the
  // drain stops at its limit and that neither write follows.
  EXPECT_EQ(Tail(5), tail);
  EXPECT_TRUE(ports.log.written.empty());
  EXPECT_TRUE(ports.log.closed);
  EXPECT_FALSE(link.m_hComm);
  EXPECT_EQ(snap.words, OldSnapshot().words);
  EXPECT_EQ(snap.cols, 3);
}

// A queue that cannot be looked at is not taken as quiet: the first failed look ends the drain
// without another round, and the request is not sent.
TEST_F(CaptureTest, FailingQueueLookEndsTheClickAtTheDrain) {
  ports.script.reply = MakeReply(86, 16, 2, 2);
  ports.script.clearCommErrorFails = true;
  const CaptureOutcome o = Run();
  EXPECT_EQ(o.step, CaptureStep::QuietLine);
  EXPECT_EQ(Tail(5), (std::vector<std::string>{"PurgeComm:8", "Sleep:50", "ClearCommError",
                                               "Status:Error", "CloseHandle"}));
  EXPECT_TRUE(ports.log.written.empty());
}

// An empty reply fails at the header, after the request went out. Unlike failures before the
// request or in the later blocks, this one repaints, still with the old picture.
TEST_F(CaptureTest, NoReplyGivesErrorCloseThenRepaint) {
  snap = OldSnapshot();
  const CaptureOutcome o = Run();
  EXPECT_EQ(o.step, CaptureStep::HeaderRead);
  EXPECT_EQ(o.got, 0u);
  EXPECT_EQ(Tail(12), (std::vector<std::string>{"Status:Error", "CloseHandle", "Repaint"}));
  EXPECT_EQ(snap.words, OldSnapshot().words);
  EXPECT_EQ(snap.tileMode, 32);
}

TEST_F(CaptureTest, HeaderReadFailureWithBytesStillLeavesTheSnapshot) {
  snap = OldSnapshot();
  ports.script.reply = MakeReply(86, 16, 9, 9);
  // The four header bytes are there, but the read reports failure. They must not reach the
  // snapshot, so cols stays 3 instead of turning 9.
  ports.script.failAt = CaptureStep::HeaderRead;
  EXPECT_EQ(Run().step, CaptureStep::HeaderRead);
  EXPECT_EQ(snap.cols, 3);
  EXPECT_EQ(ports.log.calls.back(), "Repaint");
}

// The header is stored before the words are read, so a short word block leaves the new size and
// type with partly new words. The 15 bytes are seven whole words and the low byte of the eighth.
// The colours are not read at all.
TEST_F(CaptureTest, ShortWordBlockKeepsTheNewHeaderAndWhatArrived) {
  snap = OldSnapshot();
  auto reply = MakeReply(88, 16, 4, 2, 0x4000);
  reply.resize(4 + 15);  // 16 word bytes announced, 15 sent
  ports.script.reply = reply;
  const CaptureOutcome o = Run();
  EXPECT_EQ(o.step, CaptureStep::WordRead);
  EXPECT_EQ(o.expected, 16u);
  EXPECT_EQ(o.got, 15u);
  EXPECT_EQ(status, "Error");
  EXPECT_EQ(Tail(13), (std::vector<std::string>{"Status:Error", "CloseHandle"}));  // no repaint
  EXPECT_EQ(snap.cols, 4);
  EXPECT_EQ(snap.rows, 2);
  EXPECT_EQ(snap.displayType, 88);
  ASSERT_EQ(snap.words.size(), 8u);
  for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(snap.words[k], 0x4000 + k * 7) << k;  // arrived
  // Word 7 would be 0x4000 + 49 = 0x4031. Only its low byte 0x31 was sent, so the high byte is
  // left out of the check.
  EXPECT_EQ(snap.words[7] & 0xFF, (0x4000 + 7 * 7) & 0xFF);  // the half word that arrived
  EXPECT_EQ(snap.colors, OldSnapshot().colors);
}

// The word list is resized to the new header before the read, and a short read does not undo that.
// Going from 3 x 2 to 5 x 2, words 0 and 1 are new, 2 to 5 keep their old values, and 6 to 9 are
// zero.
TEST_F(CaptureTest, ShortWordBlockOnAGrowingScreenLeavesZeroedWords) {
  snap = OldSnapshot();
  auto reply = MakeReply(86, 16, 5, 2, 0x4000);
  reply.resize(4 + 4);  // two words of ten
  ports.script.reply = reply;
  Run();
  ASSERT_EQ(snap.words.size(), 10u);
  EXPECT_EQ(snap.words[0], 0x4000);
  EXPECT_EQ(snap.words[2], 3);  // old value kept by the resize
  EXPECT_EQ(snap.words[5], 6);
  EXPECT_EQ(snap.words[6], 0);  // added by the resize
  EXPECT_EQ(snap.words[9], 0);
}

TEST_F(CaptureTest, ShortColourBlockKeepsOldColoursBeyondWhatArrived) {
  snap = OldSnapshot();
  auto reply = MakeReply(86, 32, 2, 2);
  // The full reply is 4 + 8 + 256 = 268 bytes. Cutting 250 leaves 18: header, all four words and
  // six colour bytes, which fill set 0 and half of set 1.
  reply.resize(reply.size() - 250);  // 6 colour bytes of 256
  ports.script.reply = reply;
  const CaptureOutcome o = Run();
  EXPECT_EQ(o.step, CaptureStep::ColorRead);
  EXPECT_EQ(o.got, 6u);
  EXPECT_EQ(Tail(14), (std::vector<std::string>{"Status:Error", "CloseHandle"}));
  EXPECT_EQ(snap.words.size(), 4u);
  EXPECT_EQ(snap.words[0], 0x1E41);
  EXPECT_EQ(snap.colors[0], 0x11223344u);
  // Set 1 would be 0x12233445. Its two low bytes arrived and the upper two are still the old
  // 0xA5A5, so the set is a mix of both replies.
  EXPECT_EQ(snap.colors[1] & 0xFFFF, 0x3445u);  // two bytes of set 1 arrived
  EXPECT_EQ(snap.colors[1] >> 16, 0xA5A5u);
  EXPECT_EQ(snap.colors[2], 0xA5A5A5A5u);
}

// The byte count alone does not make a read good. The reply is complete here, yet the reported
// failure ends the capture with Error and without a repaint.
TEST_F(CaptureTest, ReadReportingFailureIsErrorEvenWithAllBytes) {
  for (CaptureStep step : {CaptureStep::WordRead, CaptureStep::ColorRead}) {
    ports.log = {};
    ports.script.failAt = step;
    ports.script.reply = MakeReply(86, 16, 3, 3);
    const CaptureOutcome o = Run();
    EXPECT_EQ(o.step, step);
    EXPECT_TRUE(o.readFailed);
    EXPECT_EQ(status, "Error");
    EXPECT_EQ(ports.log.calls.back(), "CloseHandle");
  }
}

// Zero cells mean zero word bytes, so BytesRead is just the 256 colour bytes. The old words are
// dropped, and the empty screen is repainted like any other accepted one.
TEST_F(CaptureTest, ZeroColumnsOrRowsIsAnEmptyAcceptedScreen) {
  snap = OldSnapshot();
  ports.script.reply = MakeReply(86, 16, 0, 7);
  const CaptureOutcome o = Run();
  EXPECT_TRUE(o.accepted());
  EXPECT_EQ(status, "Cols= 0, Rows= 7, BytesRead=256, Type=VGA, Mode=16x16");
  EXPECT_TRUE(snap.words.empty());
  EXPECT_EQ(ports.log.calls.back(), "Repaint");
}

// The largest size a header can announce has 65025 words, or 130050 bytes, more than a 16-bit byte
// count can hold. The smaller reply after it must shrink the list to 40 x 15 = 600, or stale words
// would stay behind.
TEST_F(CaptureTest, SecondCaptureWithOtherSizeResizesTheWords) {
  ports.script.reply = MakeReply(86, 16, 255, 255);
  ASSERT_TRUE(Run().accepted());
  EXPECT_EQ(snap.words.size(), 65025u);
  EXPECT_EQ(status, "Cols= 255, Rows= 255, BytesRead=130306, Type=VGA, Mode=16x16");
  ports.script.reply = MakeReply(88, 32, 40, 15);
  ports.log = {};
  ASSERT_TRUE(Run().accepted());
  EXPECT_EQ(snap.words.size(), 600u);
  EXPECT_EQ(ports.log.opens, 1);  // each click opens afresh
}

// Spaces, case and an empty name go through unchanged. No reply is scripted, so these captures end
// in Error; only the open call and the name kept in the link matter.
TEST_F(CaptureTest, PortNameIsOpenedExactlyAsTyped) {
  for (const std::string name : {" Com3 ", "", "\\\\.\\COM12", "com3"}) {
    ports.log = {};
    Run(name);
    EXPECT_EQ(ports.log.calls.front(), "CreateFile:" + name);
    EXPECT_EQ(link.m_sPortName, name);
  }
}

// Neither write decides anything: a write reporting failure is followed by the
// other write and the reads, and the reply they bring is accepted.
TEST_F(CaptureTest, FailingRequestWritesDoNotStopTheReads) {
  ports.script.writesFail = true;
  ports.script.reply = MakeReply(86, 16, 2, 2);
  const CaptureOutcome o = Run();
  EXPECT_TRUE(o.accepted());
  EXPECT_EQ(Tail(8), (std::vector<std::string>{"WriteFile:1", "WriteFile:6", "Sleep:100",
                                               "ReadFile:4", "ReadFile:8", "ReadFile:256",
                                               "Status:" + status, "CloseHandle", "Repaint"}));
}

TEST_F(CaptureTest, ShortRequestWriteIsReportedInDebugBuildsAndTheCaptureGoesOn) {
  ports.script.writeShortBy = 2;
  ports.script.reply = MakeReply(86, 16, 2, 2);
  const CaptureOutcome o = Run();
  EXPECT_TRUE(o.accepted());
  // The count is that of the six-byte write, 6 - 2 = 4; the one-byte write before it is not added.
  EXPECT_EQ(o.bytesWritten, 4u);
  // The host's assertion report lands in the shared call list as well, so a search finds it
  // wherever it falls. Builds with NDEBUG must not contain it.
  const bool reported = std::find(ports.log.calls.begin(), ports.log.calls.end(), "Assert") !=
                        ports.log.calls.end();
#ifdef NDEBUG
  EXPECT_FALSE(reported);
#else
  EXPECT_TRUE(reported);
#endif
}

}  // namespace
}  // namespace quorlen1
