#include "app/quorlen1.h"

#include <commctrl.h>

#include <string>

#include "app/quorlen1dlg.h"

namespace {

// The device font ships beside the executable and is loaded for this process
// only, for as long as the dialog runs; without it GDI picks another face.
class PrivateDeviceFont {
 public:
  PrivateDeviceFont() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return;
    path.resize(n);
    const std::size_t slash = path.find_last_of(L"\\/");
    m_path = path.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + L"Tarnwick.ttf";
    m_loaded = ::AddFontResourceExW(m_path.c_str(), FR_PRIVATE, nullptr) > 0;
  }
  ~PrivateDeviceFont() {
    if (m_loaded) ::RemoveFontResourceExW(m_path.c_str(), FR_PRIVATE, nullptr);
  }
  PrivateDeviceFont(const PrivateDeviceFont&) = delete;
  PrivateDeviceFont& operator=(const PrivateDeviceFont&) = delete;

 private:
  std::wstring m_path;
  bool m_loaded = false;
};

}  // namespace

BEGIN_MESSAGE_MAP(CQuorlen1App, CWinApp)
  ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CQuorlen1App::CQuorlen1App() : CWinApp(nullptr) { EnableHtmlHelp(); }

CQuorlen1App theApp;

BOOL CQuorlen1App::InitInstance() {
  const PrivateDeviceFont deviceFont;

  INITCOMMONCONTROLSEX InitCtrls;
  InitCtrls.dwSize = sizeof(InitCtrls);
  InitCtrls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&InitCtrls);

  CWinApp::InitInstance();

  AfxEnableControlContainer();

  SetRegistryKey(L"Local AppWizard-Generated Applications");

  CQuorlen1Dlg dlg;
  m_pMainWnd = &dlg;
  const INT_PTR nResponse = dlg.DoModal();
  static_cast<void>(nResponse);  // OK, Cancel and failure all end alike

  // No message loop of our own: the process ends.
  return FALSE;
}
