#include "capture/exchange.h"

#include <cstdio>
#include <cstring>

#include "capture/debug_check.h"

namespace quorlen1 {

bool Dcb::operator==(const Dcb& o) const {
  return DCBlength == o.DCBlength && BaudRate == o.BaudRate && fBinary == o.fBinary &&
         fParity == o.fParity && fOutxCtsFlow == o.fOutxCtsFlow &&
         fOutxDsrFlow == o.fOutxDsrFlow && fDtrControl == o.fDtrControl &&
         fDsrSensitivity == o.fDsrSensitivity && fTXContinueOnXoff == o.fTXContinueOnXoff &&
         fOutX == o.fOutX && fInX == o.fInX && fErrorChar == o.fErrorChar && fNull == o.fNull &&
         fRtsControl == o.fRtsControl && fAbortOnError == o.fAbortOnError &&
         fDummy2 == o.fDummy2 && wReserved == o.wReserved && XonLim == o.XonLim &&
         XoffLim == o.XoffLim && ByteSize == o.ByteSize && Parity == o.Parity &&
         StopBits == o.StopBits && XonChar == o.XonChar && XoffChar == o.XoffChar &&
         ErrorChar == o.ErrorChar && EofChar == o.EofChar && EvtChar == o.EvtChar &&
         wReserved1 == o.wReserved1;
}

std::string ComposeStatusLine(int cols, int rows, std::uint32_t bytesRead, int displayType,
                              int tileMode) {
  char mess[96];
  std::snprintf(mess, sizeof mess, "Cols= %d, Rows= %d, BytesRead=%d", cols, rows,
                static_cast<int>(bytesRead));
  std::string line = mess;
  if (displayType == kDisplayTypeVga) {
    line += ", Type=VGA";
  } else if (displayType == kDisplayTypeXga) {
    line += ", Type=XGA";
  } else {
    line += ", Type=Unknown";
  }
  line += tileMode == kTileMode16 ? ", Mode=16x16" : ", Mode=16x32";
  return line;
}

namespace {

bool HostIsLittleEndian() {
  const std::uint16_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// The wire is little-endian and the blocks are read straight into the words and
// longs; only a big-endian host has anything to put right afterwards.
void WordsFromWire(std::uint16_t* words, std::size_t count) {
  if (HostIsLittleEndian()) return;
  for (std::size_t i = 0; i < count; ++i) {
    words[i] = static_cast<std::uint16_t>((words[i] >> 8) | (words[i] << 8));
  }
}

void LongsFromWire(std::uint32_t* longs, std::size_t count) {
  if (HostIsLittleEndian()) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t v = longs[i];
    longs[i] = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
}

// Status text first, then the handle is released.
void EndClick(CommLink& link, CaptureHost& host, CaptureOutcome& outcome, CaptureStep step) {
  outcome.step = step;
  outcome.status = kErrorStatus;
  host.SetStatusText(outcome.status);
  if (link.m_hComm) {
    link.m_hComm->CloseHandle();
    link.m_hComm.reset();
  }
}

// A reply carries no framing, so whatever an earlier reply still sends would be
// read as the header of this one. Waits for a round of one interval time-out
// without a byte, dropping what came before it.
bool WaitForQuietLine(PortSystem& ports, SerialPort& port) {
  for (unsigned round = 0; round < kQuietRounds; ++round) {
    if (!port.PurgeComm(kPurgeRxClear)) return false;
    ports.Sleep(kQuietWaitMs);
    std::uint32_t errors = 0;
    std::uint32_t inQueue = 0;
    if (!port.ClearCommError(&errors, &inQueue)) return false;
    if (inQueue == 0) return true;
  }
  return false;
}

}  // namespace

CaptureOutcome RunCapture(PortSystem& ports, CommLink& link, const std::string& commPort,
                          ScreenSnapshot& snapshot, CaptureHost& host) {
  CaptureOutcome outcome;

  // Port steps. The name is opened exactly as typed.
  link.m_sPortName = commPort;
  OpenError openError;
  link.m_hComm = ports.CreateFile(link.m_sPortName, &openError);
  if (!link.m_hComm) {
    outcome.openFailure = openError.failure;
    outcome.openDetail = openError.detail;
    EndClick(link, host, outcome, CaptureStep::Open);
    return outcome;
  }
  link.m_bCommOk = link.m_hComm->SetupComm(kInputQueue, kOutputQueue);
  if (!link.m_bCommOk) {
    EndClick(link, host, outcome, CaptureStep::SetupComm);
    return outcome;
  }
  link.m_bCommOk = link.m_hComm->GetCommState(link.m_dcb);
  if (!link.m_bCommOk) {
    EndClick(link, host, outcome, CaptureStep::GetCommState);
    return outcome;
  }
  // Exactly these five fields change; flow control, modem lines and special
  // characters go back as the port reported them.
  link.m_dcb.BaudRate = kBaudRate;
  link.m_dcb.ByteSize = 8;
  link.m_dcb.Parity = kNoParity;
  link.m_dcb.StopBits = kOneStopBit;
  link.m_dcb.fAbortOnError = 1;
  link.m_bCommOk = link.m_hComm->SetCommState(link.m_dcb);
  if (!link.m_bCommOk) {
    EndClick(link, host, outcome, CaptureStep::SetCommState);
    return outcome;
  }
  link.m_timeouts = kCaptureTimeouts;
  link.m_bCommOk = link.m_hComm->SetCommTimeouts(link.m_timeouts);
  if (!link.m_bCommOk) {
    EndClick(link, host, outcome, CaptureStep::SetCommTimeouts);
    return outcome;
  }
  // The one step not in the exchange as first written: without it the rest of a
  // reply still arriving from an earlier click became a wrong screen shown as a
  // good capture. Line errors seen so far are cleared with it.
  if (!WaitForQuietLine(ports, *link.m_hComm)) {
    EndClick(link, host, outcome, CaptureStep::QuietLine);
    return outcome;
  }

  // The request. Neither write decides anything: the reads that follow do.
  std::uint8_t c = kRequestCode;
  std::uint32_t iBytesWritten = 0;
  link.m_hComm->WriteFile(&c, 1, &iBytesWritten);
  link.m_hComm->WriteFile(kRequestText, 6, &iBytesWritten);
  outcome.bytesWritten = iBytesWritten;
  Q1_DEBUG_CHECK(host, iBytesWritten == 6);
  ports.Sleep(100);

  // Header: display type, tile mode, cols, rows.
  std::uint8_t screenParams[kHeaderBytes] = {};
  std::uint32_t iBytesRead = 0;
  const bool headerOk = link.m_hComm->ReadFile(screenParams, kHeaderBytes, &iBytesRead);
  if (!headerOk || iBytesRead != kHeaderBytes) {
    outcome.readFailed = !headerOk;
    outcome.expected = kHeaderBytes;
    outcome.got = iBytesRead;
    EndClick(link, host, outcome, CaptureStep::HeaderRead);
    host.RequestRepaint();
    return outcome;
  }
  snapshot.displayType = screenParams[0];
  snapshot.tileMode = screenParams[1];
  snapshot.cols = screenParams[2];
  snapshot.rows = screenParams[3];
  const std::size_t wordCount =
      static_cast<std::size_t>(snapshot.cols) * static_cast<std::size_t>(snapshot.rows);
  snapshot.words.resize(wordCount);

  // Word block, one read of its full length, straight into the words.
  const auto wordBytes = static_cast<std::uint32_t>(2 * wordCount);
  std::uint32_t iBytesRead1 = 0;
  const bool wordsOk = link.m_hComm->ReadFile(snapshot.words.data(), wordBytes, &iBytesRead1);
  WordsFromWire(snapshot.words.data(), iBytesRead1 / 2);
  if (!wordsOk || iBytesRead1 != wordBytes) {
    outcome.readFailed = !wordsOk;
    outcome.expected = wordBytes;
    outcome.got = iBytesRead1;
    EndClick(link, host, outcome, CaptureStep::WordRead);
    return outcome;
  }

  // Colour block, straight into the 64 colour sets.
  std::uint32_t iBytesRead2 = 0;
  const bool colorsOk =
      link.m_hComm->ReadFile(snapshot.colors.data(), kColorBlockBytes, &iBytesRead2);
  LongsFromWire(snapshot.colors.data(), iBytesRead2 / 4);
  if (!colorsOk || iBytesRead2 != kColorBlockBytes) {
    outcome.readFailed = !colorsOk;
    outcome.expected = kColorBlockBytes;
    outcome.got = iBytesRead2;
    EndClick(link, host, outcome, CaptureStep::ColorRead);
    return outcome;
  }

  const std::string mess = ComposeStatusLine(snapshot.cols, snapshot.rows,
                                             iBytesRead1 + iBytesRead2, snapshot.displayType,
                                             snapshot.tileMode);
  outcome.step = CaptureStep::Accepted;
  outcome.status = mess;
  host.SetStatusText(mess);
  link.m_hComm->CloseHandle();
  link.m_hComm.reset();
  host.RequestRepaint();
  return outcome;
}

}  // namespace quorlen1
