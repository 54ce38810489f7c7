// An emulated board on a pseudo-terminal: it waits for the screen request (0xF5
// then "Screen") and answers each one with a reply, optionally spoiled by one of
// the fault modes. Tests link this directly; quorlen1-board is a thin front end.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorlen1::board {

enum class DemoScreen : std::uint8_t { Vga16, Vga32, Xga16, Xga32 };

// "vga16", "vga32", "xga16", "xga32".
bool ParseDemoName(const std::string& name, DemoScreen& screen);

// A whole reply (header, words, colour sets) of a built-in status screen:
// VGA 640x480 is 40 x 30 tiles of 16x16 or 40 x 15 of 16x32; XGA 1024x768 is
// 64 x 48 or 64 x 24.
std::vector<std::uint8_t> DemoReply(DemoScreen screen);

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

class Board {
 public:
  // Opens a pseudo-terminal pair in raw mode. Null with *error set on failure.
  static std::unique_ptr<Board> Open(BoardConfig config, std::string* error = nullptr);
  ~Board();  // stops and joins the thread, closes the pty
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The terminal the PC side opens.
  const std::string& Path() const { return path_; }

  // Serves requests in a thread of its own until Stop (or the first answer, once).
  void Start();
  // Serves requests in the calling thread until Stop (or the first answer, once).
  void Run();
  // Safe from a signal handler and from any thread.
  void Stop();

  unsigned Requests() const { return requests_.load(); }
  unsigned Answers() const { return answers_.load(); }

 private:
  Board(BoardConfig config, int master, int slave, int stopRead, int stopWrite, std::string path);
  // false when stopped or when nobody takes the bytes.
  bool SendAnswer(const std::vector<std::uint8_t>& bytes);
  bool WaitForStop(int ms);  // true when Stop was called
  void WaitUntilTaken();

  BoardConfig config_;
  int master_;
  int slave_;  // kept open so the line stays up between the PC side's opens
  int stopRead_;
  int stopWrite_;
  std::string path_;
  std::atomic<bool> stopped_{false};
  std::atomic<unsigned> requests_{0};
  std::atomic<unsigned> answers_{0};
  std::thread thread_;
};

}  // namespace quorlen1::board
