// One capture: the port steps, the screen request, the three reads straight into
// the snapshot, the status line, closing the port and the repaint request, in
// exactly that order. Written once for every platform over PortSystem.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "capture/port.h"
#include "screen/snapshot.h"

namespace quorlen1 {

// Queue sizes asked of the driver.
constexpr std::uint32_t kInputQueue = 2000;
constexpr std::uint32_t kOutputQueue = 128;
constexpr std::uint32_t kBaudRate = 115200;

// The five time-outs (ms): header read <= 90 ms, word block <= 10 * n + 50 ms,
// colour block <= 2610 ms; writes <= 10 * n + 50 ms.
constexpr CommTimeouts kCaptureTimeouts{50, 10, 50, 10, 50};

// Before the request the line must be quiet for one interval time-out: each
// round drops the input, waits that long and looks whether anything came. A line
// still busy after this many rounds (2 s) ends the click.
constexpr std::uint32_t kQuietWaitMs = 50;
constexpr unsigned kQuietRounds = 40;

// The request: the code 0xF5 alone, then the six characters "Screen".
constexpr std::uint8_t kRequestCode = 0xF5;
constexpr char kRequestText[] = "Screen";

constexpr std::uint32_t kHeaderBytes = 4;
constexpr std::uint32_t kColorBlockBytes = 256;

// Bytes of a whole reply for a header announcing cols x rows.
constexpr std::uint32_t ReplyBytes(unsigned cols, unsigned rows) {
  return kHeaderBytes + 2u * cols * rows + kColorBlockBytes;
}

// What the window the capture runs for does at the end of a click.
class CaptureHost {
 public:
  virtual ~CaptureHost() = default;
  virtual void SetStatusText(const std::string& text) = 0;
  // A repaint of the whole client area with the background erased.
  virtual void RequestRepaint() = 0;
  // Debug builds only: a consistency check failed at file:line. The capture goes
  // on when this returns.
  virtual void ReportAssertion(const char* file, int line) = 0;
};

// The port state a capture works in; the dialog owns one, a tool may own another.
// Nothing of it is reused from one click to the next: each click opens afresh.
struct CommLink {
  bool m_bCommOk = false;               // result of the last setup call
  std::unique_ptr<SerialPort> m_hComm;  // the open port during a click
  std::string m_sPortName;              // the name that is opened
  Dcb m_dcb;
  CommTimeouts m_timeouts;
};

enum class CaptureStep : std::uint8_t {
  Open,
  SetupComm,
  GetCommState,
  SetCommState,
  SetCommTimeouts,
  QuietLine,  // the line never went quiet before the request (or the drain's calls failed)
  HeaderRead,
  WordRead,
  ColorRead,
  Accepted,
};

// What happened, for callers that explain a failure; the status text is the
// only thing the dialog shows.
struct CaptureOutcome {
  CaptureStep step = CaptureStep::Open;  // the step that failed, or Accepted
  OpenFailure openFailure = OpenFailure::None;
  std::string openDetail;       // OpenError::detail of a failed open
  bool readFailed = false;      // the failing read reported failure (not only short)
  std::uint32_t expected = 0;   // bytes the failing read asked for
  std::uint32_t got = 0;        // bytes it delivered
  std::uint32_t bytesWritten = 0;  // count of the second write
  std::string status;           // the text put into the status box
  bool accepted() const { return step == CaptureStep::Accepted; }
};

// The status line: "Cols= %d, Rows= %d, BytesRead=%d" then the type text
// (", Type=VGA" / ", Type=XGA" / ", Type=Unknown") then the mode text
// (", Mode=16x16" for 16, ", Mode=16x32" for every other value).
std::string ComposeStatusLine(int cols, int rows, std::uint32_t bytesRead, int displayType,
                              int tileMode);

constexpr char kErrorStatus[] = "Error";

// Runs one click: the port steps, a quiet line, the request and the reads. The
// snapshot changes as each read lands: header fields before the word read, words
// before the colour read; a failed read leaves what already arrived. Ends with status text, then close, then (on success or a failed
// header read) the repaint request.
CaptureOutcome RunCapture(PortSystem& ports, CommLink& link, const std::string& commPort,
                          ScreenSnapshot& snapshot, CaptureHost& host);

}  // namespace quorlen1
