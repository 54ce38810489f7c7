/*
 * Connects window handles to C++ objects and routes their messages. Subclassing stores the object
 * in a window property and installs a shared procedure, which finds the object again, records the
 * current message and calls WindowProc. Commands go through OnCommand, other messages straight to
 * the message map, and whatever finds no handler reaches the procedure that was there before. The
 * data exchange functions at the end move text between controls and members, driven by UpdateData.
 */
#include "platform/win32/ui/wnd.h"

#include <vector>

#include "platform/win32/ui/winapp.h"

namespace {
// The window property that leads from a subclassed window to its object.
constexpr wchar_t kObjectProp[] = L"Quorlen1.CWnd";
}  // namespace

// ---- CCmdTarget ----

const q1ui::MsgMap* CCmdTarget::GetThisMessageMap() {
  // The root table holds just its terminator, and its null base link ends each search that gets
  // this far.
  static const q1ui::MsgEntry entries[] = {{0, 0, 0, 0, nullptr}};
  static const q1ui::MsgMap map = {nullptr, entries};
  return &map;
}

const q1ui::MsgMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CCmdTarget::OnCmdMsg(UINT nID, UINT nCode) {
  const q1ui::MsgEntry* e = q1ui::FindEntry(GetMessageMap(), WM_COMMAND, nCode, nID);
  if (e == nullptr) return FALSE;
  // The handler gets id and code packed as in a real WM_COMMAND, but lParam is 0, so the control's
  // handle is not passed on.
  e->handler(this, MAKEWPARAM(nID, nCode), 0);
  return TRUE;
}

BOOL CCmdTarget::HasCommandHandler(UINT nID) const {
  // Code 0 finds menu commands and button clicks; a handler for another notification code does not
  // count.
  return q1ui::FindEntry(GetMessageMap(), WM_COMMAND, 0, nID) != nullptr;
}

// ---- CMenu ----

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCWSTR lpszNewItem) {
  return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
}

// ---- CWnd ----

CWnd::~CWnd() {
  // A window still subclassed would call into a dead object: hand it back.
  if (m_pfnSuper != nullptr && m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
    ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    ::RemovePropW(m_hWnd, kObjectProp);
  }
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  m_hWnd = nullptr;
  return h;
}

void CWnd::SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }

CString CWnd::GetWindowText() const {
  const int length = ::GetWindowTextLengthW(m_hWnd);
  // One extra element holds the terminator: a length of 5 gives a buffer of 6, and an empty title
  // still gives 1.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int got = ::GetWindowTextW(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
  return CString(std::wstring(buffer.data(), static_cast<std::size_t>(got > 0 ? got : 0)));
}

void CWnd::Invalidate(BOOL bErase) { ::InvalidateRect(m_hWnd, nullptr, bErase); }

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                                             reinterpret_cast<LPARAM>(hIcon)));
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
  // The result points to a member, so it lasts as long as this object and the next call overwrites
  // it. Reverting the menu gives a null handle and so a null result.
  m_sysMenu.m_hMenu = ::GetSystemMenu(m_hWnd, bRevert);
  return m_sysMenu.m_hMenu != nullptr ? &m_sysMenu : nullptr;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// Forwards the message as it was received, from m_current, so it is meaningful only while a
// handler runs.
LRESULT CWnd::Default() {
  return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnPaint() { Default(); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper != nullptr) {
    return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  }
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  // The low word is the id and the high word the notification code: 0x00010002 means id 2, code 1.
  const UINT nID = LOWORD(wParam);
  const UINT nCode = HIWORD(wParam);
  if (OnCmdMsg(nID, nCode)) return TRUE;
  // Commands of the application's range that no window handles go on to the
  // application object (that is how the help command reaches it).
  if (nID >= kFirstAppCommand && nID <= kLastAppCommand) {
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->OnCmdMsg(nID, nCode)) return TRUE;
  }
  return FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) return 0;
    return DefWindowProc(message, wParam, lParam);
  }
  const q1ui::MsgEntry* e = q1ui::FindEntry(GetMessageMap(), message, 0, 0);
  if (e != nullptr) return e->handler(this, wParam, lParam);
  return DefWindowProc(message, wParam, lParam);
}

void CWnd::SubclassWindow(HWND hWnd) {
  m_hWnd = hWnd;
  ::SetPropW(hWnd, kObjectProp, this);
  // The property is already set at this point because StdWndProc finds the object through it; the
  // old procedure is kept for DefWindowProc and for unhooking.
  m_pfnSuper = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StdWndProc)));
}

CWnd* CWnd::FromHandle(HWND hWnd) {
  return static_cast<CWnd*>(::GetPropW(hWnd, kObjectProp));
}

LRESULT CALLBACK CWnd::StdWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* self = FromHandle(hWnd);
  if (self == nullptr) return ::DefWindowProcW(hWnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The last message: unhook first, then let the window go.
    WNDPROC super = self->m_pfnSuper;
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
    ::RemovePropW(hWnd, kObjectProp);
    // Null tells the destructor that nothing is left to unhook. The handle stays until the old
    // procedure has finished, and OnWindowGone comes last, when the object no longer has a window.
    self->m_pfnSuper = nullptr;
    const LRESULT result = ::CallWindowProcW(super, hWnd, message, wParam, lParam);
    self->m_hWnd = nullptr;
    self->OnWindowGone();
    return result;
  }
  // Handlers may send messages to their own window; each keeps its own current one.
  const MSG saved = self->m_current;
  self->m_current.hwnd = hWnd;
  self->m_current.message = message;
  self->m_current.wParam = wParam;
  self->m_current.lParam = lParam;
  const LRESULT result = self->WindowProc(message, wParam, lParam);
  // Without this, a handler that sends its window another message and then calls Default would
  // forward the inner message. The object must therefore outlive its handlers.
  self->m_current = saved;
  return result;
}

// ---- data exchange ----

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // Attaches on the first exchange only; later UpdateData calls find the handle set and leave it
  // alone.
  if (rControl.m_hWnd == nullptr) rControl.Attach(pDX->m_pDlgWnd->GetDlgItem(nIDC));
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  CWnd control;
  control.Attach(pDX->m_pDlgWnd->GetDlgItem(nIDC));
  if (pDX->m_bSaveAndValidate) {
    value = control.GetWindowText();
  } else {
    control.SetWindowText(value);
  }
  control.Detach();
}
