// The Telnet byte stream: what the decoder makes of what a server may send, in
// one piece and split at every byte, and what the encoder sends.
#include "link/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlen1::link::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = Event::Kind;

// Events and data as one readable trace: data bytes as hex, events in brackets.
std::string Trace(const Bytes& data, const std::vector<Event>& events) {
  std::string s = "data:";
  // The trace shows every byte in decimal through std::to_string, so 0xFF appears as 255 in a
  // failure message.
  for (std::uint8_t b : data) s += " " + std::to_string(b);
  for (const Event& e : events) {
    s += " [" + std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.code);
    for (std::uint8_t b : e.payload) s += "," + std::to_string(b);
    if (e.truncated) s += ",truncated";
    s += "]";
  }
  return s;
}

// Decodes the input in a single Feed on a fresh Decoder. This is the baseline: the split and
// byte-by-byte runs must give the same trace.
std::string DecodeWhole(const Bytes& in) {
  Decoder d;
  Bytes data;
  std::vector<Event> events;
  d.Feed(in.data(), in.size(), data, events);
  return Trace(data, events);
}

struct DecodeCase {
  const char* name;
  Bytes in;
  Bytes wantData;
  std::vector<Event> wantEvents;
};

TEST(TelnetDecoder, SeparatesDataFromNegotiation) {
  // In the case cut short by another command, kIac kWill arrives inside an open subnegotiation.
  // The Sub event then comes first with payload 107, 1 and is not marked truncated, Will 3
  // follows, and the 8 after it is plain data.
  const std::vector<DecodeCase> cases = {
      {"plain data, every value but 0xFF", {0x00, 0x0D, 0x0A, 0x11, 0x13, 0xFE}, {0x00, 0x0D, 0x0A, 0x11, 0x13, 0xFE}, {}},
      {"a doubled 0xFF is one data byte", {1, kIac, kIac, 2, kIac, kIac, kIac, kIac}, {1, 0xFF, 2, 0xFF, 0xFF}, {}},
      {"the four verbs", {kIac, kWill, 1, kIac, kWont, 3, kIac, kDo, 44, kIac, kDont, 0, 7}, {7},
       {{Kind::Will, 1, {}, false}, {Kind::Wont, 3, {}, false}, {Kind::Do, 44, {}, false},
        {Kind::Dont, 0, {}, false}}},
      {"a subnegotiation with an escaped 0xFF in it",
       {9, kIac, kSb, 44, 101, 0, kIac, kIac, 0xC2, 0, kIac, kSe, 10}, {9, 10},
       {{Kind::Sub, 44, {101, 0, 0xFF, 0xC2, 0}, false}}},
      {"other commands carry no data", {kIac, 241, 5, kIac, 249, kIac, kSe}, {5},
       {{Kind::Command, 241, {}, false}, {Kind::Command, 249, {}, false},
        {Kind::Command, kSe, {}, false}}},
      {"a subnegotiation cut short by another command",
       {kIac, kSb, 44, 107, 1, kIac, kWill, 3, 8}, {8},
       {{Kind::Sub, 44, {107, 1}, false}, {Kind::Will, 3, {}, false}}},
      {"an empty subnegotiation", {kIac, kSb, 44, kIac, kSe}, {}, {{Kind::Sub, 44, {}, false}}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Expected and actual values both go through Trace, so one string comparison covers bytes,
    // event order, payloads and the truncated flag. Data is printed ahead of the events, so how
    // the two interleaved on the wire is not compared.
    const std::string want = Trace(c.wantData, c.wantEvents);
    EXPECT_EQ(DecodeWhole(c.in), want);
    // Split in two at every place: a sequence carries over between feeds.
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      // A new Decoder for each cut, because a decoder keeps its state between feeds. The cuts at 0
      // and at the full size also pass a zero-length piece, which must change nothing.
      Decoder d;
      Bytes data;
      std::vector<Event> events;
      d.Feed(c.in.data(), cut, data, events);
      d.Feed(c.in.data() + cut, c.in.size() - cut, data, events);
      EXPECT_EQ(Trace(data, events), want) << "split at " << cut;
    }
    // And one byte at a time.
    Decoder d;
    Bytes data;
    std::vector<Event> events;
    for (std::uint8_t b : c.in) d.Feed(&b, 1, data, events);
    EXPECT_EQ(Trace(data, events), want) << "byte by byte";
  }
}

TEST(TelnetDecoder, KeepsABoundedSubnegotiationWhateverItsLength) {
  Bytes in = {kIac, kSb, 44};
  for (int i = 0; i < 100000; ++i) {
    // The cast wraps at 256, so the payload repeats 0 to 255. Each 255 is doubled, since a single
    // kIac would start a command and end the subnegotiation early.
    in.push_back(static_cast<std::uint8_t>(i));
    if (in.back() == kIac) in.push_back(kIac);
  }
  in.insert(in.end(), {kIac, kSe, 'o', 'k'});
  Decoder d;
  Bytes data;
  std::vector<Event> events;
  d.Feed(in.data(), in.size(), data, events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.size(), kMaxSubPayload);
  EXPECT_TRUE(events[0].truncated);
  // The bytes kept are the first ones: payload index 5 holds the value 5, so the option code 44 is
  // not part of the payload.
  EXPECT_EQ(events[0].payload[5], 5);
  EXPECT_EQ(data, (Bytes{'o', 'k'})) << "data after a long subnegotiation is lost";
}

TEST(TelnetEncoder, EscapesEveryIacAndFramesCommands) {
  Bytes all;
  // The counter is an int because an 8-bit one would wrap to 0 and never reach 256.
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
  Bytes out;
  AppendEscaped(out, all.data(), all.size());
  // The 255 values below 0xFF take one byte each and 0xFF takes two, at indexes 255 and 256, which
  // makes 257.
  ASSERT_EQ(out.size(), 257u);
  EXPECT_EQ(out[255], kIac);
  EXPECT_EQ(out[256], kIac);
  // What is sent decodes back to exactly what was given.
  Decoder d;
  Bytes back;
  std::vector<Event> events;
  d.Feed(out.data(), out.size(), back, events);
  EXPECT_EQ(back, all);
  EXPECT_TRUE(events.empty());

  Bytes cmd;
  AppendNegotiation(cmd, kWill, kComPort);
  // The two 0xFF parameters become four kIac bytes. The closing kIac kSe adds a fifth, so the
  // expected bytes show five in a row before kSe.
  AppendSub(cmd, kComPort, {1, 0, 0, 0xFF, 0xFF});
  EXPECT_EQ(cmd, (Bytes{kIac, kWill, 44, kIac, kSb, 44, 1, 0, 0, kIac, kIac, kIac, kIac, kIac, kSe}));
}

}  // namespace
}  // namespace quorlen1::link::telnet
