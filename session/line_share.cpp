/*
 * Turns the messages between a line's holder and the programs that ask it into bytes and back.
 * Each frame is a 12-byte header followed by a payload; the builders fill a Writer and wrap its
 * bytes in ShareFrameBytes. On the way in, ReadShareHeader checks the header and yields the kind
 * and payload length, then the reader for that kind takes the payload apart through a Reader.
 * Builder and reader must name the same fields in the same order, since nothing in the payload
 * labels them. No state is kept between calls.
 */
#include "session/line_share.h"

#include <algorithm>

#include "capture/line_judge.h"

namespace quorlen1 {
namespace {

constexpr std::uint8_t kMagic[4] = {'Q', '1', 'S', 'H'};
constexpr int kMostReads = 16;  // reads a judgement logs: three an exchange, a look after

// Appends fields to out, numbers lowest byte first whatever the machine's own order: 261 goes out
// as 05 01 00 00. Texts and logs carry their length ahead of them.
class Writer {
 public:
  void U8(std::uint8_t v) { out.push_back(v); }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Text(const std::string& s) {
    // Cut without notice to the limit that Reader::Text enforces, so an overlong reason arrives
    // shortened instead of having the whole frame refused.
    const std::size_t n = std::min(s.size(), kMostShareText);
    U32(static_cast<std::uint32_t>(n));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  }
  void Bytes(const std::vector<std::uint8_t>& b) {
    const std::size_t n = std::min(b.size(), kMostShareLog);
    U32(static_cast<std::uint32_t>(n));
    out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::vector<std::uint8_t> out;
};

// Every read checked against what is left; the first failure sticks.
class Reader {
 public:
  // Keeps a reference, not a copy: the payload must outlive the Reader.
  explicit Reader(const std::vector<std::uint8_t>& in) : in_(in) {}
  bool Fail(const std::string& why) {
    // Only the first reason is kept, as later failures merely follow from it.
    if (why_.empty()) why_ = why;
    return false;
  }
  std::uint8_t U8() {
    // After a failure every read gives zero or empty, so callers can read all their fields in a
    // row and ask End once.
    if (!Need(1)) return 0;
    return in_[at_++];
  }
  std::uint32_t U32() {
    if (!Need(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{in_[at_++]} << (8 * i);
    return v;
  }
  bool Flag() {
    const std::uint8_t v = U8();
    if (v > 1) Fail("a flag that is neither 0 nor 1");
    return v == 1;
  }
  std::uint8_t Enum(std::uint8_t last, const char* what) {
    const std::uint8_t v = U8();
    if (v > last) Fail(std::string("an unknown ") + what + " (" + std::to_string(v) + ")");
    return v;
  }
  std::string Text() {
    const std::uint32_t n = U32();
    // Checked before Need, so a length beyond the limit is reported as such and not as a short
    // frame.
    if (n > kMostShareText) {
      Fail("a text of " + std::to_string(n) + " bytes, more than any it sends");
      return {};
    }
    if (!Need(n)) return {};
    std::string s(in_.begin() + static_cast<std::ptrdiff_t>(at_), in_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return s;
  }
  std::vector<std::uint8_t> Bytes() {
    const std::uint32_t n = U32();
    if (n > kMostShareLog) {
      Fail("a log of " + std::to_string(n) + " bytes, more than any it sends");
      return {};
    }
    if (!Need(n)) return {};
    std::vector<std::uint8_t> b(in_.begin() + static_cast<std::ptrdiff_t>(at_), in_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return b;
  }
  // Whole, with nothing after it and nothing failed.
  bool End(std::string* why) {
    // Leftover bytes are a failure too: a payload of 9 bytes whose fields end at 7 is refused with
    // "2 bytes after the frame's fields".
    if (why_.empty() && at_ != in_.size()) Fail(std::to_string(in_.size() - at_) + " bytes after the frame's fields");
    if (!why_.empty() && why != nullptr) *why = why_;
    return why_.empty();
  }
  bool ok() const { return why_.empty(); }

 private:
  bool Need(std::size_t n) {
    if (!why_.empty()) return false;
    // at_ moves only after this check passed, so it never exceeds the size and the subtraction
    // cannot wrap; at_ + n could, where size_t has 32 bits.
    if (in_.size() - at_ < n) return Fail("a frame that ends inside its fields");
    return true;
  }
  const std::vector<std::uint8_t>& in_;
  std::size_t at_ = 0;
  std::string why_;
};

}  // namespace

// Header layout: mark in bytes 0 to 3, version in 4, kind in 5, two reserved zeros, payload length
// in 8 to 11. A payload of 7 bytes gives a frame of 19.
std::vector<std::uint8_t> ShareFrameBytes(ShareFrame kind, const std::vector<std::uint8_t>& payload) {
  Writer w;
  for (std::uint8_t m : kMagic) w.U8(m);
  w.U8(kShareVersion);
  w.U8(static_cast<std::uint8_t>(kind));
  w.U8(0);
  w.U8(0);
  w.U32(static_cast<std::uint32_t>(payload.size()));
  w.out.insert(w.out.end(), payload.begin(), payload.end());
  return w.out;
}

std::vector<std::uint8_t> GreetingFrame(const std::string& name) { return TextFrame(ShareFrame::Greeting, name); }

std::vector<std::uint8_t> TextFrame(ShareFrame kind, const std::string& text) {
  Writer w;
  w.Text(text);
  return ShareFrameBytes(kind, w.out);
}

std::vector<std::uint8_t> RequestFrame(const ShareAsk& ask) {
  Writer w;
  w.Text(ask.name);
  w.U8(ask.acceptAny ? 1 : 0);
  return ShareFrameBytes(ShareFrame::Request, w.out);
}

// ReadResult mirrors this order field by field; a changed layout under the same kShareVersion
// would pass the header check and be misread. The timedOut, cutWhile, cutInOwedDrain and freshLine
// fields are not sent, because LineSession::Capture works them out for the asking side.
std::vector<std::uint8_t> ResultFrame(const JudgedCapture& j, const ScreenSnapshot& snap, const ReadLog& log) {
  Writer w;
  const CaptureOutcome& o = j.outcome;
  w.U8(static_cast<std::uint8_t>(o.step));
  w.U8(static_cast<std::uint8_t>(o.openFailure));
  w.Text(o.openDetail);
  w.U8(o.readFailed ? 1 : 0);
  w.U32(o.expected);
  w.U32(o.got);
  w.U32(o.bytesWritten);
  w.Text(o.status);
  w.Text(j.rejection);
  w.Text(j.reason);
  w.U32(j.nextQuietMs);
  w.U32(j.captures);
  w.U8(j.witnessed ? 1 : 0);
  w.U8(j.retracted ? 1 : 0);
  w.Text(j.retraction);
  // The screen: its header bytes, its words and its colour sets.
  const bool whole = snap.cols >= 0 && snap.cols <= 255 && snap.rows >= 0 && snap.rows <= 255 &&
                     snap.words.size() == static_cast<std::size_t>(snap.cols) * static_cast<std::size_t>(snap.rows);
  // Each dimension has one byte, so a snapshot that does not fit, or whose words do not match its
  // size, goes as 0 by 0 with no words. ReadResult refuses that only for a screen that stood.
  w.U8(whole ? static_cast<std::uint8_t>(snap.cols) : 0);
  w.U8(whole ? static_cast<std::uint8_t>(snap.rows) : 0);
  w.U8(static_cast<std::uint8_t>(snap.displayType));
  w.U8(static_cast<std::uint8_t>(snap.tileMode));
  if (whole) {
    for (std::uint16_t word : snap.words) {
      w.U8(static_cast<std::uint8_t>(word));
      w.U8(static_cast<std::uint8_t>(word >> 8));
    }
  }
  for (std::uint32_t c : snap.colors) w.U32(c);
  // The log: what the outputs and the reasons read of it.
  w.Bytes(log.received());
  // Capped at the count ReadResult still accepts.
  w.U8(static_cast<std::uint8_t>(std::min(log.reads(), kMostReads)));
  w.U8(static_cast<std::uint8_t>(log.afterReply()));
  w.U32(log.bytesAfterReply());
  w.U32(log.drained());
  w.U32(log.stallSeenMs());
  w.U32(log.drainQuietMs());
  w.U8(log.headerCutShort() ? 1 : 0);
  return ShareFrameBytes(ShareFrame::Result, w.out);
}

// h must point to at least 12 bytes. *kind and *length are set only on success, and the length is
// then at most kMostShareFrame.
bool ReadShareHeader(const std::uint8_t* h, ShareFrame* kind, std::uint32_t* length, std::string* why) {
  const auto fail = [why](const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  };
  for (int i = 0; i < 4; ++i) {
    if (h[i] != kMagic[i]) return fail("it does not speak this program's sharing (a frame with another mark)");
  }
  if (h[4] != kShareVersion) {
    return fail("it speaks sharing version " + std::to_string(h[4]) + ", this program version " +
                std::to_string(kShareVersion));
  }
  if (h[5] < static_cast<std::uint8_t>(ShareFrame::Greeting) || h[5] > static_cast<std::uint8_t>(ShareFrame::Refused)) {
    return fail("a frame of unknown kind " + std::to_string(h[5]));
  }
  if (h[6] != 0 || h[7] != 0) return fail("a frame with reserved bits set");
  // Each byte is widened before its shift, as a high byte shifted by 24 would overflow an int.
  const std::uint32_t n = std::uint32_t{h[8]} | std::uint32_t{h[9]} << 8 | std::uint32_t{h[10]} << 16 |
                          std::uint32_t{h[11]} << 24;
  if (n > kMostShareFrame) {
    return fail("a frame of " + std::to_string(n) + " bytes, more than the " + std::to_string(kMostShareFrame) +
                " any holder sends");
  }
  *kind = static_cast<ShareFrame>(h[5]);
  *length = n;
  return true;
}

// *text may already be changed when this returns false, for instance when bytes follow the text.
bool ReadText(const std::vector<std::uint8_t>& payload, std::string* text, std::string* why) {
  Reader r(payload);
  *text = r.Text();
  return r.End(why);
}

bool ReadRequest(const std::vector<std::uint8_t>& payload, ShareAsk* ask, std::string* why) {
  Reader r(payload);
  ask->name = r.Text();
  ask->acceptAny = r.Flag();
  return r.End(why);
}

// Everything is built in locals and moved into *served at the very end, so a refused payload
// leaves *served as it was.
bool ReadResult(const std::vector<std::uint8_t>& payload, ServedCapture* served, std::string* why) {
  Reader r(payload);
  JudgedCapture j;
  CaptureOutcome& o = j.outcome;
  o.step = static_cast<CaptureStep>(r.Enum(static_cast<std::uint8_t>(CaptureStep::Accepted), "capture step"));
  o.openFailure = static_cast<OpenFailure>(r.Enum(static_cast<std::uint8_t>(OpenFailure::Other), "open failure"));
  o.openDetail = r.Text();
  o.readFailed = r.Flag();
  o.expected = r.U32();
  o.got = r.U32();
  o.bytesWritten = r.U32();
  o.status = r.Text();
  j.rejection = r.Text();
  j.reason = r.Text();
  j.nextQuietMs = r.U32();
  j.captures = r.U32();
  if (r.ok() && (j.captures < 1 || j.captures > kMostJudgedCaptures)) r.Fail("a judgement of " + std::to_string(j.captures) + " captures");
  j.witnessed = r.Flag();
  j.retracted = r.Flag();
  j.retraction = r.Text();
  ScreenSnapshot snap;
  snap.cols = r.U8();
  snap.rows = r.U8();
  snap.displayType = r.U8();
  snap.tileMode = r.U8();
  if (r.ok()) {
    // One byte a side bounds this at 255 * 255 = 65025 words, however short the payload turns out
    // to be.
    snap.words.resize(static_cast<std::size_t>(snap.cols) * static_cast<std::size_t>(snap.rows));
    for (std::uint16_t& word : snap.words) {
      // The low byte needs its own statement: the operands of | have no fixed order, so two reads
      // in one expression could swap the bytes.
      const std::uint8_t lo = r.U8();
      word = static_cast<std::uint16_t>(lo | r.U8() << 8);
      if (!r.ok()) break;
    }
  }
  for (std::uint32_t& c : snap.colors) c = r.U32();
  ReadLog log;
  const std::vector<std::uint8_t> received = r.Bytes();
  const std::uint8_t reads = r.U8();
  if (r.ok() && reads > kMostReads) r.Fail("a log of " + std::to_string(reads) + " reads");
  const auto after = static_cast<AfterReply>(r.Enum(static_cast<std::uint8_t>(AfterReply::Unknown), "look after the reply"));
  const std::uint32_t bytesAfter = r.U32();
  const std::uint32_t drained = r.U32();
  const std::uint32_t stall = r.U32();
  const std::uint32_t drainQuiet = r.U32();
  const bool cutShort = r.Flag();
  // Nothing read so far is relied on before this point, where a failure in any field above shows.
  if (!r.End(why)) return false;
  // A screen that stood is the one its status line and its bytes say.
  if (o.accepted() && j.rejection.empty()) {
    // An 80 by 25 screen has 2000 words, so 4000 bytes plus four for each colour set; received
    // must hold at least four more than that.
    const std::size_t whole = 2 * snap.words.size() + 4 * kColorSetCount;  // as BytesRead counts
    if (snap.cols == 0 || snap.rows == 0 || received.size() < 4 + whole ||
        o.status != ComposeStatusLine(snap.cols, snap.rows, static_cast<std::uint32_t>(whole), snap.displayType,
                                      snap.tileMode)) {
      if (why != nullptr) *why = "a screen that stood whose status line or bytes do not match it";
      return false;
    }
  }
  // The frame carries the number of reads and their joined bytes, not which read brought what, so
  // the reads are counted first and the bytes added in one piece.
  for (std::uint8_t i = 0; i < reads; ++i) log.StartRead();
  log.Add(received.data(), static_cast<std::uint32_t>(received.size()));
  log.NoteAfterReply(after, bytesAfter);
  // Only the count of drained bytes was sent, hence no data here.
  log.NoteDrained(nullptr, 0, drained);
  log.NoteStall(stall);
  log.NoteDrainQuiet(drainQuiet);
  if (cutShort) log.NoteHeaderCutShort();
  served->judged = std::move(j);
  served->snap = std::move(snap);
  served->log = std::move(log);
  return true;
}

}  // namespace quorlen1
