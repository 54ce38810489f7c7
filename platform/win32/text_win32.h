// Text between the portable code (UTF-8) and Windows (UTF-16), and the
// system's words for an error code.
#pragma once
#include <string>
#include <system_error>

#include "platform/win32/win32_api.h"

namespace quorlen1 {

// For text that is shown: what is not valid becomes U+FFFD rather than nothing.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);

// FormatMessage's text for a GetLastError code, in UTF-8, without the final
// full stop; "system error N" where the system has none.
std::string Win32ErrorText(DWORD error);

// The same for an error the C++ library reported: a system_category code is a
// GetLastError code already; an errno value (generic_category) is said as the
// Windows error the runtime made it from; anything else in the library's words.
std::string Win32ErrorText(const std::error_code& error);

}  // namespace quorlen1
