// Rectangles, device contexts and fonts. Every handle is released by its owner's
// destructor; a font selected into a device context is put back by the caller.
#pragma once
#include "platform/win32/ui/winbase.h"

class CWnd;

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
  int Width() const { return static_cast<int>(right - left); }
  int Height() const { return static_cast<int>(bottom - top); }
  operator LPRECT() { return this; }  // NOLINT: as LPRECT
};

class CGdiObject {
 public:
  CGdiObject() = default;
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  ~CGdiObject() { DeleteObject(); }

  HGDIOBJ m_hObject = nullptr;
  BOOL DeleteObject();
  // For wrappers of objects owned elsewhere: no deletion.
  void Attach(HGDIOBJ h) { m_hObject = h; }
  HGDIOBJ Detach();
};

class CFont : public CGdiObject {
 public:
  BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight,
                  BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet,
                  BYTE nOutPrecision, BYTE nClipPrecision, BYTE nQuality, BYTE nPitchAndFamily,
                  LPCWSTR lpszFacename);
};

class CDC {
 public:
  CDC() = default;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  ~CDC();

  HDC m_hDC = nullptr;
  HDC GetSafeHdc() const { return m_hDC; }

  // Selects pFont and gives a wrapper of the font it replaces (valid while this
  // device context lives). When pFont holds no font nothing is selected and the
  // result is null; selecting null does nothing.
  CFont* SelectObject(CFont* pFont);
  BOOL DrawIcon(int x, int y, HICON hIcon);

 private:
  CFont m_previous;
};

// BeginPaint on construction, EndPaint on destruction.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC();
  PAINTSTRUCT m_ps{};

 private:
  HWND m_hWnd;
};

// The whole client area (GetDC), released on destruction.
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* pWnd);
  ~CClientDC();

 private:
  HWND m_hWnd;
};
