// Any byte stream a server may send, through the Telnet decoder and the COM-PORT
// link: the negotiation, the settings, the drain and the reads. Whatever comes,
// the decoder keeps bounded events, the link's data never exceeds what was sent,
// its answers to the server stay few, and every call ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/telnet.h"
#include "link/telnet_link.h"

namespace {

using quorlen1::link::ByteLink;
using quorlen1::link::Clock;
using quorlen1::link::Deadline;

// Serves the input in pieces whose sizes the input also picks, on a virtual clock:
// each wait that finds nothing moves the clock to its deadline.
class FuzzedServer : public ByteLink {
 public:
  FuzzedServer(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  Clock::time_point Now() override { return now_; }
  Result WaitForBytes(const Deadline& until) override {
    if (next_ < size_) return Result::Ready;
    if (!until.bounded) return Result::Failed;
    now_ = std::max(now_, until.at);
    return Result::TimedOut;
  }
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken, Clock::time_point* arrival) override {
    // A piece is 1 to 64 bytes, its length taken from the byte before it.
    const std::size_t piece = next_ == 0 ? 1 : (data_[next_ - 1] & 63u) + 1;
    const std::size_t k = std::min<std::size_t>({piece, n, size_ - next_});
    std::copy(data_ + next_, data_ + next_ + k, out);
    next_ += k;
    *taken = static_cast<std::uint32_t>(k);
    *arrival = now_;
    return true;
  }
  bool Send(const std::uint8_t*, std::uint32_t n, std::uint32_t* sent, const Deadline&) override {
    sentBytes += n;
    *sent = n;
    return true;
  }
  bool DropInput() override { return true; }
  bool Queued(std::uint32_t* n) override {
    *n = static_cast<std::uint32_t>(size_ - next_);
    return true;
  }
  bool Close() override { return true; }
  std::size_t sentBytes = 0;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
  Clock::time_point now_{};
};

void CheckDecoder(const std::uint8_t* data, std::size_t size) {
  quorlen1::link::telnet::Decoder d;
  std::vector<std::uint8_t> out;
  std::vector<quorlen1::link::telnet::Event> events;
  d.Feed(data, size, out, events);
  if (out.size() > size) __builtin_trap();
  for (const auto& e : events) {
    if (e.payload.size() > quorlen1::link::telnet::kMaxSubPayload) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckDecoder(data, size);

  auto raw = std::make_unique<FuzzedServer>(data, size);
  FuzzedServer& server = *raw;
  quorlen1::link::TelnetLink link(std::move(raw));
  const auto until = [&link](std::uint32_t ms) {
    return Deadline{true, quorlen1::link::After(link.Now(), ms)};
  };
  std::size_t dataSeen = 0;
  if (link.Negotiate(until(5000)) == quorlen1::link::TelnetLink::Agreement::Agreed) {
    quorlen1::link::ComPortSettings settings(link);
    quorlen1::Dcb dcb;
    settings.Get(dcb);
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    settings.Set(dcb);
    std::uint32_t queued = 0;
    link.Queued(&queued);
    dataSeen += queued;
    link.DropInput();
    std::vector<std::uint8_t> buf(4096);
    for (int i = 0; i < 4; ++i) {
      std::uint32_t got = 0;
      const bool ok = quorlen1::link::ReadUnderTimeouts(
          link, quorlen1::CommTimeouts{50, 10, 50, 10, 50}, buf.data(), 4096, &got);
      if (got > 4096) __builtin_trap();
      dataSeen += got;
      if (!ok) break;
    }
    settings.TakeErrors();
  }
  if (dataSeen > size) __builtin_trap();
  // Our own bytes: the greeting, the requests, and at most one refusal per option.
  if (server.sentBytes > 15 + 2 * 256 * 3 + 12 * 64) __builtin_trap();
  link.Close();
  return 0;
}
