/*
 * Shows a failed debug check in a message box, owned by the main window when there is one.
 */
#include "platform/win32/ui/debug_report.h"

#include <string>

#include "platform/win32/ui/cstring.h"
#include "platform/win32/ui/winapp.h"

void AfxAssertFailed(const char* file, int line) {
  // The file is named without its folders, as the developer knows it.
  std::string name = file != nullptr ? file : "?";
  const std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  CString text;
  // The cast is needed because a class object cannot stand for %ls; the temporary string lives
  // until this call returns.
  text.Format(L"Assertion failed!\n\nFile: %ls\nLine: %d\n\nPress OK to go on.",
              static_cast<const wchar_t*>(CString::FromUtf8(name)), line);
  CWinApp* app = AfxGetApp();
  HWND owner = app != nullptr && app->m_pMainWnd != nullptr ? app->m_pMainWnd->m_hWnd : nullptr;
  ::MessageBoxW(owner, text, L"Debug check", MB_OK | MB_ICONWARNING | MB_TASKMODAL);
}
