#include "platform/win32/console_win32.h"

#include <algorithm>

namespace quorlen1 {
namespace {

// WriteConsoleW is asked for at most this many code units at a time; older
// consoles refuse very large writes.
constexpr std::size_t kConsoleChunk = 8192;

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif

HANDLE StdHandle(StdStream which) {
  return ::GetStdHandle(which == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsoleHandle(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != FALSE;
}

// Whether the console carries out a sequence rather than storing its
// characters: some consoles take the mode flag and then show the escape
// characters as text. Moves the cursor one column right with a sequence and
// looks where it went; the cells and the cursor are put back as they were.
bool SequencesTakeEffect(HANDLE h) {
  CONSOLE_SCREEN_BUFFER_INFO before{};
  if (!::GetConsoleScreenBufferInfo(h, &before)) return false;
  const COORD at = before.dwCursorPosition;
  if (at.X + 4 >= before.dwSize.X) return false;  // no room to look; the cursor calls work anywhere
  CHAR_INFO saved[3] = {};
  SMALL_RECT area{at.X, at.Y, static_cast<SHORT>(at.X + 2), at.Y};
  const bool kept = ::ReadConsoleOutputW(h, saved, COORD{3, 1}, COORD{0, 0}, &area) != FALSE;
  DWORD done = 0;
  ::WriteConsoleW(h, L"\x1b[C", 3, &done, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO after{};
  const bool got = ::GetConsoleScreenBufferInfo(h, &after) != FALSE;
  if (kept) {
    SMALL_RECT back{at.X, at.Y, static_cast<SHORT>(at.X + 2), at.Y};
    ::WriteConsoleOutputW(h, saved, COORD{3, 1}, COORD{0, 0}, &back);
  }
  ::SetConsoleCursorPosition(h, at);
  return got && after.dwCursorPosition.Y == at.Y && after.dwCursorPosition.X == at.X + 1;
}

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

bool FailWithLastError(std::string* error) {
  return Fail(error, Win32ErrorText(::GetLastError()));
}

}  // namespace

ConsoleStream::ConsoleStream(StdStream which) : ConsoleStream(StdHandle(which)) {}

ConsoleStream::ConsoleStream(HANDLE handle) : handle_(handle), console_(IsConsoleHandle(handle)) {}

void ConsoleStream::ChooseWay() {
  if (chosen_) return;
  chosen_ = true;
  if (!console_ || !::GetConsoleMode(handle_, &oldMode_)) return;
  if ((oldMode_ & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
    // Consoles without the sequences refuse the flag; they get the cursor calls.
    if (!::SetConsoleMode(handle_, oldMode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return;
    restoreMode_ = true;
  }
  virtualTerminal_ = SequencesTakeEffect(handle_);
}

ConsoleStream::~ConsoleStream() {
  if (restoreMode_) ::SetConsoleMode(handle_, oldMode_);
}

bool ConsoleStream::UsesVirtualTerminal() {
  ChooseWay();
  return virtualTerminal_;
}

void ConsoleStream::UseCursorCalls() {
  chosen_ = true;
  if (restoreMode_) ::SetConsoleMode(handle_, oldMode_);
  restoreMode_ = false;
  virtualTerminal_ = false;
}

bool ConsoleStream::WriteBytes(const void* data, std::size_t n, std::string* why) {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return Fail(why, "no such stream");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 20));
    DWORD done = 0;
    if (!::WriteFile(handle_, bytes, ask, &done, nullptr)) return FailWithLastError(why);
    if (done == 0) return Fail(why, "nothing could be written");
    bytes += done;
    n -= done;
  }
  return true;
}

bool ConsoleStream::WriteConsoleText(const std::wstring& wide, std::string* why) {
  std::size_t at = 0;
  while (at < wide.size()) {
    std::size_t n = std::min(kConsoleChunk, wide.size() - at);
    // Never end a piece between the two halves of a surrogate pair.
    if (at + n < wide.size() && n > 1 && wide[at + n - 1] >= 0xD800 && wide[at + n - 1] <= 0xDBFF) {
      --n;
    }
    DWORD done = 0;
    if (!::WriteConsoleW(handle_, wide.data() + at, static_cast<DWORD>(n), &done, nullptr)) {
      return FailWithLastError(why);
    }
    if (done == 0) return Fail(why, "nothing could be written");
    at += done;
  }
  return true;
}

// Blanks from the cursor to the end of its line, or to the bottom of the window.
bool ConsoleStream::ClearCells(bool toWindowBottom, std::string* why) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handle_, &info)) return FailWithLastError(why);
  const auto width = static_cast<DWORD>(info.dwSize.X);
  const COORD at = info.dwCursorPosition;
  DWORD cells = width - static_cast<DWORD>(at.X);
  if (toWindowBottom && info.srWindow.Bottom > at.Y) {
    cells += width * static_cast<DWORD>(info.srWindow.Bottom - at.Y);
  }
  DWORD done = 0;
  if (!::FillConsoleOutputCharacterW(handle_, L' ', cells, at, &done) ||
      !::FillConsoleOutputAttribute(handle_, info.wAttributes, cells, at, &done)) {
    return FailWithLastError(why);
  }
  return true;
}

bool ConsoleStream::Write(const std::string& utf8, std::string* why) {
  if (!console_) return WriteBytes(utf8.data(), utf8.size(), why);
  if (utf8.find('\x1b') == std::string::npos) return WriteConsoleText(WideFromUtf8(utf8), why);
  if (UsesVirtualTerminal()) return WriteConsoleText(WideFromUtf8(utf8), why);
  // The console does "\r" and "\n" itself; the three sequences are done here.
  std::size_t start = 0;
  while (start < utf8.size()) {
    const std::size_t esc = utf8.find("\x1b[", start);
    const std::size_t end = esc == std::string::npos ? utf8.size() : esc;
    if (end > start && !WriteConsoleText(WideFromUtf8(utf8.substr(start, end - start)), why)) {
      return false;
    }
    if (esc == std::string::npos) break;
    const char op = esc + 2 < utf8.size() ? utf8[esc + 2] : '\0';
    if (op == 'K' || op == 'J') {
      if (!ClearCells(op == 'J', why)) return false;
    } else if (op == 'H') {
      CONSOLE_SCREEN_BUFFER_INFO info{};
      if (!::GetConsoleScreenBufferInfo(handle_, &info) ||
          !::SetConsoleCursorPosition(handle_, COORD{0, info.srWindow.Top})) {
        return FailWithLastError(why);
      }
    } else {
      // Not one of ours: shown as it is.
      if (!WriteConsoleText(L"\x1b[", why)) return false;
      start = esc + 2;
      continue;
    }
    start = esc + 3;
  }
  return true;
}

}  // namespace quorlen1
