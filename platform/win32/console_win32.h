// The command line's console on Windows: text that reaches a console as the
// characters meant (UTF-16 through WriteConsoleW, whatever the code page) and a
// redirected stream as UTF-8 bytes without a byte-order mark; whether each
// stream is a console; and --watch's redraw in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/text_win32.h"
#include "platform/win32/win32_api.h"

namespace quorlen1 {

enum class StdStream : std::uint8_t { Out, Err };

// One of the standard streams. On a console, the text written may move the
// cursor as --watch and the progress line need: "\r" (column 1), ESC "[K"
// (clear to the end of the line), ESC "[H" (top left of the window), ESC "[J"
// (clear below the cursor). Virtual terminal processing is turned on for them
// where the console has it (and the old mode given back at the end); where it
// has not, the four are carried out with the console's cursor calls. Which way
// is found out when the first sequence is written, so a command that writes
// none leaves the console's mode alone.
class ConsoleStream {
 public:
  explicit ConsoleStream(StdStream which);
  explicit ConsoleStream(HANDLE handle);  // any handle, for tests
  ~ConsoleStream();
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  // A console screen buffer (GetConsoleMode answers for it), not a file or pipe.
  bool IsConsole() const { return console_; }
  bool UsesVirtualTerminal();
  // All of text, or false with *why set. UTF-8 in; a console gets UTF-16, a
  // file or pipe the bytes as they are.
  bool Write(const std::string& utf8, std::string* why);
  // Bytes as they are, console or not (a picture on stdout).
  bool WriteBytes(const void* data, std::size_t n, std::string* why);
  HANDLE handle() const { return handle_; }

  // Forces the cursor calls even where the console has the sequences (tests).
  void UseCursorCalls();

 private:
  bool WriteConsoleText(const std::wstring& text, std::string* why);
  bool ClearCells(bool toWindowBottom, std::string* why);
  void ChooseWay();

  HANDLE handle_;
  bool console_;
  bool chosen_ = false;
  bool virtualTerminal_ = false;
  bool restoreMode_ = false;
  DWORD oldMode_ = 0;
};

}  // namespace quorlen1
