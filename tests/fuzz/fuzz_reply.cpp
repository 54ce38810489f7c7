// Arbitrary reply bytes through the whole capture over an in-memory port, then
// every cell of whatever landed in the snapshot is laid out. Two captures share
// one snapshot, so a reply that fails part way leaves a half-new screen for the
// next, as it does in the dialog.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/fake_port.h"
#include "view/layout.h"

namespace {

class NullHost : public quorlen1::CaptureHost {
 public:
  void SetStatusText(const std::string&) override {}
  void RequestRepaint() override {}
  void ReportAssertion(const char*, int) override {}
};

void CheckAndLayOut(const quorlen1::ScreenSnapshot& snap) {
  if (snap.words.size() != static_cast<std::size_t>(snap.cols) * static_cast<std::size_t>(snap.rows)) {
    __builtin_trap();  // the invariant every reader relies on
  }
  std::int64_t sum = 0;
  quorlen1::LayoutCells(snap, [&sum](const quorlen1::ScreenCell& c) {
    if (c.glyph.codePoint == 0 || c.clipRect.bottom <= c.clipRect.top) __builtin_trap();
    sum += c.x + c.yText;
  });
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorlen1::ScreenSnapshot snap;
  NullHost host;
  // The first byte splits the input into two replies.
  const std::size_t split = size == 0 ? 0 : (data[0] * size) / 256;
  const std::vector<std::uint8_t> first(data, data + split);
  const std::vector<std::uint8_t> second(data + split, data + size);
  for (const auto* reply : {&first, &second}) {
    quorlen1::testing::FakePortSystem ports;
    ports.script.reply = *reply;
    quorlen1::CommLink link;
    quorlen1::RunCapture(ports, link, "Com3", snap, host);
    if (link.m_hComm) __builtin_trap();  // the port is never left open
    CheckAndLayOut(snap);
  }
  return 0;
}
