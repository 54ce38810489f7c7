// A growable UTF-16 string with the few operations the application uses.
#pragma once
#include <string>

#include "platform/win32/ui/winbase.h"

class CString {
 public:
  CString() = default;
  CString(const wchar_t* text) : m_text(text ? text : L"") {}  // NOLINT: implicit like a literal
  explicit CString(std::wstring text) : m_text(std::move(text)) {}

  // The string-table entry nID of the resource module; FALSE (and empty) when missing.
  BOOL LoadString(UINT nID);
  BOOL IsEmpty() const { return m_text.empty(); }
  int GetLength() const { return static_cast<int>(m_text.size()); }
  void Empty() { m_text.clear(); }
  // printf-style; %ls for a wide string, %d for an int.
  void Format(const wchar_t* format, ...);

  CString& operator=(const wchar_t* text) {
    m_text = text ? text : L"";
    return *this;
  }
  CString& operator+=(const CString& more) {
    m_text += more.m_text;
    return *this;
  }
  bool operator==(const CString& o) const { return m_text == o.m_text; }
  bool operator!=(const CString& o) const { return m_text != o.m_text; }

  operator const wchar_t*() const { return m_text.c_str(); }  // NOLINT: as LPCWSTR
  const std::wstring& Str() const { return m_text; }

  // The capture core speaks UTF-8.
  static CString FromUtf8(const std::string& utf8);
  std::string ToUtf8() const;

 private:
  std::wstring m_text;
};
