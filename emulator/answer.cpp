/*
 * Builds the bytes of one board answer by cutting the configured reply at a single end point, and
 * spots requests in incoming bytes with a matcher that carries its position from one call to the
 * next.
 */
#include "emulator/answer.h"

#include <algorithm>

#include "capture/exchange.h"

namespace quorlen1::board {
namespace {

constexpr std::uint8_t kTrailingByte = 0xEE;

}  // namespace

std::vector<std::uint8_t> AnswerBytes(const BoardConfig& config) {
  const std::vector<std::uint8_t>& r = config.reply;
  std::size_t end = r.size();
  if (config.shortHeader) {
    end = std::min<std::size_t>(end, kHeaderBytes - 1);
  } else if (r.size() >= kHeaderBytes) {
    const std::size_t words = 2u * r[2] * r[3];
    const std::size_t wordEnd = kHeaderBytes + words;
    const std::size_t colorEnd = wordEnd + kColorBlockBytes;
    if (config.shortWords > 0) {
      // Capping the cut at the block's size keeps the end from falling inside the header: with
      // r[2] = 80 and r[3] = 30 the block is 4800 bytes, so a cut of 5000 leaves just the header.
      end = std::min(end, wordEnd - std::min<std::size_t>(words, config.shortWords));
    } else if (config.shortColors > 0) {
      end = std::min(end, colorEnd - std::min<std::size_t>(kColorBlockBytes, config.shortColors));
    } else {
      end = std::min(end, colorEnd);
    }
  }
  std::vector<std::uint8_t> out(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(end));
  const bool whole = !config.shortHeader && config.shortWords == 0 && config.shortColors == 0;
  if (whole) out.insert(out.end(), config.trailing, kTrailingByte);
  return out;
}

bool RequestScanner::Feed(std::uint8_t byte) {
  const auto expected = [](std::size_t i) -> std::uint8_t {
    return i == 0 ? kRequestCode : static_cast<std::uint8_t>(kRequestText[i - 1]);
  };
  if (byte == expected(matched_)) {
    ++matched_;
  } else {
    // The byte that broke the match is tested again as a first byte, so a request starting right
    // there is not lost.
    matched_ = byte == kRequestCode ? 1 : 0;
  }
  if (matched_ == 1 + sizeof kRequestText - 1) {
    matched_ = 0;
    return true;
  }
  return false;
}

}  // namespace quorlen1::board
