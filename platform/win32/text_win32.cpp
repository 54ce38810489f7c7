/*
 * Converts text between UTF-8 and UTF-16 and turns error codes into readable words. Each
 * conversion asks Windows for the length first and then fills a string of that size. The
 * error_code form reduces its value to a Windows code where it can and leaves the wording to the
 * DWORD form, which gets its text through Utf8FromWide.
 */
#include "platform/win32/text_win32.h"

#include <climits>

namespace quorlen1 {

std::wstring WideFromUtf8(const std::string& utf8) {
  // The API takes an int length and fails on 0; text too long for an int comes back empty rather
  // than cut.
  if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) return L"";
  const int inLen = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLen, nullptr, 0);
  if (n <= 0) return L"";
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLen, &out[0], n);
  return out;
}

std::string Utf8FromWide(const std::wstring& wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return "";
  const int inLen = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLen, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLen, &out[0], n, nullptr, nullptr);
  return out;
}

std::string Win32ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // n leaves out the terminating NUL. On failure the text is empty, and the fallback below takes
  // over.
  std::string out = n > 0 && text != nullptr ? Utf8FromWide(std::wstring(text, n)) : std::string();
  // FormatMessageW allocated the buffer with LocalAlloc, so it is released with LocalFree.
  if (text != nullptr) ::LocalFree(text);
  // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
  // "Access is denied", ready to stand inside a longer sentence.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                          out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "system error " + std::to_string(error);
  return out;
}

std::string Win32ErrorText(const std::error_code& error) {
  if (error.category() == std::system_category()) {
    return Win32ErrorText(static_cast<DWORD>(error.value()));
  }
  if (error.category() != std::generic_category()) return error.message();
  // Creating, writing and renaming a file: the causes each errno stands for there.
  DWORD code = 0;
  // An errno of no_space_on_device, for one, becomes ERROR_DISK_FULL and is then worded by the
  // system. Values not listed keep the library's message.
  switch (static_cast<std::errc>(error.value())) {
    case std::errc::no_such_file_or_directory: code = ERROR_PATH_NOT_FOUND; break;
    case std::errc::permission_denied: code = ERROR_ACCESS_DENIED; break;
    case std::errc::no_space_on_device: code = ERROR_DISK_FULL; break;
    case std::errc::file_exists: code = ERROR_FILE_EXISTS; break;
    case std::errc::invalid_argument: code = ERROR_INVALID_NAME; break;
    case std::errc::bad_file_descriptor: code = ERROR_INVALID_HANDLE; break;
    case std::errc::too_many_files_open: code = ERROR_TOO_MANY_OPEN_FILES; break;
    case std::errc::filename_too_long: code = ERROR_FILENAME_EXCED_RANGE; break;
    case std::errc::read_only_file_system: code = ERROR_WRITE_PROTECT; break;
    case std::errc::broken_pipe: code = ERROR_NO_DATA; break;
    case std::errc::cross_device_link: code = ERROR_NOT_SAME_DEVICE; break;
    default: return error.message();
  }
  return Win32ErrorText(code);
}

}  // namespace quorlen1
