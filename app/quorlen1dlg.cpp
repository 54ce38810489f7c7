#include "app/quorlen1dlg.h"

#include "app/quorlen1.h"
#include "app/resource.h"
#include "platform/win32/gdi_surface.h"
#include "platform/win32/serial_port_win32.h"
#include "view/draw.h"
#include "view/layout.h"

// ---- CAboutDlg ----

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

// ---- CQuorlen1Dlg ----

CQuorlen1Dlg::CQuorlen1Dlg(CWnd* pParent)
    : CDialog(IDD_QUORLEN1_DIALOG, pParent), m_sCommPort(L"") {
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

void CQuorlen1Dlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_STATUS, m_status);
  DDX_Text(pDX, IDC_COMM_PORT, m_sCommPort);
}

BEGIN_MESSAGE_MAP(CQuorlen1Dlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_UPDATE_SCREEN, OnUpdateScreen)
END_MESSAGE_MAP()

BOOL CQuorlen1Dlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // The About entry goes last on the system menu, below a separator.
  CMenu* pSysMenu = GetSystemMenu(FALSE);
  if (pSysMenu != nullptr) {
    CString strAboutMenu;
    strAboutMenu.LoadString(IDS_ABOUTBOX);
    if (!strAboutMenu.IsEmpty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // Nothing of a board's screen is painted until a capture fills the snapshot.
  m_snapshot.rows = 0;
  m_snapshot.cols = 0;

  m_sCommPort = L"Com3";
  UpdateData(FALSE);

  return TRUE;  // the focus goes to the first tab stop: OK
}

void CQuorlen1Dlg::OnSysCommand(UINT nID, LPARAM lParam) {
  // The window system keeps the low four bits of a system command for itself.
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CQuorlen1Dlg::OnPaint() {
  CPaintDC dc(this);
  if (IsIconic()) {
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    const int x = (rect.Width() - cxIcon + 1) / 2;
    const int y = (rect.Height() - cyIcon + 1) / 2;

    dc.DrawIcon(x, y, m_hIcon);
    return;
  }

  CDialog::OnPaint();
  if (m_snapshot.rows == 0 || m_snapshot.cols == 0) return;

  const quorlen1::CellSize size = quorlen1::CellSizeFor(m_snapshot.tileMode);
  CFont font;
  const BOOL bFontOk = font.CreateFont(size.cellHeight, size.cellWidth, 0, 0, FW_NORMAL, 0, 0, 0,
                                       ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                       DEFAULT_QUALITY, FF_SWISS, L"Tarnwick");
  ASSERT(bFontOk);
  static_cast<void>(bFontOk);
  {
    // While the screen is drawn, dc is the whole client area, controls included.
    CClientDC clientDc(this);
    CFont* pOldFont = clientDc.SelectObject(&font);
    quorlen1::GdiTextSurface surface(clientDc.GetSafeHdc());
    quorlen1::DrawScreen(m_snapshot, surface);
    clientDc.SelectObject(pOldFont);
    font.DeleteObject();
  }
}

HCURSOR CQuorlen1Dlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CQuorlen1Dlg::OnUpdateScreen() {
  // What the capture asks of this window at the end of a click.
  class Host final : public quorlen1::CaptureHost {
   public:
    explicit Host(CQuorlen1Dlg& dlg) : m_dlg(dlg) {}
    void SetStatusText(const std::string& text) override {
      m_dlg.m_status.SetWindowText(CString::FromUtf8(text));
    }
    void RequestRepaint() override { m_dlg.Invalidate(TRUE); }
    void ReportAssertion(const char* file, int line) override { AfxAssertFailed(file, line); }

   private:
    CQuorlen1Dlg& m_dlg;
  };

  UpdateData(TRUE);
  quorlen1::Win32PortSystem ports;
  Host host(*this);
  quorlen1::RunCapture(ports, m_link, m_sCommPort.ToUtf8(), m_snapshot, host);
}
