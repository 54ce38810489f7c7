// An emulated board on a pseudo-terminal: it waits for the screen request (0xF5
// then "Screen") and answers each one with a reply, optionally spoiled by one of
// the fault modes. Tests link this directly; quorlen1-board is a thin front end.
// What an answer holds and the demo screens are in answer.h and demo.h, which
// need no POSIX.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/answer.h"
#include "emulator/demo.h"
#include "emulator/script.h"

namespace quorlen1::board {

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

  // Timed steps carried out from the start of Run (script.h); newPath is told
  // "" when a reboot takes the terminal away, and the new terminal's path when
  // it comes back. Before Start or Run.
  void SetScript(std::vector<ScriptStep> steps, std::function<void(const std::string&)> newPath);

  unsigned Requests() const { return requests_.load(); }
  unsigned Answers() const { return answers_.load(); }

 private:
  Board(BoardConfig config, int master, int slave, int stopRead, int stopWrite, std::string path);
  // false when stopped or when nobody takes the bytes.
  bool SendAnswer(const std::vector<std::uint8_t>& bytes);
  bool WaitForStop(int ms);  // true when Stop was called
  void WaitUntilTaken();
  // Carries out one step; false when the board is to end.
  bool TakeStep(const ScriptStep& step);

  std::vector<ScriptStep> script_;
  std::function<void(const std::string&)> newPath_;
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
