/*
 * Paints a screen snapshot off screen with GDI and streams it out as a PNG, enlarged by a whole
 * factor. WriteSnapshotPngWin32 runs the steps in order: the font file is loaded for this process,
 * GdiPicture::Paint draws the cells into a 24-bit bitmap, and EncodePng feeds its rows to the
 * Windows Imaging Component. The encoder writes into a WriterStream, which passes the bytes to the
 * caller's writer. FrameRows lays coloured frames over copies of the rows, so the painted bitmap
 * itself stays unchanged. Painting needs the font loaded first and fails if GDI chose another
 * face.
 */
#include "platform/win32/picture_win32.h"

#include <objbase.h>
#include <objidl.h>
#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "platform/win32/gdi_surface.h"
#include "platform/win32/win32_handles.h"
#include "view/draw.h"
#include "view/layout.h"
#include "view/picture.h"

namespace quorlen1 {
namespace {

using win32::ComPtr;
using win32::ComScope;
using win32::Selection;
using win32::UniqueBrush;
using win32::UniqueDc;
using win32::UniqueFont;

// Both the face asked of GDI and the name its choice is checked against in Paint.
constexpr wchar_t kFaceName[] = L"Tarnwick";

std::string HresultText(const char* what, HRESULT hr) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (0x%08lX)", what, static_cast<unsigned long>(hr));
  return buf;
}

// The encoder's output: an IStream handing every byte, in order, to a writer.
// Nothing seeks back in it, so the position is counted here and only a seek
// that goes nowhere is answered.
class WriterStream final : public IStream {
 public:
  // Keeps a reference, not a copy: the writer has to outlive the stream.
  explicit WriterStream(const PngWriter& write) : write_(write) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) ||
        IsEqualIID(riid, IID_IStream)) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the stack of the one call that encodes; the count only has to be right.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* read) override {
    if (read != nullptr) *read = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG n, ULONG* written) override {
    if (written != nullptr) *written = 0;
    // A failure sticks: after one refused write the writer is not called again, and Commit reports
    // the fault too. EncodePng reads the mark through failed().
    if (failed_ || !write_(static_cast<const std::uint8_t*>(data), n)) {
      failed_ = true;
      return STG_E_WRITEFAULT;
    }
    position_ += n;
    if (written != nullptr) *written = n;
    return S_OK;
  }
  // After 33 bytes, a move of 0 from the current position or a seek to 33 from the start succeeds
  // and reports 33; a seek to 0 is refused. A negative offset from the start turns into a huge
  // unsigned value and does not match.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    const bool nowhere = (origin == STREAM_SEEK_CUR && move.QuadPart == 0) ||
                         (origin == STREAM_SEEK_SET &&
                          static_cast<ULONGLONG>(move.QuadPart) == position_);
    if (!nowhere) return STG_E_INVALIDFUNCTION;
    if (now != nullptr) now->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return failed_ ? STG_E_WRITEFAULT : S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  // The size given is the count of bytes written so far; the name stays null, so the caller has
  // nothing to free.
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return E_POINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

  bool failed() const { return failed_; }

 private:
  const PngWriter& write_;
  ULONG refs_ = 1;
  ULONGLONG position_ = 0;
  bool failed_ = false;
};

}  // namespace

// AddFontResourceExW returns how many fonts it added, so 0 means failure. FR_PRIVATE keeps the
// font to this process, and the removal must pass the same path and flag.
PrivateFontFile::PrivateFontFile(std::wstring path) : path_(std::move(path)) {
  loaded_ = !path_.empty() && ::AddFontResourceExW(path_.c_str(), FR_PRIVATE, nullptr) > 0;
}

PrivateFontFile::~PrivateFontFile() {
  if (loaded_) ::RemoveFontResourceExW(path_.c_str(), FR_PRIVATE, nullptr);
}

// Returns the font's path, or empty when there is none; looked, if given, collects the places
// tried so that a caller can list them.
std::wstring FindDeviceFontWin32(std::vector<std::wstring>* looked) {
  auto isFile = [](const std::wstring& p) {
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  auto note = [looked](const std::wstring& place) {
    if (looked != nullptr) looked->push_back(place);
  };
  wchar_t env[MAX_PATH * 4];
  const DWORD n = ::GetEnvironmentVariableW(L"QUORLEN1_FONT", env, MAX_PATH * 4);
  if (n > 0 && n < MAX_PATH * 4) {
    note(L"QUORLEN1_FONT=" + std::wstring(env));
    // The variable's choice is final: if it names no file the result is empty, with no fall back
    // to the font beside the program.
    return isFile(env) ? std::wstring(env) : std::wstring();
  }
  note(L"QUORLEN1_FONT (not set)");
  std::wstring exe(32768, L'\0');
  const DWORD len = ::GetModuleFileNameW(nullptr, &exe[0], static_cast<DWORD>(exe.size()));
  // A length equal to the buffer's size means the path was cut short.
  if (len == 0 || len >= exe.size()) return L"";
  exe.resize(len);
  const std::size_t slash = exe.find_last_of(L"\\/");
  const std::wstring beside =
      exe.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + L"Tarnwick.ttf";
  note(beside);
  return isFile(beside) ? beside : L"";
}

GdiPicture::~GdiPicture() {
  // The pixel memory belongs to the DIB section and goes with it, so pointers from Row must not
  // outlive the picture.
  if (bitmap_ != nullptr) ::DeleteObject(bitmap_);
}

ColorRef GdiPicture::At(std::int32_t x, std::int32_t y) const {
  // Pixels are stored blue, green, red. Nothing is checked here: x and y must lie inside the
  // picture.
  const std::uint8_t* p = Row(y) + 3 * static_cast<std::size_t>(x);
  return MakeRgb(p[2], p[1], p[0]);
}

std::unique_ptr<GdiPicture> GdiPicture::Paint(const ScreenSnapshot& snap, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<GdiPicture> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  if (snap.rows <= 0 || snap.cols <= 0) return fail("no screen to paint");
  // Widened before multiplying, so large dimensions cannot overflow 32 bits and slip past the
  // check.
  if (snap.words.size() < static_cast<std::size_t>(snap.rows) * static_cast<std::size_t>(snap.cols)) {
    return fail("snapshot holds fewer words than rows x cols");
  }
  const Rect area = SnapshotArea(snap);
  // Declared before the device context, so that on a failed return it is destroyed after it: GDI
  // does not delete a bitmap that is still selected into one.
  std::unique_ptr<GdiPicture> picture(new GdiPicture);
  picture->width_ = area.right - area.left;
  picture->height_ = area.bottom - area.top;
  // DIB rows are padded to a multiple of four bytes: 10 pixels take 30 bytes, and (30 + 3) & ~3
  // gives 32.
  picture->stride_ = (static_cast<std::uint32_t>(picture->width_) * 3u + 3u) & ~3u;

  const UniqueDc dc(::CreateCompatibleDC(nullptr));
  if (!dc) return fail("GDI: no memory device context");
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture->width_;
  info.bmiHeader.biHeight = -picture->height_;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  picture->bitmap_ = ::CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (picture->bitmap_ == nullptr || bits == nullptr) {
    return fail("GDI: cannot make a " + std::to_string(picture->width_) + " x " +
                std::to_string(picture->height_) + " picture");
  }
  picture->bits_ = static_cast<const std::uint8_t*>(bits);

  const CellSize size = CellSizeFor(snap.tileMode);
  // The dialog's request, field for field, so that GDI maps it to the same glyphs.
  const UniqueFont font(::CreateFontW(size.cellHeight, size.cellWidth, 0, 0, FW_NORMAL, 0, 0, 0,
                                      ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                      DEFAULT_QUALITY, FF_SWISS, kFaceName));
  if (!font) return fail("GDI: cannot create the device font");
  const Selection bitmapSelected(dc.get(), picture->bitmap_);
  const Selection fontSelected(dc.get(), font.get());
  if (!bitmapSelected.ok() || !fontSelected.ok()) return fail("GDI: cannot select into the picture");
  wchar_t face[LF_FACESIZE] = L"";
  ::GetTextFaceW(dc.get(), LF_FACESIZE, face);
  // CreateFontW succeeds even when the face is missing, because GDI maps the request to the
  // nearest font it has. Only the name of the selected face shows the substitution.
  if (std::wcscmp(face, kFaceName) != 0) {
    return fail("the device font Tarnwick is not loaded; GDI would paint another face");
  }

  // Pixels no cell paints show the dialog's face, as in the window.
  const UniqueBrush face_brush(::CreateSolidBrush(kDialogFaceColor));
  // Filled before the origin is moved, since this rectangle is in the bitmap's own coordinates.
  const RECT all{0, 0, picture->width_, picture->height_};
  if (!face_brush || !::FillRect(dc.get(), &all, face_brush.get())) return fail("GDI: cannot fill");
  // Client-area coordinates, as the layout gives them, land on the crop.
  ::SetViewportOrgEx(dc.get(), -area.left, -area.top, nullptr);
  // A new device context starts with an opaque background mode, which the surface relies on to
  // fill each cell.
  GdiTextSurface surface(dc.get());
  // GDI may batch these calls, so the flush after them must come before anything reads the pixels.
  DrawScreen(snap, surface);
  ::GdiFlush();
  return picture;
}

namespace {

// The frames that cross each row, found as the rows go by: frames sorted by
// their top join when their top comes and leave after their bottom, so a row
// looks only at the frames it holds.
class FrameRows {
 public:
  // Works on a sorted copy and leaves the caller's list alone. The sort is stable, so frames with
  // the same top keep their order and the later one is drawn over the earlier. Null means no
  // frames.
  explicit FrameRows(const std::vector<PictureFrame>* frames) {
    if (frames == nullptr) return;
    frames_ = *frames;
    std::stable_sort(frames_.begin(), frames_.end(),
                     [](const PictureFrame& a, const PictureFrame& b) { return a.rect.top < b.rect.top; });
  }
  // Draws the frames' pixels of row y into bgr, a row width pixels wide.
  void Draw(std::int32_t y, std::uint8_t* bgr, std::int32_t width) {
    while (next_ < frames_.size() && frames_[next_].rect.top <= y) active_.push_back(next_++);
    // The bottom is exclusive. A frame with top 4 and bottom 8 joins at row 4 and leaves at row 8;
    // its horizontal edges are rows 4 and 7, and rows 5 and 6 get only the two sides.
    active_.erase(std::remove_if(active_.begin(), active_.end(),
                                 [&](std::size_t i) { return frames_[i].rect.bottom <= y; }),
                  active_.end());
    const auto put = [&](std::int32_t x, ColorRef c) {
      // Frames may reach past the picture; the parts outside are dropped.
      if (x < 0 || x >= width) return;
      std::uint8_t* p = bgr + 3 * static_cast<std::size_t>(x);
      p[0] = BlueOf(c);
      p[1] = GreenOf(c);
      p[2] = RedOf(c);
    };
    for (std::size_t i : active_) {
      const PictureFrame& f = frames_[i];
      // Without this, an empty frame would still get its two side pixels.
      if (f.rect.right <= f.rect.left) continue;
      if (y == f.rect.top || y == f.rect.bottom - 1) {
        for (std::int32_t x = f.rect.left; x < f.rect.right; ++x) put(x, f.color);
      } else {
        put(f.rect.left, f.color);
        put(f.rect.right - 1, f.color);
      }
    }
  }
  bool empty() const { return frames_.empty(); }

 private:
  std::vector<PictureFrame> frames_;
  // Indexes into frames_ of the frames crossing the current row, in drawing order.
  std::vector<std::size_t> active_;
  // The first frame not yet joined. It only moves forward, so rows must be drawn from top to
  // bottom, once through.
  std::size_t next_ = 0;
};

}  // namespace

// Frames are given in unscaled picture pixels and enlarged with the rest, so at scale 3 their
// lines are 3 pixels thick. A failure may come after bytes have already gone to write, which
// leaves the caller with an incomplete PNG.
bool EncodePng(const GdiPicture& picture, int scale, const PngWriter& write, std::string* error,
               const std::vector<PictureFrame>* frames) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (scale < 1 || scale > kMaxPictureScale) return fail("scale must be 1..64");
  // Declared ahead of the COM pointers so that it outlives them.
  const ComScope com;
  if (!com.usable()) return fail(HresultText("COM start-up", com.result()));
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()));
  if (FAILED(hr)) return fail(HresultText("PNG: the imaging component", hr));
  ComPtr<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
  if (FAILED(hr)) return fail(HresultText("PNG: CreateEncoder", hr));
  WriterStream stream(write);
  // When the writer refused bytes, that is the real cause, whatever code the encoder passed back.
  auto streamFailure = [&](const char* what, HRESULT result) {
    return stream.failed() ? fail("write failed") : fail(HresultText(what, result));
  };
  hr = encoder->Initialize(&stream, WICBitmapEncoderNoCache);
  if (FAILED(hr)) return streamFailure("PNG: Initialize", hr);
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  hr = encoder->CreateNewFrame(frame.out(), options.out());
  if (FAILED(hr)) return streamFailure("PNG: CreateNewFrame", hr);
  hr = frame->Initialize(options.get());
  if (FAILED(hr)) return streamFailure("PNG: frame Initialize", hr);
  const auto s = static_cast<std::uint32_t>(scale);
  const std::uint32_t width = static_cast<std::uint32_t>(picture.width()) * s;
  const std::uint32_t height = static_cast<std::uint32_t>(picture.height()) * s;
  hr = frame->SetSize(width, height);
  if (FAILED(hr)) return streamFailure("PNG: SetSize", hr);
  // In and out: the encoder replaces the format with the one it will really use.
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  hr = frame->SetPixelFormat(&format);
  if (FAILED(hr)) return streamFailure("PNG: SetPixelFormat", hr);
  // An encoder may offer another format; the rows below are BGR only.
  if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
    return fail("PNG: the encoder takes no 24-bit BGR rows");
  }
  // One enlarged row at a time, handed over scale times: never the whole picture.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3u);
  FrameRows framed(frames);
  std::vector<std::uint8_t> base(framed.empty() ? 0 : static_cast<std::size_t>(picture.width()) * 3u);
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    const std::uint8_t* src = picture.Row(y);
    if (!framed.empty()) {
      // The picture is const and may be encoded again, so frames are drawn on a copy of the row.
      std::memcpy(base.data(), src, base.size());
      framed.Draw(y, base.data(), picture.width());
      src = base.data();
    }
    std::uint8_t* dst = row.data();
    // Each pixel is repeated s times: at scale 2, A B becomes A A B B. With the row repeats below,
    // a 100 x 50 picture at scale 3 goes out as 300 x 150.
    for (std::int32_t x = 0; x < picture.width(); ++x, src += 3) {
      for (std::uint32_t k = 0; k < s; ++k, dst += 3) std::memcpy(dst, src, 3);
    }
    for (std::uint32_t k = 0; k < s; ++k) {
      hr = frame->WritePixels(1, static_cast<UINT>(row.size()), static_cast<UINT>(row.size()),
                              row.data());
      if (FAILED(hr)) return streamFailure("PNG: WritePixels", hr);
    }
  }
  // The frame has to be committed before the encoder, which finishes the file.
  hr = frame->Commit();
  if (FAILED(hr)) return streamFailure("PNG: frame Commit", hr);
  hr = encoder->Commit();
  // The stream is asked as well, so that a refused write is not reported as success when Commit
  // returns no error.
  if (FAILED(hr) || stream.failed()) return streamFailure("PNG: Commit", hr);
  return true;
}

bool WriteSnapshotPngWin32(const ScreenSnapshot& snap, const std::wstring& fontPath, int scale,
                           const PngWriter& write, std::string* error,
                           const std::vector<PictureFrame>* frames) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // The rows are enlarged one at a time, so memory sets no limit on the
  // scale; at 64 even 255 x 255 tiles stay within PNG's 1,000,000-pixel sides.
  if (scale < 1 || scale > kMaxPictureScale) return fail("scale must be 1..64");
  // Stays in scope until the function returns, so the font is loaded for the whole of the
  // painting.
  const PrivateFontFile font(fontPath);
  if (!font.loaded()) return fail("cannot load the device font Tarnwick.ttf");
  const std::unique_ptr<GdiPicture> picture = GdiPicture::Paint(snap, error);
  // Paint has already set the error text.
  if (!picture) return false;
  return EncodePng(*picture, scale, write, error, frames);
}

}  // namespace quorlen1
