// The board's side of the exchange, with nothing of the line in it: which bytes
// one answer sends, and where requests are in the bytes received. Standard C++
// only, so the pseudo-terminal board and an in-process one share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/exchange.h"  // ReplyBytes

namespace quorlen1::board {

// The most bytes --trailing (and a script's noise step) may add after a reply.
constexpr std::uint32_t kMostTrailingBytes = 1u << 20;

// The most a saved reply file may hold: one whole reply of the largest screen
// (255 x 255 tiles), then as many bytes as a board's trailing fault sends after
// it, which a capture saved with its reply. The board answers with no more of
// the file than its header announces.
constexpr std::size_t kMostReplyFileBytes = ReplyBytes(255, 255) + kMostTrailingBytes;

struct BoardConfig {
  std::vector<std::uint8_t> reply;  // header, word block, colour block
  bool silent = false;              // takes requests, never answers
  bool shortHeader = false;         // sends 3 of the 4 header bytes and nothing more
  std::uint32_t shortWords = 0;     // the reply ends this many bytes before the word block's end
  std::uint32_t shortColors = 0;    // the reply ends this many bytes before the colour block's end
  std::int64_t pauseAt = -1;        // stops for pauseMs after this many bytes of the answer
  std::uint32_t pauseMs = 0;
  std::uint32_t trailing = 0;       // extra bytes after the colour block
  std::uint32_t baud = 0;           // paces the answer at 10 bits a byte; 0: as fast as taken
  bool once = false;                // ends after the first answer
};

// The bytes one answer sends, with the faults of config applied. A reply shorter
// than its header announces is sent as it is.
std::vector<std::uint8_t> AnswerBytes(const BoardConfig& config);

// Finds whole requests in a byte stream. Anything else is skipped; a request
// code in the middle of a broken request starts a new one.
class RequestScanner {
 public:
  bool Feed(std::uint8_t byte);  // true when byte completes a request

 private:
  std::size_t matched_ = 0;
};

}  // namespace quorlen1::board
