// The main dialog: port box, "Update Screen", status line and the board's screen
// painted over the client area; and the About box of its system menu.
#pragma once
#include "capture/exchange.h"
#include "platform/win32/ui/classlib.h"
#include "screen/snapshot.h"

class CQuorlen1Dlg : public CDialog {
 public:
  explicit CQuorlen1Dlg(CWnd* pParent = nullptr);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnUpdateScreen();

  HICON m_hIcon;
  CEdit m_status;
  // The port state of a capture: m_bCommOk, m_hComm, m_sPortName, m_dcb, m_timeouts.
  quorlen1::CommLink m_link;
  quorlen1::ScreenSnapshot m_snapshot;
  CString m_sCommPort;

  DECLARE_MESSAGE_MAP()
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;

  DECLARE_MESSAGE_MAP()
};
