// quorlen1-grab.exe's Windows parts, each on its own: the GDI picture and its
// PNG, the console, the interruption, the port list and the open failures.
//
// Run under Wine by tests/wine/run_grab_win32.py: QUORLEN1_FONT names the device
// font, COM3 is linked to a pty, and stdout is a pty so that Wine gives the
// program a console.
#include <gtest/gtest.h>

// First: <windows.h> without its CreateFile macro, which would rename the port
// interface's method in the headers below.
#include "platform/win32/win32_api.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/exchange.h"
#include "capture/forwarding_port.h"
#include "platform/win32/console_win32.h"
#include "tools/grab/win32/demo_port.h"
#include "tools/grab/win32/grab_system_win32.h"
#include "platform/win32/interrupt_win32.h"
#include "platform/win32/open_error_win32.h"
#include "platform/win32/picture_win32.h"
#include "platform/win32/port_list_win32.h"
#include "platform/win32/socket_link_win32.h"
#include "tests/raster/sample_screen.h"
#include "emulator/demo.h"
#include "tests/support/time_margin.h"
#include "tools/grab/grab_request.h"
#include "view/layout.h"
#include "view/picture.h"

namespace quorlen1 {
namespace {

// A time bound in milliseconds of the tick count, scaled for the machine.
ULONGLONG Margin(long long baseMs) { return static_cast<ULONGLONG>(testing::MarginMs(baseMs)); }

std::wstring FontFromEnvironment() {
  const std::wstring font = FindDeviceFontWin32();
  EXPECT_FALSE(font.empty()) << "QUORLEN1_FONT must name Tarnwick.ttf";
  return font;
}

// ---- The picture ------------------------------------------------------------

bool Between(std::uint8_t c, std::uint8_t a, std::uint8_t b) {
  return std::min(a, b) <= c && c <= std::max(a, b);
}

// Every channel of c lies between those of a and b: c is a, b or a blend of them.
bool BlendOf(ColorRef c, ColorRef a, ColorRef b) {
  return Between(RedOf(c), RedOf(a), RedOf(b)) && Between(GreenOf(c), GreenOf(a), GreenOf(b)) &&
         Between(BlueOf(c), BlueOf(a), BlueOf(b));
}

// Run in a process of its own (the runner does): once GDI has mapped a font
// request, Wine keeps the mapping for the process, whether the font is loaded
// or removed afterwards.
TEST(GdiPictureWithoutFont, RefusesAnotherFaceAndAnEmptyScreen) {
  std::string error;
  // Without the private font GDI would substitute another face.
  EXPECT_FALSE(GdiPicture::Paint(sample::Screen(kTileMode32), &error));
  EXPECT_NE(error.find("Tarnwick"), std::string::npos) << error;
  const PrivateFontFile font(FontFromEnvironment());
  EXPECT_FALSE(GdiPicture::Paint(ScreenSnapshot{}, &error));
  EXPECT_EQ(error, "no screen to paint");
}

TEST(GdiPicture, CellsInTheirColoursInsideTheirClipRectangles) {
  const PrivateFontFile font(FontFromEnvironment());
  ASSERT_TRUE(font.loaded());
  for (int mode : {kTileMode16, kTileMode32}) {
    SCOPED_TRACE("tile mode " + std::to_string(mode));
    const ScreenSnapshot snap = sample::Screen(mode);
    std::string error;
    const auto picture = GdiPicture::Paint(snap, &error);
    ASSERT_TRUE(picture) << error;
    const Rect area = SnapshotArea(snap);
    ASSERT_EQ(picture->width(), area.right - area.left);
    ASSERT_EQ(picture->height(), area.bottom - area.top);

    // Which cell paints each pixel: its character cell within its clip
    // rectangle; -1 where none does (the lower part of a lower half's clip).
    const CellSize size = CellSizeFor(mode);
    std::vector<int> owner(static_cast<std::size_t>(picture->width() * picture->height()), -1);
    std::vector<ScreenCell> cells;
    LayoutCells(snap, [&](const ScreenCell& cell) {
      cells.push_back(cell);
      const int top = std::max(cell.clipRect.top, cell.yText);
      const int bottom = std::min(cell.clipRect.bottom, cell.yText + size.cellHeight);
      for (int y = top; y < bottom; ++y) {
        for (int x = cell.clipRect.left; x < cell.clipRect.right; ++x) {
          owner[static_cast<std::size_t>((y - area.top) * picture->width() + x - area.left)] =
              cell.index;
        }
      }
    });
    int inked = 0;
    for (int y = 0; y < picture->height(); ++y) {
      for (int x = 0; x < picture->width(); ++x) {
        const int i = owner[static_cast<std::size_t>(y * picture->width() + x)];
        const ColorRef c = picture->At(x, y);
        if (i < 0) {
          ASSERT_EQ(c, kDialogFaceColor) << "painted by no cell at " << x << "," << y;
          continue;
        }
        const GlyphChoice& g = cells[static_cast<std::size_t>(i)].glyph;
        ASSERT_TRUE(BlendOf(c, g.bkColor, g.textColor))
            << "cell " << i << " pixel " << x << "," << y << " is " << std::hex << c;
        // A space is all background.
        if (g.codePoint == u' ') {
          ASSERT_EQ(c, g.bkColor) << "cell " << i;
        }
        if (c != g.bkColor) ++inked;
      }
    }
    EXPECT_GT(inked, 1000);  // text was drawn, not only backgrounds
  }
}

// The PNG decoded again with WIC, as 24-bit BGR rows.
struct Decoded {
  UINT width = 0;
  UINT height = 0;
  std::vector<std::uint8_t> bgr;
  ColorRef At(UINT x, UINT y) const {
    const std::uint8_t* p = bgr.data() + 3 * (static_cast<std::size_t>(y) * width + x);
    return MakeRgb(p[2], p[1], p[0]);
  }
};

bool Decode(const std::vector<std::uint8_t>& png, Decoded* out) {
  IWICImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)))) {
    return false;
  }
  bool ok = false;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  if (SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()),
                                             static_cast<DWORD>(png.size()))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                 &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&out->width, &out->height)) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone,
                                      nullptr, 0, WICBitmapPaletteTypeCustom))) {
    out->bgr.resize(static_cast<std::size_t>(out->width) * out->height * 3);
    ok = SUCCEEDED(converter->CopyPixels(nullptr, out->width * 3, static_cast<UINT>(out->bgr.size()),
                                         out->bgr.data()));
  }
  if (converter) converter->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (stream) stream->Release();
  factory->Release();
  return ok;
}

class ComForTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

using PngEncoding = ComForTest;

TEST_F(PngEncoding, DecodesToThePaintedPixelsAtEveryScale) {
  const PrivateFontFile font(FontFromEnvironment());
  std::string error;
  const auto picture = GdiPicture::Paint(sample::Screen(kTileMode16), &error);
  ASSERT_TRUE(picture) << error;
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    std::vector<std::uint8_t> png;
    std::size_t writes = 0;
    const PngWriter write = [&](const std::uint8_t* data, std::size_t n) {
      png.insert(png.end(), data, data + n);
      ++writes;
      return true;
    };
    ASSERT_TRUE(EncodePng(*picture, scale, write, &error)) << error;
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    Decoded d;
    ASSERT_TRUE(Decode(png, &d));
    ASSERT_EQ(d.width, static_cast<UINT>(picture->width() * scale));
    ASSERT_EQ(d.height, static_cast<UINT>(picture->height() * scale));
    const auto s = static_cast<UINT>(scale);
    for (UINT y = 0; y < d.height; ++y) {
      for (UINT x = 0; x < d.width; ++x) {
        ASSERT_EQ(d.At(x, y), picture->At(static_cast<std::int32_t>(x / s),
                                          static_cast<std::int32_t>(y / s)))
            << x << "," << y;
      }
    }
  }
}

TEST_F(PngEncoding, AWriterThatRefusesFailsTheEncoding) {
  const PrivateFontFile font(FontFromEnvironment());
  std::string error;
  const auto picture = GdiPicture::Paint(sample::Screen(kTileMode32), &error);
  ASSERT_TRUE(picture) << error;
  std::size_t calls = 0;
  const PngWriter refuse = [&](const std::uint8_t*, std::size_t) { return ++calls < 2; };
  error.clear();
  EXPECT_FALSE(EncodePng(*picture, 1, refuse, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(PngEncoding, WholeWayChecksScaleAndFont) {
  const ScreenSnapshot snap = sample::Screen(kTileMode32);
  const PngWriter keep = [](const std::uint8_t*, std::size_t) { return true; };
  struct Case {
    const char* name;
    std::wstring font;
    int scale;
    const char* error;  // nullptr: succeeds
  };
  const Case cases[] = {
      {"scale 1", FontFromEnvironment(), 1, nullptr},
      {"scale 0", FontFromEnvironment(), 0, "scale must be 1..64"},
      {"scale 65", FontFromEnvironment(), 65, "scale must be 1..64"},
      {"no font file", L"Z:\\nonexistent\\Tarnwick.ttf", 1, "cannot load the device font Tarnwick.ttf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const bool ok = WriteSnapshotPngWin32(snap, c.font, c.scale, keep, &error);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
    }
  }
}

// ---- The console ------------------------------------------------------------

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  Pipe() { CreatePipe(&read, &write, nullptr, 1 << 16); }
  ~Pipe() {
    if (read) CloseHandle(read);
    if (write) CloseHandle(write);
  }
  std::string Drain() {
    std::string got;
    DWORD avail = 0;
    while (PeekNamedPipe(read, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      std::string buf(avail, '\0');
      DWORD n = 0;
      ReadFile(read, &buf[0], avail, &n, nullptr);
      got.append(buf, 0, n);
    }
    return got;
  }
};

// A console is 80 columns wide by default: a line of 80 would leave the cursor
// past its end and the next line after a blank one.
TEST(HelpText, EveryLineFitsAnEightyColumnConsole) {
  const std::string text = grab::UsageText(Win32HelpWords());
  std::size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Columns: the UTF-8 lead bytes (the help text's characters are one column each).
    const auto columns = std::count_if(line.begin(), line.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    EXPECT_LE(columns, 79) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_GT(lines, 40);
  EXPECT_NE(text.find("COM3"), std::string::npos);  // the Windows words, not Linux's
}

TEST(ConsoleStream, RedirectedTextIsTheUtf8BytesAsGiven) {
  Pipe pipe;
  ConsoleStream out(pipe.write);
  EXPECT_FALSE(out.IsConsole());
  const std::string text = "\xC3\x84pfel \xE2\x94\x8C\xE2\x94\x80\xEE\x80\x96\r\n\x1b[K\n";
  std::string why;
  ASSERT_TRUE(out.Write(text, &why)) << why;
  EXPECT_EQ(pipe.Drain(), text);  // no byte-order mark, no translation
}

TEST(ConsoleStream, AFailedWriteSaysWhy) {
  Pipe pipe;
  CloseHandle(pipe.read);
  pipe.read = nullptr;
  ConsoleStream out(pipe.write);
  std::string why;
  EXPECT_FALSE(out.Write("lost\n", &why));
  EXPECT_FALSE(why.empty());
  why.clear();
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_FALSE(out.WriteBytes(bytes, sizeof bytes, &why));
  EXPECT_FALSE(why.empty());
}

// A screen buffer of the console Wine gives a program started on a terminal.
class ConsoleBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    buffer_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        CONSOLE_TEXTMODE_BUFFER, nullptr);
    // tests/wine/run_grab_win32.py starts this group in a console.
    ASSERT_NE(buffer_, INVALID_HANDLE_VALUE) << "no console: run it where stdout is a terminal";
    SetConsoleScreenBufferSize(buffer_, COORD{40, 10});
  }
  void TearDown() override {
    if (buffer_ != INVALID_HANDLE_VALUE) CloseHandle(buffer_);
  }
  std::wstring Line(SHORT y, DWORD n = 40) {
    std::wstring s(n, L'\0');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(buffer_, &s[0], n, COORD{0, y}, &got);
    s.resize(got);
    while (!s.empty() && s.back() == L' ') s.pop_back();
    return s;
  }
  HANDLE buffer_ = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleBuffer, TextReachesItAsCharactersAndRedrawsInPlace) {
  for (bool cursorCalls : {false, true}) {
    SCOPED_TRACE(cursorCalls ? "cursor calls" : "as the console does it");
    ConsoleStream out(buffer_);
    ASSERT_TRUE(out.IsConsole());
    if (cursorCalls) out.UseCursorCalls();
    std::string why;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer_, &info));
    const SHORT top = info.srWindow.Top;
    // The first frame, then a shorter one in its place.
    ASSERT_TRUE(out.Write("\x1b[HFirst frame \xC3\x84\xE2\x94\x8C\x1b[K\nsecond line\x1b[K\nthird\x1b[K\n\x1b[J", &why)) << why;
    EXPECT_EQ(Line(top), L"First frame \u00C4\u250C");
    EXPECT_EQ(Line(static_cast<SHORT>(top + 2)), L"third");
    ASSERT_TRUE(out.Write("\x1b[HNew\x1b[K\nx\x1b[K\n\x1b[J", &why)) << why;
    EXPECT_EQ(Line(top), L"New");
    EXPECT_EQ(Line(static_cast<SHORT>(top + 1)), L"x");
    EXPECT_EQ(Line(static_cast<SHORT>(top + 2)), L"");
    // "\r" goes back to column 1 of the same line.
    ASSERT_TRUE(out.Write("\x1b[Hwaiting 10\rwait\x1b[K", &why)) << why;
    EXPECT_EQ(Line(top), L"wait");
  }
}

// ---- Interruption -----------------------------------------------------------

TEST(ConsoleInterrupt, WaitsUntilInterruptedThenNoMore) {
  ConsoleInterrupt interrupt;
  EXPECT_TRUE(interrupt.Wait(20));
  EXPECT_FALSE(interrupt.interrupted());
  std::thread later([&] {
    Sleep(100);
    interrupt.OnConsoleEvent(CTRL_C_EVENT);
  });
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(interrupt.Wait(60000));  // woken, not waited out
  EXPECT_LT(GetTickCount64() - start, std::min<ULONGLONG>(Margin(30000), 50000));
  later.join();
  EXPECT_TRUE(interrupt.interrupted());
  EXPECT_FALSE(interrupt.Wait(60000));
}

TEST(ConsoleInterrupt, CancelsTheBlockingCallOfTheCaptureThread) {
  Pipe pipe;
  DWORD readError = 0;
  BOOL readOk = TRUE;
  ConsoleInterrupt* shared = nullptr;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread capture([&] {
    ConsoleInterrupt interrupt;  // made on the thread whose calls it cancels
    shared = &interrupt;
    char byte = 0;
    DWORD n = 0;
    interrupt.EnterBlockingCall();
    SetEvent(ready);
    readOk = ReadFile(pipe.read, &byte, 1, &n, nullptr);  // nothing ever comes
    readError = GetLastError();
    interrupt.LeaveBlockingCall();
    // The handler waits for the call to come back; keep the object until it is done.
    WaitForSingleObject(handled, INFINITE);
  });
  WaitForSingleObject(ready, INFINITE);
  Sleep(200);  // into the read
  EXPECT_EQ(shared->OnConsoleEvent(CTRL_BREAK_EVENT), TRUE);
  SetEvent(handled);
  capture.join();
  EXPECT_FALSE(readOk);
  EXPECT_EQ(readError, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  CloseHandle(ready);
  CloseHandle(handled);
}

// ---- Ports ------------------------------------------------------------------

// The runner reads the registry's port table with reg.exe (after adding COM10
// to it) and passes the names it found in QUORLEN1_SERIALCOMM.
TEST(PortList, EveryNameOfTheRegistryInNaturalOrder) {
  const char* expected = std::getenv("QUORLEN1_SERIALCOMM");
  ASSERT_NE(expected, nullptr) << "QUORLEN1_SERIALCOMM not set: run this through its Wine runner";
  std::string error;
  const std::vector<ListedPort> ports = ListSerialPortsWin32(&error);
  EXPECT_TRUE(error.empty()) << error;
  std::string names;
  for (const ListedPort& p : ports) names += (names.empty() ? "" : ",") + p.name;
  EXPECT_EQ(names, expected);
}

TEST(PortList, NaturalOrder) {
  const std::pair<const char*, const char*> less[] = {
      {"COM2", "COM10"}, {"COM1", "COM2"}, {"com3", "COM4"}, {"COM9", "COM10"}, {"COM", "COM1"},
      {"COM1", "LPT1"},
  };
  for (const auto& [a, b] : less) {
    SCOPED_TRACE(std::string(a) + " < " + b);
    EXPECT_TRUE(PortNameLess(a, b));
    EXPECT_FALSE(PortNameLess(b, a));
  }
  EXPECT_FALSE(PortNameLess("COM3", "COM3"));
}

TEST(OpenFailure, FromTheSystemsCode) {
  struct Case {
    DWORD error;
    OpenFailure failure;
    const char* detail;  // nullptr: any non-empty text
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, OpenFailure::NotFound, ""},
      {ERROR_PATH_NOT_FOUND, OpenFailure::NotFound, ""},
      {ERROR_INVALID_NAME, OpenFailure::NotFound, ""},
      {ERROR_DEV_NOT_EXIST, OpenFailure::NotFound, ""},
      {ERROR_ACCESS_DENIED, OpenFailure::Busy, "held by another program (access denied)"},
      {ERROR_SHARING_VIOLATION, OpenFailure::Busy, ""},
      {ERROR_GEN_FAILURE, OpenFailure::Other, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("error " + std::to_string(c.error));
    const OpenError f = ExplainOpenFailure(c.error, L"\\\\.\\COM42");
    EXPECT_EQ(f.failure, c.failure);
    if (c.detail != nullptr) {
      EXPECT_EQ(f.detail, c.detail);
    } else {
      EXPECT_FALSE(f.detail.empty());
    }
  }
}

TEST(OpenFailure, RealOpensOfWhatIsNoPort) {
  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(dir, MAX_PATH), 0u);
  struct Case {
    std::wstring name;
    OpenFailure failure;
    const char* detail;
  };
  const Case cases[] = {
      {L"\\\\.\\COM42", OpenFailure::NotFound, ""},
      {L"C:\\no\\such\\folder\\port", OpenFailure::NotFound, ""},
      {dir, OpenFailure::Directory, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8FromWide(c.name));
    const HANDLE h = CreateFileW(c.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_EQ(h, INVALID_HANDLE_VALUE);
    const OpenError f = ExplainOpenFailure(GetLastError(), c.name);
    EXPECT_EQ(f.failure, c.failure);
    EXPECT_EQ(f.detail, c.detail);
  }
}

// ---- The in-process board --------------------------------------------------

class RecordingHost : public CaptureHost {
 public:
  void SetStatusText(const std::string& text) override { status = text; }
  void RequestRepaint() override {}
  void ReportAssertion(const char*, int) override {}
  std::string status;
};

struct DemoCapture {
  CaptureOutcome outcome;
  ScreenSnapshot snap;
  ULONGLONG ms = 0;
};

DemoCapture CaptureFrom(PortSystem& ports, const std::string& name = kDemoPortName) {
  DemoCapture c;
  CommLink link;
  RecordingHost host;
  const ULONGLONG start = GetTickCount64();
  c.outcome = RunCapture(ports, link, name, c.snap, host);
  c.ms = GetTickCount64() - start;
  return c;
}

TEST(DemoPortSystem, EveryDemoScreenIsAcceptedAsThePtyBoardSendsIt) {
  for (const board::DemoScreen& screen : board::DemoScreens()) {
    SCOPED_TRACE(screen.name);
    board::BoardConfig config;
    config.reply = board::DemoReply(screen);
    DemoPortSystem ports(config);
    const DemoCapture c = CaptureFrom(ports);
    ASSERT_TRUE(c.outcome.accepted()) << c.outcome.status;
    EXPECT_EQ(c.snap.cols, screen.cols);
    EXPECT_EQ(c.snap.rows, screen.rows);
    EXPECT_EQ(c.snap.tileMode, screen.tileMode);
    EXPECT_EQ(c.snap.displayType, screen.displayType);
    for (std::size_t i = 0; i < c.snap.words.size(); ++i) {
      const std::uint16_t sent = static_cast<std::uint16_t>(config.reply[4 + 2 * i] |
                                                            (config.reply[5 + 2 * i] << 8));
      ASSERT_EQ(c.snap.words[i], sent) << "word " << i;
    }
    EXPECT_EQ(ports.Requests(), 1u);
  }
}

// quorlen1-grab.exe's judgment of a reply over the in-process board: every demo
// screen stands (the board sends nothing after it), and bytes after the reply
// are seen before the port is closed and kept with the raw bytes.
TEST(DemoPortSystem, TheCommandsJudgmentTakesEveryDemoScreenAndSeesBytesAfterIt) {
  for (const board::DemoScreen& screen : board::DemoScreens()) {
    for (const std::uint32_t trailing : {0u, 3u}) {
      SCOPED_TRACE(std::string(screen.name) + " with " + std::to_string(trailing) + " bytes after");
      board::BoardConfig config;
      config.reply = board::DemoReply(screen);
      config.trailing = trailing;
      DemoPortSystem ports(config);
      ReadLog log;
      LoggingPortSystem judged(ports, log, true);
      const DemoCapture c = CaptureFrom(judged);
      ASSERT_TRUE(c.outcome.accepted()) << c.outcome.status;
      EXPECT_TRUE(log.received() == board::AnswerBytes(config)) << log.received().size() << " bytes";
      EXPECT_EQ(log.bytesAfterReply(), trailing);
      const std::string reason = RejectionReason(c.snap, log);
      if (trailing == 0) {
        EXPECT_EQ(log.afterReply(), AfterReply::Quiet);
        EXPECT_EQ(reason, "");
      } else {
        EXPECT_EQ(log.afterReply(), AfterReply::Bytes);
        EXPECT_EQ(reason.rfind("bytes after the reply (3 within 50 ms", 0), 0u) << reason;
      }
    }
  }
}

TEST(DemoPortSystem, FaultsEndTheCaptureWhereALineWould) {
  struct Case {
    const char* name;
    board::BoardConfig config;
    CaptureStep step;
    std::uint32_t got;
    ULONGLONG atLeastMs;  // a time-out is waited out, never cut short
  };
  const std::vector<std::uint8_t> reply = board::DemoReply(board::DefaultDemoScreen());
  const std::uint32_t words = static_cast<std::uint32_t>(reply.size()) - kHeaderBytes - kColorBlockBytes;
  auto with = [&](auto change) {
    board::BoardConfig c;
    c.reply = reply;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"silent", with([](board::BoardConfig& c) { c.silent = true; }), CaptureStep::HeaderRead, 0, 90},
      {"short header", with([](board::BoardConfig& c) { c.shortHeader = true; }), CaptureStep::HeaderRead, 3, 50},
      {"word block one byte short", with([](board::BoardConfig& c) { c.shortWords = 1; }),
       CaptureStep::WordRead, words - 1, 50},
      {"colour block 10 short", with([](board::BoardConfig& c) { c.shortColors = 10; }),
       CaptureStep::ColorRead, kColorBlockBytes - 10, 50},
      // A pause longer than the interval time-out inside the word block.
      {"pause in the words", with([](board::BoardConfig& c) { c.pauseAt = 100; c.pauseMs = 300; }),
       CaptureStep::WordRead, 96, 50},
      // At a block boundary the next read's interval has not started: accepted.
      {"pause after the header", with([](board::BoardConfig& c) { c.pauseAt = 4; c.pauseMs = 300; }),
       CaptureStep::Accepted, 0, 300},
      {"paced at 57600 baud", with([](board::BoardConfig& c) { c.baud = 57600; }), CaptureStep::Accepted,
       0, static_cast<ULONGLONG>(reply.size()) * 10 * 1000 / 57600 - 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoPortSystem ports(c.config);
    const DemoCapture got = CaptureFrom(ports);
    EXPECT_EQ(got.outcome.step, c.step) << got.outcome.status;
    if (c.step != CaptureStep::Accepted) {
      EXPECT_EQ(got.outcome.got, c.got);
      EXPECT_FALSE(got.outcome.readFailed);
    }
    EXPECT_GE(got.ms, c.atLeastMs);
    EXPECT_LT(got.ms, Margin(20000));
  }
}

TEST(DemoPortSystem, OpensOnlyItsNameOnceAtATime) {
  board::BoardConfig config;
  config.reply = board::DemoReply(board::DefaultDemoScreen());
  DemoPortSystem ports(config);
  OpenError error;
  EXPECT_FALSE(ports.CreateFile("COM3", &error));
  EXPECT_EQ(error.failure, OpenFailure::NotFound);
  auto first = ports.CreateFile(kDemoPortName, &error);
  ASSERT_TRUE(first);
  EXPECT_FALSE(ports.CreateFile(kDemoPortName, &error));
  EXPECT_EQ(error.failure, OpenFailure::Busy);
  first->CloseHandle();
  EXPECT_TRUE(ports.CreateFile(kDemoPortName, &error));
}

TEST(DemoPortSystem, WhatArrivedIsCountedAndPurged) {
  board::BoardConfig config;
  config.reply = board::DemoReply(board::DefaultDemoScreen());
  DemoPortSystem ports(config);
  auto port = ports.CreateFile(kDemoPortName);
  ASSERT_TRUE(port);
  std::uint32_t errors = 7;
  std::uint32_t queued = 7;
  ASSERT_TRUE(port->ClearCommError(&errors, &queued));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(queued, 0u);
  const std::uint8_t request[] = {kRequestCode, 'S', 'c', 'r', 'e', 'e', 'n'};
  std::uint32_t written = 0;
  ASSERT_TRUE(port->WriteFile(request, sizeof request, &written));
  EXPECT_EQ(written, sizeof request);
  ASSERT_TRUE(port->ClearCommError(nullptr, &queued));
  EXPECT_EQ(queued, config.reply.size());
  ASSERT_TRUE(port->PurgeComm(kPurgeRxClear));
  ASSERT_TRUE(port->ClearCommError(nullptr, &queued));
  EXPECT_EQ(queued, 0u);
}

TEST(DemoPortSystem, AWaitCutShortFailsTheRead) {
  board::BoardConfig config;
  config.reply = {kDisplayTypeVga, kTileMode16, 255, 255};  // then nothing: a 1300 s word read
  std::atomic<bool> cut{false};
  DemoPortSystem ports(config, [&cut](std::uint32_t ms) {
    Sleep(std::min<std::uint32_t>(ms, 5));
    return !cut.load();
  });
  std::thread later([&cut] {
    Sleep(300);
    cut.store(true);
  });
  const DemoCapture c = CaptureFrom(ports);
  later.join();
  EXPECT_EQ(c.outcome.step, CaptureStep::WordRead);
  EXPECT_TRUE(c.outcome.readFailed);
  EXPECT_LT(c.ms, Margin(20000));
}

// ---- Interruption and deadlines over a port system ---------------------------

TEST(InterruptiblePortSystem, ADeadlineEndsAReadThatWouldLastLonger) {
  board::BoardConfig config;
  config.reply = {kDisplayTypeVga, kTileMode16, 255, 255};
  ConsoleInterrupt interrupt;
  DemoPortSystem demo(config, [&interrupt](std::uint32_t ms) { return interrupt.Wait(ms); });
  InterruptiblePortSystem ports(demo, interrupt, 700, InterruptiblePortSystem::Inner::OwnWaits);
  const DemoCapture c = CaptureFrom(ports);
  EXPECT_EQ(c.outcome.step, CaptureStep::WordRead);
  EXPECT_TRUE(c.outcome.readFailed);
  EXPECT_GE(c.ms, 650u);
  EXPECT_LT(c.ms, Margin(20000));
  EXPECT_EQ(ports.MsLeft(), 0u);
}

// The command times the whole capture by the steady clock and names the
// --timeout as the reason only once its own deadline has passed: the port
// system's deadline must never pass before it. On a busy machine the tick
// count lags that clock by tens of milliseconds under Wine, so the rounds run
// beside threads that keep every core busy.
TEST(InterruptiblePortSystem, ItsDeadlineNeverPassesBeforeTheSteadyClocks) {
  board::BoardConfig config;
  config.reply = board::DemoReply(board::DefaultDemoScreen());
  ConsoleInterrupt interrupt;
  DemoPortSystem demo(config);
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;
  for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
    busy.emplace_back([&done] {
      while (!done.load(std::memory_order_relaxed)) {
      }
    });
  }
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const auto start = std::chrono::steady_clock::now();
    InterruptiblePortSystem ports(demo, interrupt, 30, InterruptiblePortSystem::Inner::OwnWaits);
    while (!ports.Ended()) std::this_thread::yield();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(ports.MsLeft(), 0u);
  }
  done.store(true);
  for (std::thread& t : busy) t.join();
}

// Over a serial driver the reads are kept here under the read rules (the
// in-process board answers a driver's calls): each board ends the capture where
// the driver's own read would, and progress comes as bytes arrive and while a
// read waits.
TEST(InterruptiblePortSystem, DriverReadsEndWhereTheDriversWouldAndTellProgress) {
  struct Told {
    std::uint32_t got, asked, msLeft;
    ULONGLONG at;
  };
  const std::vector<std::uint8_t> reply = board::DemoReply(board::DefaultDemoScreen());
  const std::uint32_t words = static_cast<std::uint32_t>(reply.size()) - kHeaderBytes - kColorBlockBytes;
  auto with = [&](auto change) {
    board::BoardConfig c;
    c.reply = reply;
    change(c);
    return c;
  };
  const struct {
    const char* name;
    board::BoardConfig config;
    CaptureStep step;
    std::uint32_t got;
  } cases[] = {
      {"silent", with([](board::BoardConfig& c) { c.silent = true; }), CaptureStep::HeaderRead, 0},
      {"short header", with([](board::BoardConfig& c) { c.shortHeader = true; }), CaptureStep::HeaderRead, 3},
      {"word block one byte short", with([](board::BoardConfig& c) { c.shortWords = 1; }),
       CaptureStep::WordRead, words - 1},
      {"pause in the words", with([](board::BoardConfig& c) { c.pauseAt = 100; c.pauseMs = 300; }),
       CaptureStep::WordRead, 96},
      {"pause after the header", with([](board::BoardConfig& c) { c.pauseAt = 4; c.pauseMs = 300; }),
       CaptureStep::Accepted, 0},
      {"paced at 9600 baud", with([](board::BoardConfig& c) { c.baud = 9600; }), CaptureStep::Accepted, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleInterrupt interrupt;
    DemoPortSystem demo(c.config, [&interrupt](std::uint32_t ms) { return interrupt.Wait(ms); });
    std::vector<Told> told;
    InterruptiblePortSystem ports(demo, interrupt, 0, InterruptiblePortSystem::Inner::SerialDriver,
                                  [&told](std::uint32_t got, std::uint32_t asked, std::uint32_t left) {
                                    told.push_back({got, asked, left, GetTickCount64()});
                                  });
    const DemoCapture got = CaptureFrom(ports);
    EXPECT_EQ(got.outcome.step, c.step) << got.outcome.status;
    if (c.step != CaptureStep::Accepted) {
      EXPECT_EQ(got.outcome.got, c.got);
      EXPECT_FALSE(got.outcome.readFailed);
    }
    std::vector<std::uint32_t> wordCounts;
    for (const Told& t : told) {
      if (t.asked == words) wordCounts.push_back(t.got);
    }
    if (c.config.baud != 0) {
      // Two and a half seconds of words: told again and again as they come, to the last.
      ASSERT_GT(wordCounts.size(), 5u);
      EXPECT_TRUE(std::is_sorted(wordCounts.begin(), wordCounts.end()));
      EXPECT_EQ(wordCounts.back(), words);
      EXPECT_GT(std::count_if(wordCounts.begin(), wordCounts.end(),
                              [&](std::uint32_t n) { return n > 0 && n < words; }),
                3);
    }
  }
}

// A driver whose reads come back kLateMs after they took their bytes, as on a
// loaded machine: the interval still runs from when the bytes arrived, not
// from when the calls that took them came back.
class LateReads : public PortSystem {
 public:
  static constexpr std::uint32_t kLateMs = 80;
  explicit LateReads(PortSystem& inner) : inner_(inner) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
    auto port = inner_.CreateFile(name, error);
    return port ? std::make_unique<Port>(std::move(port)) : nullptr;
  }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }

 private:
  class Port : public ForwardingPort {
   public:
    explicit Port(std::unique_ptr<SerialPort> inner) : ForwardingPort(std::move(inner)) {}
    bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
      const bool ok = inner().ReadFile(data, n, read);
      ::Sleep(kLateMs);
      return ok;
    }
  };
  PortSystem& inner_;
};

TEST(InterruptiblePortSystem, TheIntervalRunsFromTheBytesArrivalThroughALateDriver) {
  // The first 96 words' bytes come with the header, the rest kPauseMs after the
  // request: a pause that outlasts the interval time-out once the word read has
  // its first bytes (about 100 + kLateMs ms after the request), by far more than
  // a busy machine's delays, and that a read counting from the calls' return
  // (two late reads later) never sees.
  constexpr std::uint32_t kPauseMs = 350;
  const std::vector<std::uint8_t> reply = board::DemoReply(board::DefaultDemoScreen());
  const struct {
    const char* name;
    std::int64_t pauseAt;
    CaptureStep step;
    std::uint32_t got;
  } cases[] = {
      {"a pause in the words ends the word read", 100, CaptureStep::WordRead, 96},
      {"without it the reply is accepted", -1, CaptureStep::Accepted, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board::BoardConfig config;
    config.reply = reply;
    config.pauseAt = c.pauseAt;
    config.pauseMs = kPauseMs;
    ConsoleInterrupt interrupt;
    DemoPortSystem demo(config, [&interrupt](std::uint32_t ms) { return interrupt.Wait(ms); });
    LateReads late(demo);
    InterruptiblePortSystem ports(late, interrupt, 0, InterruptiblePortSystem::Inner::SerialDriver,
                                  [](std::uint32_t, std::uint32_t, std::uint32_t) {});
    const DemoCapture got = CaptureFrom(ports);
    EXPECT_EQ(got.outcome.step, c.step) << got.outcome.status;
    if (c.step != CaptureStep::Accepted) {
      EXPECT_EQ(got.outcome.got, c.got);
      EXPECT_FALSE(got.outcome.readFailed);
    }
  }
}

TEST(InterruptiblePortSystem, AStalledReadTellsProgressUntilItsDeadline) {
  board::BoardConfig config;
  config.reply = {kDisplayTypeVga, kTileMode16, 255, 255};
  ConsoleInterrupt interrupt;
  DemoPortSystem demo(config, [&interrupt](std::uint32_t ms) { return interrupt.Wait(ms); });
  std::vector<ULONGLONG> at;
  std::uint32_t maxGot = 0;
  InterruptiblePortSystem ports(demo, interrupt, 1500, InterruptiblePortSystem::Inner::SerialDriver,
                                [&](std::uint32_t got, std::uint32_t asked, std::uint32_t left) {
                                  if (asked != 255u * 255u * 2u) return;  // the header's
                                  at.push_back(GetTickCount64());
                                  maxGot = std::max(maxGot, got);
                                  EXPECT_LE(left, 1500u);
                                });
  const DemoCapture c = CaptureFrom(ports);
  EXPECT_EQ(c.outcome.step, CaptureStep::WordRead);
  EXPECT_TRUE(c.outcome.readFailed);
  EXPECT_LT(c.ms, Margin(20000));
  EXPECT_EQ(maxGot, 0u);
  // About every quarter second while nothing comes (generous: a busy machine).
  ASSERT_GE(at.size(), 3u);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i] - at[i - 1], Margin(1000)) << i;
}

// Every call a read makes to the driver, counted.
class CountedCalls : public PortSystem {
 public:
  explicit CountedCalls(PortSystem& inner) : inner_(inner) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
    auto port = inner_.CreateFile(name, error);
    return port ? std::make_unique<Port>(std::move(port), calls_) : nullptr;
  }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  std::uint32_t calls() const { return calls_; }

 private:
  class Port : public ForwardingPort {
   public:
    Port(std::unique_ptr<SerialPort> inner, std::uint32_t& calls)
        : ForwardingPort(std::move(inner)), calls_(calls) {}
    bool SetCommTimeouts(const CommTimeouts& t) override {
      ++calls_;
      return inner().SetCommTimeouts(t);
    }
    bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
      ++calls_;
      return inner().ReadFile(data, n, read);
    }
    bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) override {
      ++calls_;
      return inner().ClearCommError(errors, inQueue);
    }

   private:
    std::uint32_t& calls_;
  };
  PortSystem& inner_;
  std::uint32_t calls_ = 0;
};

// A read that waits on a silent line rests in the driver until a byte or its
// slice ends it, rather than asking the driver every few milliseconds: a
// header, then the deadline's two seconds of nothing.
TEST(InterruptiblePortSystem, ASilentReadRestsInTheDriver) {
  constexpr std::uint32_t kDeadlineMs = 2000;
  board::BoardConfig config;
  config.reply = {kDisplayTypeVga, kTileMode16, 255, 255};
  ConsoleInterrupt interrupt;
  DemoPortSystem demo(config, [&interrupt](std::uint32_t ms) { return interrupt.Wait(ms); });
  CountedCalls counted(demo);
  InterruptiblePortSystem ports(counted, interrupt, kDeadlineMs,
                                InterruptiblePortSystem::Inner::SerialDriver);
  const DemoCapture c = CaptureFrom(ports);
  EXPECT_EQ(c.outcome.step, CaptureStep::WordRead);
  EXPECT_TRUE(c.outcome.readFailed);
  // Two or three calls for each wait of a tenth of a second, and a handful for
  // the capture's other steps; a look every few milliseconds (even at the
  // system's coarsest tick, 15.6 ms) makes hundreds.
  EXPECT_LT(counted.calls(), 100u);
}

// A raw network line watches for a hang-up as it opens and notes the quiet it
// saw: through the command's ports the drain knows it and need not wait for it
// again, until an interruption.
TEST(Win32CapturePorts, ANetworkLineKnowsTheQuietItsOpenSaw) {
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof at;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const std::string name = "tcp:127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "as opened");
    ConsoleInterrupt interrupt;
    Win32PortSystem serial;
    Win32CapturePorts ports(serial, interrupt, 0);
    OpenError error;
    auto port = ports.CreateFile(name, &error);
    ASSERT_TRUE(port) << error.detail;
    const SOCKET accepted = ::accept(listener, nullptr, nullptr);
    if (interrupted) interrupt.OnConsoleEvent(CTRL_C_EVENT);
    EXPECT_EQ(port->KnownQuietFor(kQuietWaitMs), !interrupted);
    port->CloseHandle();
    ::closesocket(accepted);
  }
  ::closesocket(listener);
}

TEST(InterruptiblePortSystem, AfterAnInterruptionEveryCallFailsButClose) {
  board::BoardConfig config;
  config.reply = board::DemoReply(board::DefaultDemoScreen());
  ConsoleInterrupt interrupt;
  DemoPortSystem demo(config, [&interrupt](std::uint32_t ms) { return interrupt.Wait(ms); });
  InterruptiblePortSystem ports(demo, interrupt, 0, InterruptiblePortSystem::Inner::OwnWaits);
  auto port = ports.CreateFile(kDemoPortName);
  ASSERT_TRUE(port);
  interrupt.OnConsoleEvent(CTRL_C_EVENT);
  Dcb dcb;
  std::uint8_t byte = 0;
  std::uint32_t n = 0;
  EXPECT_FALSE(port->SetupComm(kInputQueue, kOutputQueue));
  EXPECT_FALSE(port->GetCommState(dcb));
  EXPECT_FALSE(port->WriteFile(&byte, 1, &n));
  EXPECT_FALSE(port->ReadFile(&byte, 1, &n));
  EXPECT_FALSE(port->PurgeComm(kPurgeRxClear));
  EXPECT_FALSE(port->ClearCommError(nullptr, nullptr));
  EXPECT_TRUE(port->CloseHandle());
  const ULONGLONG start = GetTickCount64();
  ports.Sleep(60000);
  EXPECT_LT(GetTickCount64() - start, std::min<ULONGLONG>(Margin(30000), 50000));
  OpenError error;
  EXPECT_FALSE(ports.CreateFile(kDemoPortName, &error));
}

}  // namespace
}  // namespace quorlen1
