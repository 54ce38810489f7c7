#include "platform/win32/open_error_win32.h"

#include "platform/win32/text_win32.h"

namespace quorlen1 {

OpenError ExplainOpenFailure(DWORD error, const std::wstring& name) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:  // a USB adapter pulled out
      return {OpenFailure::NotFound, ""};
    case ERROR_ACCESS_DENIED: {
      const DWORD attributes = ::GetFileAttributesW(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {OpenFailure::Directory, ""};
      }
      // A serial driver admits one handle at a time and refuses the next with
      // access denied: what a port held by another program shows.
      return {OpenFailure::Busy, "held by another program (access denied)"};
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return {OpenFailure::Busy, ""};
    default:
      return {OpenFailure::Other, Win32ErrorText(error)};
  }
}

}  // namespace quorlen1
