// A plain Win32 backend of the port interface: each operation is the Win32 call of
// the same name on one handle.
#include "platform/win32/serial_port_win32.h"

#include "platform/win32/ui/winbase.h"

// The interface names its open operation as Win32 does; the header's A/W macro
// must not rename it here.
#undef CreateFile

namespace {

using quorlen1::CommTimeouts;
using quorlen1::Dcb;

void ToNative(const Dcb& d, DCB& n) {
  n.DCBlength = d.DCBlength;
  n.BaudRate = d.BaudRate;
  n.fBinary = d.fBinary & 1u;
  n.fParity = d.fParity & 1u;
  n.fOutxCtsFlow = d.fOutxCtsFlow & 1u;
  n.fOutxDsrFlow = d.fOutxDsrFlow & 1u;
  n.fDtrControl = d.fDtrControl & 3u;
  n.fDsrSensitivity = d.fDsrSensitivity & 1u;
  n.fTXContinueOnXoff = d.fTXContinueOnXoff & 1u;
  n.fOutX = d.fOutX & 1u;
  n.fInX = d.fInX & 1u;
  n.fErrorChar = d.fErrorChar & 1u;
  n.fNull = d.fNull & 1u;
  n.fRtsControl = d.fRtsControl & 3u;
  n.fAbortOnError = d.fAbortOnError & 1u;
  n.fDummy2 = d.fDummy2 & 0x1FFFFu;
  n.wReserved = d.wReserved;
  n.XonLim = d.XonLim;
  n.XoffLim = d.XoffLim;
  n.ByteSize = d.ByteSize;
  n.Parity = d.Parity;
  n.StopBits = d.StopBits;
  n.XonChar = d.XonChar;
  n.XoffChar = d.XoffChar;
  n.ErrorChar = d.ErrorChar;
  n.EofChar = d.EofChar;
  n.EvtChar = d.EvtChar;
  n.wReserved1 = d.wReserved1;
}

void FromNative(const DCB& n, Dcb& d) {
  d.DCBlength = n.DCBlength;
  d.BaudRate = n.BaudRate;
  d.fBinary = n.fBinary;
  d.fParity = n.fParity;
  d.fOutxCtsFlow = n.fOutxCtsFlow;
  d.fOutxDsrFlow = n.fOutxDsrFlow;
  d.fDtrControl = n.fDtrControl;
  d.fDsrSensitivity = n.fDsrSensitivity;
  d.fTXContinueOnXoff = n.fTXContinueOnXoff;
  d.fOutX = n.fOutX;
  d.fInX = n.fInX;
  d.fErrorChar = n.fErrorChar;
  d.fNull = n.fNull;
  d.fRtsControl = n.fRtsControl;
  d.fAbortOnError = n.fAbortOnError;
  d.fDummy2 = n.fDummy2;
  d.wReserved = n.wReserved;
  d.XonLim = n.XonLim;
  d.XoffLim = n.XoffLim;
  d.ByteSize = n.ByteSize;
  d.Parity = n.Parity;
  d.StopBits = n.StopBits;
  d.XonChar = n.XonChar;
  d.XoffChar = n.XoffChar;
  d.ErrorChar = n.ErrorChar;
  d.EofChar = n.EofChar;
  d.EvtChar = n.EvtChar;
  d.wReserved1 = n.wReserved1;
}

class Win32Port final : public quorlen1::SerialPort {
 public:
  explicit Win32Port(HANDLE h) : m_h(h) {}
  ~Win32Port() override {
    if (m_h != INVALID_HANDLE_VALUE) ::CloseHandle(m_h);
  }
  bool SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) override {
    return ::SetupComm(m_h, inQueue, outQueue) != FALSE;
  }
  bool GetCommState(Dcb& dcb) override {
    DCB native{};
    native.DCBlength = sizeof native;
    if (!::GetCommState(m_h, &native)) return false;
    FromNative(native, dcb);
    return true;
  }
  bool SetCommState(const Dcb& dcb) override {
    DCB native{};
    ToNative(dcb, native);
    return ::SetCommState(m_h, &native) != FALSE;
  }
  bool SetCommTimeouts(const CommTimeouts& t) override {
    COMMTIMEOUTS native{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                        t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                        t.WriteTotalTimeoutConstant};
    return ::SetCommTimeouts(m_h, &native) != FALSE;
  }
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    DWORD count = 0;
    const BOOL ok = ::WriteFile(m_h, data, n, &count, nullptr);
    if (written != nullptr) *written = count;
    return ok != FALSE;
  }
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
    DWORD count = 0;
    const BOOL ok = ::ReadFile(m_h, data, n, &count, nullptr);
    if (read != nullptr) *read = count;
    return ok != FALSE;
  }
  bool CloseHandle() override {
    const BOOL ok = ::CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE m_h;
};

class Win32PortSystem final : public quorlen1::PortSystem {
 public:
  std::unique_ptr<quorlen1::SerialPort> CreateFile(const std::string& name,
                                                   quorlen1::OpenFailure* why) override {
    const int size = static_cast<int>(name.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, name.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, name.data(), size, wide.data(), n);
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (why != nullptr) {
        const DWORD e = ::GetLastError();
        *why = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND
                   ? quorlen1::OpenFailure::NotFound
               : e == ERROR_ACCESS_DENIED   ? quorlen1::OpenFailure::AccessDenied
               : e == ERROR_SHARING_VIOLATION ? quorlen1::OpenFailure::Busy
                                              : quorlen1::OpenFailure::Other;
      }
      return nullptr;
    }
    if (why != nullptr) *why = quorlen1::OpenFailure::None;
    return std::make_unique<Win32Port>(h);
  }
  void Sleep(std::uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

std::unique_ptr<quorlen1::PortSystem> MakeWin32PortSystem() {
  return std::make_unique<Win32PortSystem>();
}
