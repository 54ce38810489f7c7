#include "platform/win32/gdi_surface.h"

namespace quorlen1 {

// ColorRef is laid out as COLORREF, so colours pass through unchanged.
void GdiTextSurface::SetBkColor(ColorRef color) { ::SetBkColor(m_hdc, color); }

void GdiTextSurface::SetTextColor(ColorRef color) { ::SetTextColor(m_hdc, color); }

void GdiTextSurface::TextOutClipped(std::int32_t x, std::int32_t y, const Rect& clip,
                                    char16_t codeUnit) {
  const RECT rect{clip.left, clip.top, clip.right, clip.bottom};
  const wchar_t text = static_cast<wchar_t>(codeUnit);
  ::ExtTextOutW(m_hdc, x, y, ETO_CLIPPED, &rect, &text, 1, nullptr);
}

}  // namespace quorlen1
