#include <cstring>

#include "platform/win32/ui/winapp.h"
#include "platform/win32/ui/wnd.h"

namespace {

// What centring needs of a template: its position and style. Both template forms
// are read (the extended one starts with version 1 and 0xFFFF).
struct TemplateHead {
  DWORD style = 0;
  short x = 0;
  short y = 0;
};

TemplateHead ReadTemplateHead(const void* tmpl) {
  TemplateHead head;
  const auto* bytes = static_cast<const unsigned char*>(tmpl);
  WORD version = 0;
  WORD signature = 0;
  std::memcpy(&version, bytes, 2);
  std::memcpy(&signature, bytes + 2, 2);
  if (version == 1 && signature == 0xFFFF) {
    // dlgVer, signature, helpID, exStyle, style, cDlgItems, x, y, cx, cy
    std::memcpy(&head.style, bytes + 12, 4);
    std::memcpy(&head.x, bytes + 18, 2);
    std::memcpy(&head.y, bytes + 20, 2);
  } else {
    // style, dwExtendedStyle, cdit, x, y, cx, cy
    std::memcpy(&head.style, bytes, 4);
    std::memcpy(&head.x, bytes + 10, 2);
    std::memcpy(&head.y, bytes + 12, 2);
  }
  return head;
}

RECT WorkAreaOf(HWND hWnd) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &info);
  return info.rcWork;
}

bool IsMultiLineEdit(HWND hWnd) {
  wchar_t cls[16] = {};
  ::GetClassNameW(hWnd, cls, 16);
  return ::lstrcmpiW(cls, L"Edit") == 0 &&
         (::GetWindowLongW(hWnd, GWL_STYLE) & ES_MULTILINE) != 0;
}

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
  ON_MESSAGE(WM_COMMANDHELP, OnCommandHelp)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

HWND CDialog::PickOwner() const {
  if (m_pParentWnd != nullptr) return m_pParentWnd->m_hWnd;
  // No owner given: the main window (its last active popup), unless this is it.
  CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pMainWnd == nullptr || app->m_pMainWnd == this) return nullptr;
  HWND main = app->m_pMainWnd->m_hWnd;
  return main != nullptr ? ::GetLastActivePopup(main) : nullptr;
}

INT_PTR CDialog::DoModal() {
  HINSTANCE hInst = AfxGetResourceHandle();
  HRSRC hRes = ::FindResourceW(hInst, MAKEINTRESOURCEW(m_nIDTemplate), MAKEINTRESOURCEW(5));
  if (hRes == nullptr) return -1;
  HGLOBAL hData = ::LoadResource(hInst, hRes);
  m_pTemplate = hData != nullptr ? ::LockResource(hData) : nullptr;
  if (m_pTemplate == nullptr) return -1;

  HWND hOwner = PickOwner();
  const bool disabledOwner = hOwner != nullptr && ::IsWindowEnabled(hOwner);
  if (disabledOwner) ::EnableWindow(hOwner, FALSE);

  m_nModalResult = -1;
  m_bModalDone = false;
  HWND hWnd = ::CreateDialogIndirectParamW(hInst, static_cast<LPCDLGTEMPLATEW>(m_pTemplate),
                                           hOwner, &CDialog::DialogProc,
                                           reinterpret_cast<LPARAM>(this));
  if (hWnd != nullptr && !m_bModalDone) {
    // A template without WS_VISIBLE is shown here, once initialised and centred.
    if (!::IsWindowVisible(hWnd)) ::ShowWindow(hWnd, SW_SHOWNORMAL);
    RunModalLoop();
  }

  // Give the owner back before this window goes, so that it becomes active again.
  if (disabledOwner) ::EnableWindow(hOwner, TRUE);
  if (hOwner != nullptr && m_hWnd != nullptr && ::GetActiveWindow() == m_hWnd) {
    ::SetActiveWindow(hOwner);
  }
  if (m_hWnd != nullptr) {
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    ::DestroyWindow(m_hWnd);
  }
  m_pTemplate = nullptr;
  return m_nModalResult;
}

void CDialog::RunModalLoop() {
  MSG msg;
  while (!m_bModalDone && m_hWnd != nullptr) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // A request to quit belongs to the loop outside this one.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    if (PreTranslateMessage(&msg)) continue;
    if (::IsDialogMessageW(m_hWnd, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void CDialog::EndDialog(int nResult) {
  m_nModalResult = nResult;
  m_bModalDone = true;
  // The loop may be asleep in GetMessageW, which a sent message (a click sent by
  // another program, say) does not wake: give it one of its own to return with.
  if (m_hWnd != nullptr) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message != WM_KEYDOWN) return FALSE;
  if (pMsg->hwnd != m_hWnd && !::IsChild(m_hWnd, pMsg->hwnd)) return FALSE;
  if (pMsg->wParam == VK_F1 && ::GetKeyState(VK_SHIFT) >= 0 && ::GetKeyState(VK_CONTROL) >= 0 &&
      ::GetKeyState(VK_MENU) >= 0) {
    SendMessage(WM_COMMAND, ID_HELP, 0);
    return TRUE;
  }
  // A multi-line edit keeps Escape for itself; in a dialog it means Cancel, as
  // long as a Cancel button is missing or enabled.
  if ((pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_CANCEL) && IsMultiLineEdit(pMsg->hwnd)) {
    HWND cancel = GetDlgItem(IDCANCEL);
    if (cancel == nullptr || ::IsWindowEnabled(cancel)) {
      SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  // The Help button is there for whoever handles the help command along the route.
  HWND help = GetDlgItem(static_cast<int>(ID_HELP));
  if (help != nullptr) {
    CWinApp* app = AfxGetApp();
    const bool handled = HasCommandHandler(ID_HELP) ||
                         (app != nullptr && app->HasCommandHandler(ID_HELP));
    ::ShowWindow(help, handled ? SW_SHOW : SW_HIDE);
  }
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::OnCommandHelp(WPARAM, LPARAM lParam) {
  if (lParam == 0 && m_nIDHelp != 0) lParam = static_cast<LPARAM>(HID_BASE_RESOURCE + m_nIDHelp);
  if (lParam == 0) return FALSE;
  CWinApp* app = AfxGetApp();
  if (app != nullptr) app->WinHelpInternal(static_cast<DWORD_PTR>(lParam));
  return TRUE;
}

void CDialog::OnWindowGone() {
  CWinApp* app = AfxGetApp();
  if (app != nullptr && app->m_pMainWnd == this) {
    app->m_pMainWnd = nullptr;
    ::PostQuitMessage(0);
  }
}

void CDialog::CenterAsTemplateAsks() {
  const TemplateHead head = ReadTemplateHead(m_pTemplate);
  if (head.x != 0 || head.y != 0) return;
  if ((head.style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN)) != 0) return;

  RECT self{};
  ::GetWindowRect(m_hWnd, &self);
  const LONG width = self.right - self.left;
  const LONG height = self.bottom - self.top;

  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  RECT area{};
  RECT over{};
  if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &over);
    area = WorkAreaOf(owner);
  } else {
    CWinApp* app = AfxGetApp();
    HWND main = app != nullptr && app->m_pMainWnd != nullptr ? app->m_pMainWnd->m_hWnd : nullptr;
    area = WorkAreaOf(main != nullptr ? main : m_hWnd);
    over = area;
  }
  LONG left = (over.left + over.right - width) / 2;
  LONG top = (over.top + over.bottom - height) / 2;
  // Kept inside the work area; the top-left corner wins when it does not fit.
  if (left + width > area.right) left = area.right - width;
  if (left < area.left) left = area.left;
  if (top + height > area.bottom) top = area.bottom - height;
  if (top < area.top) top = area.top;
  ::SetWindowPos(m_hWnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_INITDIALOG) return FALSE;  // everything else: our window procedure
  auto* self = reinterpret_cast<CDialog*>(lParam);
  self->SubclassWindow(hWnd);
  const BOOL focusDefault = self->OnInitDialog();
  self->CenterAsTemplateAsks();
  return focusDefault;
}
