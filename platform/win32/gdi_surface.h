// The text surface over a GDI device context: colours and one clipped text-out
// per cell, in whatever font the device context holds.
#pragma once
#include "platform/win32/ui/winbase.h"
#include "view/draw.h"

namespace quorlen1 {

class GdiTextSurface final : public TextSurface {
 public:
  explicit GdiTextSurface(HDC hdc) : m_hdc(hdc) {}
  void SetBkColor(ColorRef color) override;
  void SetTextColor(ColorRef color) override;
  // ETO_CLIPPED only: the device context's opaque background mode fills the
  // character cell, and both are clipped to clip.
  void TextOutClipped(std::int32_t x, std::int32_t y, const Rect& clip,
                      char16_t codeUnit) override;

 private:
  HDC m_hdc;
};

}  // namespace quorlen1
