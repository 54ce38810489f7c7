// A script for the emulated board: timed steps that change what it shows and
// how it answers, so a test can watch a board boot, change its screen, fall
// silent, reboot and send noise. Standard C++ only; the pseudo-terminal board
// carries the steps out (board.h).
//
// One step a line, in time order; '#' starts a comment, blank lines are skipped:
//     SECONDS show demo NAME        answer with that demo screen from then on
//     SECONDS show reply FILE       ... with a saved raw reply (quorlen1-grab --raw)
//     SECONDS write ROW COL TEXT    write TEXT (to the end of the line) onto the screen
//                                   shown, from tile row ROW, column COL, in each
//                                   cell's own colours (16x16 tiles: the lower halves
//                                   into row ROW+1)
//     SECONDS silent                take requests, answer none
//     SECONDS answer                answer again
//     SECONDS reboot MS             drop the line: the terminal goes away, and after MS
//                                   milliseconds a new one comes (its path printed, the
//                                   --link made to point at it)
//     SECONDS noise N               send N bytes that are no reply
//     SECONDS end                   end, as an interrupt would
// SECONDS count from the board's start (decimal, such as 2.5). A step is taken
// between answers, never in one: an answer under way is sent whole, and every
// request already read is answered first; nothing is taken from the line that
// was not read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorlen1::board {

struct ScriptStep {
  enum class Kind : std::uint8_t { Show, Write, Silent, Answer, Reboot, Noise, End };
  double at = 0;  // seconds from the start
  Kind kind = Kind::Show;
  std::vector<std::uint8_t> reply;  // Show
  int row = 0, col = 0;             // Write
  std::string text;                 // Write: the device codes, one byte a cell
  std::uint32_t count = 0;          // Reboot: milliseconds; Noise: bytes
  int fileLine = 0;
};

// The most a script file may hold: far more steps than a test or a demo takes,
// little enough to read whole.
constexpr std::size_t kMostScriptBytes = 1u << 20;
// The most the replies a script shows may hold together: each may be a whole
// reply file (answer.h), and a script may name one many times.
constexpr std::size_t kMostScriptReplyBytes = 64u << 20;

// Reads a file's bytes whole; false with *why.
using ReadWhole = std::function<bool(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why)>;

// False with *why ("line N: ...") when a step cannot be read, or when the
// replies it has read come to more than kMostScriptReplyBytes.
bool ParseScript(const std::string& text, const ReadWhole& read, std::vector<ScriptStep>* steps,
                 std::string* why);

// Writes codes onto a whole reply's word block from tile row, col (clipped to the
// screen), keeping each cell's colour set; in 16x16 tiles the lower halves go into
// the row below. False when the reply has no whole word block.
bool WriteOnReply(std::vector<std::uint8_t>& reply, int row, int col, const std::string& codes);

// N bytes that are no reply and hold no request: the same for the same N.
std::vector<std::uint8_t> NoiseBytes(std::uint32_t n);

}  // namespace quorlen1::board
