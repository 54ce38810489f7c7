/*
 * Wraps GDI fonts and device contexts so that their handles are given back on destruction. A paint
 * or client context obtains its handle in the constructor and returns it in the destructor, with
 * the same window handle both times. Selecting a font lends out the replaced one through a member
 * wrapper that must not delete it.
 */
#include "platform/win32/ui/gdi.h"

#include "platform/win32/ui/wnd.h"

BOOL CGdiObject::DeleteObject() {
  if (m_hObject == nullptr) return FALSE;
  const BOOL ok = ::DeleteObject(m_hObject);
  m_hObject = nullptr;
  return ok;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  m_hObject = nullptr;
  return h;
}

BOOL CFont::CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight,
                       BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet,
                       BYTE nOutPrecision, BYTE nClipPrecision, BYTE nQuality,
                       BYTE nPitchAndFamily, LPCWSTR lpszFacename) {
  DeleteObject();
  m_hObject = ::CreateFontW(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic,
                            bUnderline, cStrikeOut, nCharSet, nOutPrecision, nClipPrecision,
                            nQuality, nPitchAndFamily, lpszFacename);
  return m_hObject != nullptr;
}

// The replaced font is not owned here; without this the member's destructor would delete it.
CDC::~CDC() { m_previous.Detach(); }

CFont* CDC::SelectObject(CFont* pFont) {
  if (pFont == nullptr || pFont->m_hObject == nullptr) return nullptr;
  HGDIOBJ old = ::SelectObject(m_hDC, pFont->m_hObject);
  if (old == nullptr) return nullptr;
  // One wrapper serves every call, so an earlier returned pointer now names the font replaced
  // last.
  m_previous.Detach();
  m_previous.Attach(old);
  return &m_previous;
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }

CPaintDC::~CPaintDC() {
  ::EndPaint(m_hWnd, &m_ps);
  m_hDC = nullptr;
}

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd) { m_hDC = ::GetDC(m_hWnd); }

CClientDC::~CClientDC() {
  if (m_hDC != nullptr) ::ReleaseDC(m_hWnd, m_hDC);
  m_hDC = nullptr;
}
