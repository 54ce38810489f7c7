#include "link/telnet_link.h"

#include "link/net_line.h"

#include <algorithm>
#include <cstring>

namespace quorlen1::link {
namespace {

using telnet::Event;

// The most one wait takes from the socket.
constexpr std::size_t kChunk = 4096;
static_assert(TelnetLink::kMaxEarlyData <= TelnetLink::kMaxBuffered,
              "data before the agreement is held like any other");
// How long a negotiation answer may wait for room to be sent.
constexpr std::uint32_t kReplyMs = 1000;

}  // namespace

TelnetLink::TelnetLink(std::unique_ptr<ByteLink> raw) : raw_(std::move(raw)) {}

TelnetLink::Agreement TelnetLink::Negotiate(const Deadline& until) {
  std::vector<std::uint8_t> hello;
  telnet::AppendNegotiation(hello, telnet::kWill, telnet::kBinary);
  telnet::AppendNegotiation(hello, telnet::kDo, telnet::kBinary);
  telnet::AppendNegotiation(hello, telnet::kWill, telnet::kSuppressGoAhead);
  telnet::AppendNegotiation(hello, telnet::kDo, telnet::kSuppressGoAhead);
  telnet::AppendNegotiation(hello, telnet::kWill, telnet::kComPort);
  if (!SendRaw(hello, until)) return closed_ ? Agreement::Closed : Agreement::Failed;
  negotiating_ = true;
  const Agreement a = [&] {
    // Every way out is checked after each wait: a server that never stops
    // sending never lets a wait time out.
    while (comPort_ == OptionState::Offered) {
      bool timedOut = false;
      const bool ok = Pump(until, &timedOut);
      // An answer is an answer even if what came after it failed the link: the
      // caller sees that (Flooded, HangsUp) as coming after the agreement.
      if (comPort_ != OptionState::Offered) break;
      if (flooded_) return Agreement::Flood;
      if (!ok) return closed_ ? Agreement::Closed : Agreement::Failed;
      if (Buffered() >= kMaxEarlyData) return Agreement::DataFirst;
      if (timedOut || Passed(until)) {
        return commands_ > 0 || decoder_.InCommand() ? Agreement::Unfinished : Agreement::NoAnswer;
      }
    }
    return comPort_ == OptionState::On ? Agreement::Agreed : Agreement::Declined;
  }();
  negotiating_ = false;
  return a;
}

bool TelnetLink::HangsUp(const Deadline& until, std::string* said) {
  for (;;) {
    // A server that fills the queue is sending, not hanging up.
    if (Buffered() >= kMaxBuffered) return false;
    bool timedOut = false;
    if (!Pump(until, &timedOut)) break;
    if (timedOut || Passed(until)) return false;
  }
  if (!closed_) return false;
  *said = Said();
  return true;
}

std::string TelnetLink::Said() const { return FirstLinePrintable(in_.data() + taken_, in_.size() - taken_); }

// Sends one COM-PORT request and pumps until its answer fills the slot for code. One answer per
// code is kept, so two requests with the same code must not overlap.
bool TelnetLink::Ask(std::uint8_t code, const std::vector<std::uint8_t>& value,
                     std::vector<std::uint8_t>* answer, const Deadline& until) {
  if (code >= answers_.size()) return false;
  Answer& slot = answers_[code];
  // Cleared before sending, or the answer to an earlier request would end the wait at once.
  slot.have = false;
  std::vector<std::uint8_t> payload(value.size() + 1);
  payload[0] = code;
  std::copy(value.begin(), value.end(), payload.begin() + 1);
  std::vector<std::uint8_t> bytes;
  telnet::AppendSub(bytes, telnet::kComPort, payload);
  if (!SendRaw(bytes, until)) return false;
  while (!slot.have) {
    bool timedOut = false;
    if (!Pump(until, &timedOut)) return false;
    if (!slot.have && (timedOut || Passed(until))) return false;
  }
  if (answer) *answer = slot.value;
  return true;
}

std::uint32_t TelnetLink::TakeLineErrors() {
  const std::uint32_t e = lineErrors_;
  lineErrors_ = 0;
  return e;
}

void TelnetLink::Handle(const Event& e) {
  // The greeting ends with the answer on COM-PORT; what comes after it counts
  // against the connection's bound alone.
  if (negotiating_ && comPort_ == OptionState::Offered && ++commands_ > kMaxGreetingCommands) flooded_ = true;
  if (e.kind != Event::Kind::Sub && e.kind != Event::Kind::Command &&
      ++optionCommands_ > kMaxOptionCommands) {
    flooded_ = true;
  }
  if (flooded_) return;
  const std::uint8_t opt = e.code;
  const bool ours = opt == telnet::kBinary || opt == telnet::kSuppressGoAhead;
  switch (e.kind) {
    case Event::Kind::Do:
      if (opt == telnet::kBinary) sendBinary_ = true;
      if (opt == telnet::kComPort) {
        comPort_ = OptionState::On;
      } else if (!ours && !refused_[opt]) {
        refused_[opt] = true;
        telnet::AppendNegotiation(replies_, telnet::kWont, opt);
      }
      break;
    case Event::Kind::Dont:
      if (opt == telnet::kBinary) sendBinary_ = false;
      if (opt == telnet::kComPort) comPort_ = OptionState::Off;
      break;
    case Event::Kind::Will:
      if (opt == telnet::kBinary) receiveBinary_ = true;
      if (!ours && !refused_[opt]) {
        refused_[opt] = true;
        telnet::AppendNegotiation(replies_, telnet::kDont, opt);
      }
      break;
    case Event::Kind::Wont:
      if (opt == telnet::kBinary) receiveBinary_ = false;
      break;
    case Event::Kind::Command:
      break;
    case Event::Kind::Sub: {
      if (opt != telnet::kComPort || e.payload.empty()) break;
      const std::uint8_t code = e.payload[0];
      if (code < com_port::kServerOffset) break;  // a request of the server's: not ours to serve
      const std::uint8_t asked = static_cast<std::uint8_t>(code - com_port::kServerOffset);
      if (asked == com_port::kNotifyLineState && e.payload.size() >= 2) {
        const std::uint8_t s = e.payload[1];
        if (s & 0x02) lineErrors_ |= kCeOverrun;
        if (s & 0x04) lineErrors_ |= kCeRxParity;
        if (s & 0x08) lineErrors_ |= kCeFrame;
        if (s & 0x10) lineErrors_ |= kCeBreak;
      }
      if (asked < answers_.size()) {
        answers_[asked].have = true;
        answers_[asked].value.assign(e.payload.begin() + 1, e.payload.end());
      }
      break;
    }
  }
}

bool TelnetLink::SendRaw(const std::vector<std::uint8_t>& bytes, const Deadline& until) {
  if (failed_) return false;
  std::uint32_t sent = 0;
  const auto n = static_cast<std::uint32_t>(bytes.size());
  if (!raw_->Send(bytes.data(), n, &sent, until) || sent != n) {
    failed_ = true;  // a Telnet stream cut in the middle of a sequence is lost
    return false;
  }
  return true;
}

// One wait and at most one take. True with *timedOut set means nothing came; true without it does
// not promise data, as the chunk may have held only commands. False means that the link failed or
// the wait was broken off.
bool TelnetLink::Pump(const Deadline& until, bool* timedOut, std::size_t* got) {
  *timedOut = false;
  if (got) *got = 0;
  if (failed_) return false;
  const Result r = raw_->WaitForBytes(until);
  if (r == Result::Failed) return false;  // an interruption: the link stays usable for close
  if (r == Result::TimedOut) {
    *timedOut = true;
    return true;
  }
  // No more than the queue has room for (decoding never makes more bytes), or
  // a chunk when it is full and the caller must read on.
  const std::size_t room = kMaxBuffered - std::min(Buffered(), kMaxBuffered);
  std::uint8_t chunk[kChunk];
  std::uint32_t n = 0;
  Clock::time_point arrival = raw_->Now();
  const bool ok =
      raw_->Take(chunk, static_cast<std::uint32_t>(room > 0 ? std::min(room, kChunk) : kChunk), &n, &arrival);
  if (got) *got = n;
  // Taken bytes are removed only once they make up about half the queue, so small reads do not
  // move the rest each time. This comes before the size is noted below, as erasing shifts the
  // indexes.
  if (taken_ > 0 && taken_ >= in_.size() / 2) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
  }
  const std::size_t before = in_.size();
  std::vector<Event> events;
  decoder_.Feed(chunk, n, in_, events);
  for (const Event& e : events) Handle(e);
  if (!receiveBinary_) UnstuffCarriageReturns(before);
  // The oldest bytes are kept and the newest cut; the loss is reported as kCeRxOver.
  if (Buffered() > kMaxBuffered) {
    in_.resize(taken_ + kMaxBuffered);
    lineErrors_ |= kCeRxOver;
  }
  // A chunk that adds no data leaves the time alone, so commands do not stretch a read's interval
  // time-out.
  if (in_.size() > before) lastArrival_ = arrival;
  if (flooded_) failed_ = true;
  if (!ok) {
    closed_ = true;
    failed_ = true;
    return false;
  }
  if (failed_) return false;
  if (!replies_.empty()) {
    std::vector<std::uint8_t> out;
    out.swap(replies_);
    // The replies have their own limit: the caller's deadline may be the present moment, as in
    // PumpWaiting, and would leave no time to send.
    if (!SendRaw(out, {true, After(raw_->Now(), kReplyMs)})) return false;
  }
  return true;
}

// Takes in what the socket holds at this moment, without waiting for more; with keep false the
// queue is thrown away along with it.
bool TelnetLink::PumpWaiting(bool keep) {
  // A hang-up after data is seen by the read of that data, not here.
  bool had = false;
  auto drop = [&] {
    had = had || Buffered() > 0;
    if (keep) return;
    in_.clear();
    taken_ = 0;
  };
  drop();
  if (failed_) return had || !closed_;
  std::uint32_t waiting = 0;
  if (!raw_->Queued(&waiting)) return false;
  // The count is fixed at the start, so a server that keeps sending cannot hold the loop.
  std::size_t left = waiting;
  while (left > 0 && (!keep || Buffered() < kMaxBuffered)) {
    bool timedOut = false;
    std::size_t got = 0;
    const bool ok = Pump({true, raw_->Now()}, &timedOut, &got);
    drop();
    if (!ok) return had;
    if (timedOut || got == 0) return true;
    left -= std::min(left, got);
  }
  return true;
}

ByteWait::Result TelnetLink::WaitForBytes(const Deadline& until) {
  for (;;) {
    if (Buffered() > 0) return Result::Ready;
    if (failed_) return Result::Failed;
    bool timedOut = false;
    // The last chunk before a hang-up may have brought data, which is handed out before the
    // failure.
    if (!Pump(until, &timedOut)) return Buffered() > 0 ? Result::Ready : Result::Failed;
    if (Buffered() > 0) return Result::Ready;
    if (timedOut || Passed(until)) return Result::TimedOut;
  }
}

bool TelnetLink::Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
                      Clock::time_point* arrival) {
  const std::size_t k = std::min<std::size_t>(n, Buffered());
  if (k > 0) std::memcpy(out, in_.data() + taken_, k);
  taken_ += k;
  *taken = static_cast<std::uint32_t>(k);
  *arrival = lastArrival_;
  // Bytes the server sent before it hung up are still read; then the read fails.
  return !(failed_ && Buffered() == 0 && k < n);
}

// Without the binary option a bare CR travels as CR NUL (RFC 854): the NUL
// after a CR is the server's, not the board's.
void TelnetLink::UnstuffCarriageReturns(std::size_t from) {
  // Packs the bytes in place, with out never ahead of i. CR NUL A becomes CR A; of CR NUL NUL the
  // second NUL stays, as it does not follow a CR.
  std::size_t out = from;
  for (std::size_t i = from; i < in_.size(); ++i) {
    const std::uint8_t b = in_[i];
    const bool stuffed = afterCr_ && b == 0;
    afterCr_ = b == '\r';
    if (!stuffed) in_[out++] = b;
  }
  in_.resize(out);
}

// *sent ends as 0 or n: after doubling and stuffing, a partial count could not be given in the
// caller's bytes.
bool TelnetLink::Send(const std::uint8_t* data, std::uint32_t n, std::uint32_t* sent,
                      const Deadline& until) {
  *sent = 0;
  if (failed_) return false;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(n + n / 8 + 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    bytes.push_back(data[i]);
    if (data[i] == telnet::kIac) bytes.push_back(telnet::kIac);
    if (data[i] == '\r' && !sendBinary_) bytes.push_back(0);
  }
  if (!SendRaw(bytes, until)) return false;
  *sent = n;
  return true;
}

// The server is told to empty its receive buffer first; then the bytes it had already sent are
// dropped on this side.
bool TelnetLink::DropInput() {
  std::vector<std::uint8_t> purge;
  telnet::AppendSub(purge, telnet::kComPort, {com_port::kPurgeData, com_port::kPurgeReceived});
  if (!SendRaw(purge, {true, After(raw_->Now(), kReplyMs)})) return false;
  // What the socket holds was received too, beyond what the queue has.
  return PumpWaiting(false);
}

bool TelnetLink::Queued(std::uint32_t* n) {
  const bool ok = PumpWaiting();
  *n = static_cast<std::uint32_t>(std::min<std::size_t>(Buffered(), 0xFFFFFFFFu));
  return ok;
}

bool TelnetLink::Close() { return raw_->Close(); }

// Get starts from this record, so fields that no answer covers, such as XonChar, reach the caller
// with these values until a Set stores others.
ComPortSettings::ComPortSettings(TelnetLink& link) : link_(link) {
  dcb_.DCBlength = 28;
  dcb_.fBinary = 1;
  dcb_.fDtrControl = 1;
  dcb_.fRtsControl = 1;
  dcb_.XonChar = 0x11;
  dcb_.XoffChar = 0x13;
}

namespace {

// The values and answers in Get and Set are matched to these codes by index, so a change of order
// here must be made there too.
constexpr std::array<std::uint8_t, 5> kSettingCodes = {
    com_port::kSetBaudRate, com_port::kSetDataSize, com_port::kSetParity, com_port::kSetStopSize,
    com_port::kSetControl};

// RFC 2217 values and the record's.
constexpr std::uint8_t kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3;
constexpr std::uint8_t kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3;

// 115200 is 0x0001C200 and gives the bytes 0, 1, 194, 0.
std::vector<std::uint8_t> BigEndian(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace

ComPortSettings::Confirmation ComPortSettings::AskAll(const std::array<std::vector<std::uint8_t>, 5>& values,
                                                      std::array<std::vector<std::uint8_t>, 5>& answers) {
  const Deadline until{true, After(link_.Now(), kAnswerMs)};
  for (std::size_t i = 0; i < kSettingCodes.size(); ++i) {
    if (!link_.Ask(kSettingCodes[i], values[i], &answers[i], until)) {
      if (link_.Flooded()) return Confirmation::Flood;
      if (link_.Closed()) return Confirmation::Closed;
      return link_.Now() >= until.at ? Confirmation::NoAnswer : Confirmation::Failed;
    }
    if (answers[i].size() != values[i].size()) return Confirmation::Malformed;
  }
  return Confirmation::Confirmed;
}

ComPortSettings::Confirmation ComPortSettings::Ask(Dcb& dcb) {
  // A value of 0 asks for the current one.
  std::array<std::vector<std::uint8_t>, 5> answers;
  const Confirmation c = AskAll({BigEndian(0), {0}, {0}, {0}, {0}}, answers);
  if (c != Confirmation::Confirmed) return c;
  Dcb d = dcb_;
  const std::vector<std::uint8_t>& b = answers[0];
  d.BaudRate = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  d.ByteSize = answers[1][0];
  const std::uint8_t parity = answers[2][0];
  d.Parity = parity >= 1 && parity <= 5 ? static_cast<std::uint8_t>(parity - 1) : kNoParity;
  const std::uint8_t stop = answers[3][0];
  d.StopBits = stop == kStopTwo ? 2 : stop == kStopOneAndHalf ? 1 : kOneStopBit;
  const std::uint8_t flow = answers[4][0];
  d.fOutxCtsFlow = flow == kFlowHardware ? 1u : 0u;
  d.fRtsControl = flow == kFlowHardware ? 2u : 1u;
  d.fOutX = d.fInX = flow == kFlowXonXoff ? 1u : 0u;
  dcb_ = d;
  dcb = d;
  return c;
}

ComPortSettings::Confirmation ComPortSettings::Confirm() {
  Dcb d;
  const Confirmation c = Ask(d);
  confirmed_ = c == Confirmation::Confirmed;
  return c;
}

bool ComPortSettings::Get(Dcb& dcb) {
  if (confirmed_) {
    confirmed_ = false;
    dcb = dcb_;
    return true;
  }
  return Ask(dcb) == Confirmation::Confirmed;
}

bool ComPortSettings::Set(const Dcb& dcb) {
  if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > 4 ||
      dcb.StopBits > 2) {
    return false;
  }
  const std::uint8_t stop =
      dcb.StopBits == 2 ? kStopTwo : dcb.StopBits == 1 ? kStopOneAndHalf : kStopOne;
  const std::uint8_t flow = dcb.fOutxCtsFlow ? kFlowHardware : kFlowNone;
  const std::array<std::vector<std::uint8_t>, 5> wanted = {
      BigEndian(dcb.BaudRate), {dcb.ByteSize}, {static_cast<std::uint8_t>(dcb.Parity + 1)},
      {stop}, {flow}};
  std::array<std::vector<std::uint8_t>, 5> answers;
  confirmed_ = false;
  if (AskAll(wanted, answers) != Confirmation::Confirmed || answers != wanted) return false;
  dcb_ = dcb;
  dcb_.fOutX = dcb_.fInX = 0;
  return true;
}

}  // namespace quorlen1::link
