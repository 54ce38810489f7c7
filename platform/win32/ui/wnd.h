// Windows, controls, menus and modal dialogs: the least the application needs.
#pragma once
#include "platform/win32/ui/cstring.h"
#include "platform/win32/ui/msgmap.h"
#include "platform/win32/ui/winbase.h"

// Sent to a window to ask for its help context; lParam carries a context found
// further down the chain, or 0. Non-zero result: the window has opened the help.
constexpr UINT WM_COMMANDHELP = 0x0365;
// Help contexts of dialogs: this base plus the template id.
constexpr DWORD HID_BASE_RESOURCE = 0x20000;
// The help command (the Help button and F1).
constexpr UINT ID_HELP = 0xE146;
// Commands in this range that a window does not handle go on to the application.
constexpr UINT kFirstAppCommand = 0x8000;
constexpr UINT kLastAppCommand = 0xEFFF;

class CCmdTarget {
 public:
  CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;
  virtual ~CCmdTarget() = default;

  virtual const q1ui::MsgMap* GetMessageMap() const;
  // Runs the handler of command nID with notification nCode, if this object's map
  // has one. TRUE when handled.
  BOOL OnCmdMsg(UINT nID, UINT nCode);
  BOOL HasCommandHandler(UINT nID) const;

 protected:
  static const q1ui::MsgMap* GetThisMessageMap();
};

// A menu this program does not own (such as a window's system menu).
class CMenu {
 public:
  HMENU m_hMenu = nullptr;
  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCWSTR lpszNewItem = nullptr);
};

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Attaches a window this object does not own (a control of a dialog).
  void Attach(HWND hWnd) { m_hWnd = hWnd; }
  HWND Detach();

  void SetWindowText(LPCWSTR text);
  CString GetWindowText() const;
  HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }
  void Invalidate(BOOL bErase = TRUE);
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  // The window's own, modifiable copy of its system menu (or with bRevert the
  // default one restored); null when it has none. Valid while the window lives.
  CMenu* GetSystemMenu(BOOL bRevert);

  // Dialog data exchange: FALSE copies members to controls, TRUE controls to members.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  virtual void DoDataExchange(class CDataExchange* pDX);

 protected:
  // Default processing of the message being handled.
  LRESULT Default();
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();

  // Every message of a subclassed window passes here first.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Routes messages of hWnd to this object from now on.
  void SubclassWindow(HWND hWnd);
  virtual void OnWindowGone() {}

  static CWnd* FromHandle(HWND hWnd);
  static LRESULT CALLBACK StdWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  WNDPROC m_pfnSuper = nullptr;
  MSG m_current{};  // the message being handled, for Default()
  CMenu m_sysMenu;
};

class CEdit : public CWnd {};

class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// The first exchange attaches the control nIDC to rControl; later ones do nothing.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Control text <-> value, whole, unchecked and unlimited.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);

class CDialog : public CWnd {
 public:
  CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Creates the dialog from its template with the owner disabled, runs it until
  // EndDialog and gives the code passed there; -1 when the template is missing or
  // the dialog cannot be created.
  virtual INT_PTR DoModal();
  // Ends the modal loop once the current message is handled, with nResult as
  // DoModal's code; it also wakes the loop when the end came in a sent message.
  void EndDialog(int nResult);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

 protected:
  // Keys the dialog takes before the dialog manager sees them; TRUE when eaten.
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  LRESULT OnCommandHelp(WPARAM wParam, LPARAM lParam);
  void OnWindowGone() override;

  UINT m_nIDTemplate;
  UINT m_nIDHelp;
  CWnd* m_pParentWnd;

 private:
  HWND PickOwner() const;
  void CenterAsTemplateAsks();
  void RunModalLoop();
  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

  const void* m_pTemplate = nullptr;
  INT_PTR m_nModalResult = -1;
  bool m_bModalDone = false;

  DECLARE_MESSAGE_MAP()
};
