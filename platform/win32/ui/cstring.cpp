/*
 * Loads, formats and converts the text of a CString, held as UTF-16 in m_text. LoadString and
 * Format replace that text, and leave it empty when they fail; the UTF-8 conversions return a new
 * string, empty if Windows cannot convert.
 */
#include "platform/win32/ui/cstring.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

#include "platform/win32/ui/winapp.h"

BOOL CString::LoadString(UINT nID) {
  // With a zero buffer size LoadStringW hands back a pointer into the resource
  // itself, so strings of any length load without a guess at the size.
  const wchar_t* resource = nullptr;
  const int length = ::LoadStringW(AfxGetResourceHandle(), nID,
                                   reinterpret_cast<LPWSTR>(&resource), 0);
  if (length <= 0 || resource == nullptr) {
    m_text.clear();
    return FALSE;
  }
  // Strings in the resource table are not NUL-terminated, so the length has to be given.
  m_text.assign(resource, static_cast<std::size_t>(length));
  return TRUE;
}

void CString::Format(const wchar_t* format, ...) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    va_list args;
    // Started afresh each round, because vswprintf uses the argument list up.
    va_start(args, format);
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    // vswprintf gives a negative result when the buffer is too small, not the size needed, hence
    // the doubling: 256, 512, 1024 and so on, with 2097152 characters the last size tried.
    if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) {
      m_text.assign(buffer.data(), static_cast<std::size_t>(n));
      return;
    }
    if (buffer.size() > (1u << 20)) {  // a format that never fits: give up empty
      m_text.clear();
      return;
    }
    buffer.resize(buffer.size() * 2);
  }
}

CString CString::FromUtf8(const std::string& utf8) {
  if (utf8.empty()) return CString();
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  // A failed measurement gives a size of 0, so the result is empty and the second call is skipped.
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return CString(std::move(wide));
}

std::string CString::ToUtf8() const {
  if (m_text.empty()) return std::string();
  const int size = static_cast<int>(m_text.size());
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, m_text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, m_text.data(), size, narrow.data(), n, nullptr, nullptr);
  }
  return narrow;
}
