// The application object and the process's start-up around it. Exactly one object
// of a CWinApp-derived class exists, a global; the entry point (wWinMain) sets it
// up from the module, calls InitInstance and, when that gives FALSE, ExitInstance.
#pragma once
#include "platform/win32/ui/cstring.h"
#include "platform/win32/ui/wnd.h"

class CWinApp : public CCmdTarget {
 public:
  // lpszAppName null: the name comes from the executable's file name.
  explicit CWinApp(LPCWSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();
  virtual int ExitInstance();
  // The application's own message loop, for an InitInstance that gives TRUE.
  virtual int Run();

  HICON LoadIcon(UINT nIDResource) const;
  // Only records where settings would go; nothing is read or written.
  void SetRegistryKey(LPCWSTR lpszRegistryKey);
  // HTML Help becomes the help system: the help file is the executable's path
  // with the extension ".CHM".
  void EnableHtmlHelp();

  // The help command: asks the capture window, then the focus window, then the
  // main window's last active popup, each followed by its parents and owners, for
  // a help context (WM_COMMANDHELP) until one answers.
  void OnHelp();
  // Opens the help file at context dwData.
  void WinHelpInternal(DWORD_PTR dwData);

  CWnd* m_pMainWnd = nullptr;
  HINSTANCE m_hInstance = nullptr;
  CString m_sAppName;
  CString m_sExeName;
  CString m_sHelpFilePath;
  CString m_sRegistryKey;
  CString m_sProfileName;
  bool m_bHtmlHelp = false;

  // Called once by the entry point before InitInstance.
  void SetUpFromModule(HINSTANCE hInstance);

 private:
  // HtmlHelpW(owner, help file, command, data); the message box, with the same
  // owner, when the viewer cannot be loaded or opens no window.
  void OpenHelp(UINT command, DWORD_PTR data);
  // The main window's last active popup (the main window itself when none is
  // open); null without a main window.
  HWND HelpOwner() const;
  HMODULE m_hHelpViewer = nullptr;

  DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetResourceHandle();
// Lets dialogs host ActiveX controls; this program's templates hold none.
void AfxEnableControlContainer();
