#include "platform/win32/ui/winapp.h"

#include <string>

namespace {

CWinApp* g_app = nullptr;

// HtmlHelpW(caller, file, command, data) of the help viewer.
using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);
constexpr UINT kHhDisplayTopic = 0x0000;
constexpr UINT kHhHelpContext = 0x000F;
constexpr UINT kHhCloseAll = 0x0012;

std::wstring ModulePath(HINSTANCE hInstance) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(hInstance, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The viewer is taken from the system directory only, never from the search path.
HMODULE LoadHelpViewer() {
  wchar_t dir[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring path(dir, n);
  path += L"\\hhctrl.ocx";
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

CWinApp* AfxGetApp() { return g_app; }

HINSTANCE AfxGetResourceHandle() {
  return g_app != nullptr && g_app->m_hInstance != nullptr ? g_app->m_hInstance
                                                            : ::GetModuleHandleW(nullptr);
}

void AfxEnableControlContainer() {}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR lpszAppName) {
  if (lpszAppName != nullptr) m_sAppName = lpszAppName;
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

void CWinApp::SetUpFromModule(HINSTANCE hInstance) {
  m_hInstance = hInstance;
  const std::wstring path = ModulePath(hInstance);
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.find_last_of(L'.');
  m_sExeName = CString(file.substr(0, dot));
  // The name: given to the constructor, else the string table's application title
  // (string 0xE000), else the executable's file name without its extension.
  if (m_sAppName.IsEmpty()) {
    CString title;
    if (title.LoadString(0xE000)) m_sAppName = title;
    else m_sAppName = m_sExeName;
  }
  const std::size_t pathDot = path.find_last_of(L'.');
  const std::wstring stem =
      pathDot != std::wstring::npos && (slash == std::wstring::npos || pathDot > slash)
          ? path.substr(0, pathDot)
          : path;
  m_sHelpFilePath = CString(stem + (m_bHtmlHelp ? L".CHM" : L".HLP"));
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() {
  if (m_hHelpViewer != nullptr) {
    auto htmlHelp = reinterpret_cast<HtmlHelpFn>(
        reinterpret_cast<void*>(::GetProcAddress(m_hHelpViewer, "HtmlHelpW")));
    if (htmlHelp != nullptr) htmlHelp(nullptr, nullptr, kHhCloseAll, 0);
    ::FreeLibrary(m_hHelpViewer);
    m_hHelpViewer = nullptr;
  }
  return 0;
}

int CWinApp::Run() {
  MSG msg;
  BOOL got;
  while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) != 0 && got != -1) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  ExitInstance();
  return got == 0 ? static_cast<int>(msg.wParam) : 0;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
  return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource));
}

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey) {
  m_sRegistryKey = lpszRegistryKey;
  m_sProfileName = m_sAppName;
}

void CWinApp::EnableHtmlHelp() { m_bHtmlHelp = true; }

void CWinApp::OnHelp() {
  const HWND starts[] = {::GetCapture(), ::GetFocus(), HelpOwner()};
  for (HWND start : starts) {
    // GetParent gives the parent of a child window and the owner of a popup.
    for (HWND h = start; h != nullptr; h = ::GetParent(h)) {
      if (::SendMessageW(h, WM_COMMANDHELP, 0, 0) != 0) return;
    }
  }
  // Nobody named a context: the help file's default topic.
  OpenHelp(kHhDisplayTopic, 0);
}

void CWinApp::WinHelpInternal(DWORD_PTR dwData) { OpenHelp(kHhHelpContext, dwData); }

HWND CWinApp::HelpOwner() const {
  HWND main = m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : nullptr;
  return main != nullptr ? ::GetLastActivePopup(main) : nullptr;
}

void CWinApp::OpenHelp(UINT command, DWORD_PTR data) {
  // Owned by the window the user is in (the About box while it is open), so that
  // the failure box disables that one and gives it back the focus, and leaves
  // the main dialog as the modal About box keeps it: disabled.
  HWND caller = HelpOwner();
  if (m_hHelpViewer == nullptr) m_hHelpViewer = LoadHelpViewer();
  auto htmlHelp = m_hHelpViewer == nullptr
                      ? nullptr
                      : reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(
                            ::GetProcAddress(m_hHelpViewer, "HtmlHelpW")));
  if (htmlHelp == nullptr || htmlHelp(caller, m_sHelpFilePath, command, data) == nullptr) {
    ::MessageBoxW(caller, L"Failed to launch help.", m_sAppName, MB_OK);
  }
}

// The process's entry: the application object already exists (static
// initialisation made it).
int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  app->SetUpFromModule(hInstance);
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}
