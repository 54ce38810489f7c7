// The wire form between a line's holder and its clients: what a holder sends
// reads back as it was, and whatever a lying or broken holder sends is refused
// with a reason, never read as a screen.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "session/line_share.h"

namespace quorlen1 {
namespace {

// Builds captures in memory, turns them into frames and reads the frames back, with no line or
// socket involved. The result tests start from the same small screen, encode it with ResultFrame,
// strip the header through PayloadOf and give the rest to ReadResult. One group of tests compares
// what was read with what went in. The others spoil a copy of a good header or payload and expect
// a refusal with a reason, or at least a screen that agrees with itself. Offsets in the spoiling
// tests depend on the exact sample, so changing the sample can move them.
struct Sample {
  JudgedCapture judged;
  ScreenSnapshot snap;
  ReadLog log;
};

// A small screen that stood, as the exchange and the judge leave it.
Sample Stood() {
  Sample s;
  s.snap.cols = 3;
  s.snap.rows = 2;
  s.snap.displayType = kDisplayTypeVga;
  s.snap.tileMode = kTileMode16;
  // Six words for 3 x 2 cells. The values with the top bit set and the 0x7FFF next to them would
  // show a sign or byte order mistake on the way.
  s.snap.words = {0x0041, 0x1242, 0xFF43, 0x0000, 0x8001, 0x7FFF};
  // The four bytes of each colour after the first differ from one another, as in 04 03 02 01 for i
  // = 1, so swapped bytes would not compare equal.
  for (int i = 0; i < kColorSetCount; ++i) s.snap.colors[static_cast<std::size_t>(i)] = 0x01020304u * static_cast<std::uint32_t>(i);
  const std::uint32_t bytes = 2 * 6 + 4 * kColorSetCount;
  s.judged.outcome.step = CaptureStep::Accepted;
  s.judged.outcome.bytesWritten = 4;
  // The status line is composed from the same size, type and mode as the snapshot, because
  // ReadResult refuses an accepted screen whose status line disagrees with it.
  s.judged.outcome.status = ComposeStatusLine(3, 2, bytes, kDisplayTypeVga, kTileMode16);
  s.judged.nextQuietMs = 50;
  s.judged.captures = 2;
  s.judged.witnessed = true;
  std::vector<std::uint8_t> reply(4 + bytes, 0x5A);
  for (int i = 0; i < 3; ++i) s.log.StartRead();
  s.log.Add(reply.data(), static_cast<std::uint32_t>(reply.size()));
  s.log.NoteAfterReply(AfterReply::Quiet, 0);
  s.log.NoteDrainQuiet(50);
  return s;
}

// The frame must hold at least kShareHeaderBytes bytes, or the range would start past its end.
std::vector<std::uint8_t> PayloadOf(const std::vector<std::uint8_t>& frame) {
  return std::vector<std::uint8_t>(frame.begin() + kShareHeaderBytes, frame.end());
}

// Overwrites four bytes in place, lowest byte first: 9000 is 0x2328 and becomes 28 23 00 00. The
// vector doesn't grow, so at + 4 must lie within it.
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(ShareWire, AResultReadsBackAsTheHolderJudgedIt) {
  const std::vector<Sample> samples = [] {
    std::vector<Sample> all{Stood()};
    // A refused reply: its status line, the rejection, the bytes after it.
    Sample refused = Stood();
    // The capture step stays Accepted from the copied sample; the refusal is carried by the
    // judgement's own fields, which must therefore survive the trip separately.
    refused.judged.rejection = "3 bytes followed the colour block";
    refused.judged.reason = "the reply was followed by 3 more bytes";
    refused.judged.retracted = true;
    refused.judged.retraction = "bytes after it";
    refused.log.NoteAfterReply(AfterReply::Bytes, 3);
    all.push_back(refused);
    // A line that did not open: no screen at all.
    Sample busy;
    busy.judged.outcome.step = CaptureStep::Open;
    busy.judged.outcome.openFailure = OpenFailure::Busy;
    busy.judged.outcome.openDetail = "held by PID 42";
    busy.judged.outcome.status = kErrorStatus;
    busy.judged.reason = "cannot open /dev/x: busy";
    all.push_back(busy);
    return all;
  }();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const Sample& s = samples[i];
    const std::vector<std::uint8_t> frame = ResultFrame(s.judged, s.snap, s.log);
    ShareFrame kind{};
    std::uint32_t length = 0;
    std::string why;
    ASSERT_TRUE(ReadShareHeader(frame.data(), &kind, &length, &why)) << why;
    EXPECT_EQ(kind, ShareFrame::Result);
    // The length in the header counts the payload alone, so the header's size is added before
    // comparing with the whole frame.
    ASSERT_EQ(length + kShareHeaderBytes, frame.size());
    ServedCapture got;
    ASSERT_TRUE(ReadResult(PayloadOf(frame), &got, &why)) << why;
    const JudgedCapture& j = got.judged;
    EXPECT_EQ(j.outcome.step, s.judged.outcome.step);
    EXPECT_EQ(j.outcome.openFailure, s.judged.outcome.openFailure);
    EXPECT_EQ(j.outcome.openDetail, s.judged.outcome.openDetail);
    EXPECT_EQ(j.outcome.bytesWritten, s.judged.outcome.bytesWritten);
    EXPECT_EQ(j.status(), s.judged.status());
    EXPECT_EQ(j.StatusLines(), s.judged.StatusLines());
    EXPECT_EQ(j.ok(), s.judged.ok());
    EXPECT_EQ(j.rejection, s.judged.rejection);
    EXPECT_EQ(j.reason, s.judged.reason);
    EXPECT_EQ(j.captures, s.judged.captures);
    EXPECT_EQ(j.witnessed, s.judged.witnessed);
    EXPECT_EQ(j.retracted, s.judged.retracted);
    EXPECT_EQ(j.retraction, s.judged.retraction);
    EXPECT_EQ(got.snap.cols, s.snap.cols);
    EXPECT_EQ(got.snap.rows, s.snap.rows);
    EXPECT_EQ(got.snap.displayType, s.snap.displayType);
    EXPECT_EQ(got.snap.tileMode, s.snap.tileMode);
    EXPECT_EQ(got.snap.words, s.snap.words);
    EXPECT_EQ(got.snap.colors, s.snap.colors);
    EXPECT_EQ(got.log.received(), s.log.received());
    EXPECT_EQ(got.log.reads(), s.log.reads());
    EXPECT_EQ(got.log.afterReply(), s.log.afterReply());
    EXPECT_EQ(got.log.bytesAfterReply(), s.log.bytesAfterReply());
    EXPECT_EQ(got.log.drainQuietMs(), s.log.drainQuietMs());
  }
}

TEST(ShareWire, TheTextFramesCarryTheirWords) {
  for (const ShareFrame kind : {ShareFrame::Greeting, ShareFrame::Ended, ShareFrame::Refused}) {
    const std::vector<std::uint8_t> frame = TextFrame(kind, "serial:/dev/pts/7");
    ShareFrame got{};
    std::uint32_t length = 0;
    std::string why, text;
    ASSERT_TRUE(ReadShareHeader(frame.data(), &got, &length, &why)) << why;
    EXPECT_EQ(got, kind);
    ASSERT_TRUE(ReadText(PayloadOf(frame), &text, &why)) << why;
    EXPECT_EQ(text, "serial:/dev/pts/7");
  }
  // The name has colons and brackets of its own, and must come back whole.
  ShareAsk ask{"tcp:[::1]:4001", true}, back;
  std::string why;
  ASSERT_TRUE(ReadRequest(PayloadOf(RequestFrame(ask)), &back, &why)) << why;
  EXPECT_EQ(back.name, ask.name);
  EXPECT_TRUE(back.acceptAny);
}

TEST(ShareWire, AHeaderNoHolderOfThisVersionSendsIsRefused) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    const char* why;
  };
  // Each entry spoils one header field: the mark starts at byte 0, the version is byte 4, the kind
  // byte 5, a reserved byte is 7 and the length starts at 8. The largest length is tried as well
  // as one past the bound, since adding a header size to 0xFFFFFFFF in 32 bits would wrap to a
  // small number.
  const Case cases[] = {
      {"another mark", [](std::vector<std::uint8_t>& h) { h[0] = 'X'; }, "another mark"},
      {"a later version", [](std::vector<std::uint8_t>& h) { h[4] = kShareVersion + 1; }, "sharing version 2"},
      {"no kind", [](std::vector<std::uint8_t>& h) { h[5] = 0; }, "unknown kind 0"},
      {"a kind past the last", [](std::vector<std::uint8_t>& h) { h[5] = 6; }, "unknown kind 6"},
      {"reserved bits", [](std::vector<std::uint8_t>& h) { h[7] = 1; }, "reserved bits"},
      {"a length past the bound",
       [](std::vector<std::uint8_t>& h) { PutU32(h, 8, static_cast<std::uint32_t>(kMostShareFrame) + 1); },
       "more than the"},
      {"a length of 4 GiB", [](std::vector<std::uint8_t>& h) { PutU32(h, 8, 0xFFFFFFFFu); }, "more than the"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> header = GreetingFrame("x");
    // Cuts the greeting's text away. ReadShareHeader takes a bare pointer, so the caller has to
    // supply a full header's worth of bytes.
    header.resize(kShareHeaderBytes);
    ShareFrame kind{};
    std::uint32_t length = 0;
    std::string why;
    // The same header must pass first, so that the refusal below can come from nothing but the
    // spoilt field.
    ASSERT_TRUE(ReadShareHeader(header.data(), &kind, &length, &why)) << "the frame before it is spoilt";
    c.spoil(header);
    EXPECT_FALSE(ReadShareHeader(header.data(), &kind, &length, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(ShareWire, AResultThatLiesIsRefusedWithAReason) {
  const Sample s = Stood();
  const std::vector<std::uint8_t> good = PayloadOf(ResultFrame(s.judged, s.snap, s.log));
  // Where the fields are, for the sample (no open detail, its status line).
  const std::size_t status = 19;
  // A text is a four-byte length followed by its characters, so the next field starts after both.
  const std::size_t afterStatus = status + 4 + s.judged.status().size();
  // An empty text still takes its four length bytes. These sums hold while the sample's rejection,
  // reason and retraction are empty; filling one in shifts the offsets after it.
  const std::size_t captures = afterStatus + 4 + 4 + 4;  // rejection, reason (empty), next quiet
  const std::size_t cols = captures + 4 + 1 + 1 + 4;     // witnessed, retracted, retraction (empty)
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    const char* why;
  };
  // The two text lengths reach different checks: 1 << 30 is above the limit for a text, while 9000
  // is within it but runs past the end of this payload. An empty expected reason matches whatever
  // text is given, though the loop still demands that there is one.
  const Case cases[] = {
      {"cut short", [](std::vector<std::uint8_t>& p) { p.pop_back(); }, "ends inside its fields"},
      {"a byte more", [](std::vector<std::uint8_t>& p) { p.push_back(0); }, "after the frame's fields"},
      {"an unknown step", [](std::vector<std::uint8_t>& p) { p[0] = 10; }, "unknown capture step"},
      {"an unknown open failure", [](std::vector<std::uint8_t>& p) { p[1] = 7; }, "unknown open failure"},
      {"a flag of 2", [](std::vector<std::uint8_t>& p) { p[6] = 2; }, "neither 0 nor 1"},
      {"a text longer than any", [&](std::vector<std::uint8_t>& p) { PutU32(p, status, 1u << 30); },
       "more than any it sends"},
      {"a text longer than the frame", [&](std::vector<std::uint8_t>& p) { PutU32(p, status, 9000); },
       "ends inside its fields"},
      {"no captures", [&](std::vector<std::uint8_t>& p) { PutU32(p, captures, 0); }, "0 captures"},
      {"more captures than a judgement takes", [&](std::vector<std::uint8_t>& p) { PutU32(p, captures, 99); },
       "99 captures"},
      // The header byte says a screen of another size than the words sent.
      {"one column more than its words", [&](std::vector<std::uint8_t>& p) { p[cols] = 4; }, ""},
      {"a status line of another screen", [&](std::vector<std::uint8_t>& p) { p[status + 4 + 6] = '9'; },
       "do not match"},
      {"a screen that stood with no cells", [&](std::vector<std::uint8_t>& p) {
         p[cols] = 0;
         // Removes the six two-byte words, which start four bytes after the column count. With 0
         // columns and 0 words the size and the words agree, leaving the status line to give the
         // lie away.
         p.erase(p.begin() + static_cast<std::ptrdiff_t>(cols + 4), p.begin() + static_cast<std::ptrdiff_t>(cols + 4 + 12));
       }, "do not match"},
  };
  ServedCapture served;
  std::string why;
  ASSERT_TRUE(ReadResult(good, &served, &why)) << why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = good;
    c.spoil(bad);
    ServedCapture got;
    got.snap.cols = 77;  // untouched by a refused frame
    // The string is shared by all cases, so a reason left from the previous one would otherwise
    // pass for this one's.
    why.clear();
    EXPECT_FALSE(ReadResult(bad, &got, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    // ReadResult may fill its output only once the whole payload has been accepted; a caller can
    // then keep what it had when a frame is refused.
    EXPECT_EQ(got.snap.cols, 77);
  }
}

// Every frame cut anywhere, and every byte of it changed, is refused or read
// as a whole screen whose words fit its size: never more.
TEST(ShareWire, NoCutOrChangedByteReadsAsABrokenScreen) {
  const Sample s = Stood();
  const std::vector<std::uint8_t> good = PayloadOf(ResultFrame(s.judged, s.snap, s.log));
  // Runs from the empty payload to one byte short of the full one.
  for (std::size_t n = 0; n < good.size(); ++n) {
    ServedCapture got;
    std::string why;
    EXPECT_FALSE(ReadResult(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)),
                            &got, &why))
        << "cut at " << n;
  }
  // A fixed seed gives the same changes on each run, so a failure at a given byte can be repeated.
  std::mt19937 random(7);
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::vector<std::uint8_t> bad = good;
    // The mask lies between 1 and 255, never 0, so the byte is certain to differ from the good
    // one.
    bad[at] = static_cast<std::uint8_t>(bad[at] ^ (1u + random() % 255u));
    ServedCapture got;
    std::string why;
    // Being read is a valid outcome here: a change inside a cell's word or a colour gives another
    // well-formed screen.
    if (!ReadResult(bad, &got, &why)) continue;
    EXPECT_EQ(got.snap.words.size(), static_cast<std::size_t>(got.snap.cols) * static_cast<std::size_t>(got.snap.rows))
        << "byte " << at;
    // A capture that isn't ok need not have a status line describing a screen, so the comparison
    // is kept to those that are.
    if (got.judged.ok()) {
      // Composes the line again from the values read back. For the unchanged 3 x 2 size the byte
      // count is 2 * 6 + 256 = 268, the 256 being the colour block.
      EXPECT_EQ(got.judged.status(), ComposeStatusLine(got.snap.cols, got.snap.rows,
                                                       static_cast<std::uint32_t>(2 * got.snap.words.size() + 256),
                                                       got.snap.displayType, got.snap.tileMode))
          << "byte " << at;
    }
  }
}

}  // namespace
}  // namespace quorlen1
