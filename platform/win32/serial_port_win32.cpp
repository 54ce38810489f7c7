/*
 * Implements the SerialPort and port system interfaces on Win32 calls. Win32PortSystem::CreateFile
 * turns a UTF-8 name into a device path, opens it and hands the handle to a Win32SerialPort, or
 * returns null with the reason. The port's methods then translate between the program's own
 * structures and the native ones and turn BOOL results into bool. The handle is opened without
 * FILE_FLAG_OVERLAPPED, so reads and writes block until they finish, fail or reach the time-outs
 * set through SetCommTimeouts.
 */
#include "platform/win32/serial_port_win32.h"

#include <climits>
#include <string>

#include "platform/win32/dcb_win32.h"
#include "platform/win32/open_error_win32.h"
#include "platform/win32/win32_handles.h"

namespace quorlen1 {
namespace {

// Strict conversion: invalid UTF-8 is refused rather than replaced, so the
// device opened is always the one named.
bool Utf8ToUtf16(const std::string& in, std::wstring& out) {
  out.clear();
  // MultiByteToWideChar fails on a length of zero, so an empty string has to succeed here.
  if (in.empty()) return true;
  if (in.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int inLen = static_cast<int>(in.size());
  // The first call only measures. As the length is passed explicitly, n counts no terminator, and
  // the string gets exactly n units.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), inLen, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), inLen, &out[0], n) == n;
}

// Owns the open handle from construction on; copying is deleted so that two objects never hold the
// same one.
class Win32SerialPort : public SerialPort {
 public:
  explicit Win32SerialPort(HANDLE h) : handle_(h) {}
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  bool SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) override {
    return ::SetupComm(handle_.get(), inQueue, outQueue) != FALSE;
  }
  bool GetCommState(Dcb& dcb) override {
    DCB native{};
    native.DCBlength = sizeof native;
    // On failure dcb keeps what the caller had in it.
    if (!::GetCommState(handle_.get(), &native)) return false;
    dcb = DcbFromNative(native);
    return true;
  }
  bool SetCommState(const Dcb& dcb) override {
    DCB native = NativeFromDcb(dcb);
    return ::SetCommState(handle_.get(), &native) != FALSE;
  }
  bool SetCommTimeouts(const CommTimeouts& t) override {
    COMMTIMEOUTS native{};
    native.ReadIntervalTimeout = t.ReadIntervalTimeout;
    native.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    native.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    native.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    native.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    return ::SetCommTimeouts(handle_.get(), &native) != FALSE;
  }
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    DWORD count = 0;
    const BOOL ok = ::WriteFile(handle_.get(), data, n, &count, nullptr);
    // Set even when the call fails, so the caller can still account for bytes that were moved
    // before the failure. ReadFile does the same.
    if (written) *written = count;
    return ok != FALSE;
  }
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
    DWORD count = 0;
    const BOOL ok = ::ReadFile(handle_.get(), data, n, &count, nullptr);
    if (read) *read = count;
    return ok != FALSE;
  }
  bool PurgeComm(std::uint32_t flags) override { return ::PurgeComm(handle_.get(), flags) != FALSE; }
  // The driver forgets its error flags once they are reported here, so a caller that needs them
  // later has to keep them. On failure neither output is touched.
  bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) override {
    DWORD found = 0;
    COMSTAT stat{};
    if (!::ClearCommError(handle_.get(), &found, &stat)) return false;
    if (errors) *errors = found;
    if (inQueue) *inQueue = stat.cbInQue;
    return true;
  }
  bool CloseHandle() override { return handle_.Close(); }

 private:
  win32::UniqueFileHandle handle_;
};

}  // namespace

// Adds the device prefix to COM followed by digits only, in any case: "com10" becomes "\\.\com10".
// Without it Windows does not open ports above COM9. "COM", "COM3:" and names already prefixed
// pass unchanged.
std::string Win32DeviceName(const std::string& name) {
  const bool isCom = name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
                     (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
                     name.find_first_not_of("0123456789", 3) == std::string::npos;
  return isCom ? "\\\\.\\" + name : name;
}

std::unique_ptr<SerialPort> Win32PortSystem::CreateFile(const std::string& name,
                                                        OpenError* error) {
  if (error) *error = OpenError{};
  std::wstring wide;
  // An embedded NUL would end the name early and open a different device.
  if (name.find('\0') != std::string::npos || !Utf8ToUtf16(Win32DeviceName(name), wide)) {
    if (error) error->failure = OpenFailure::NotFound;
    return nullptr;
  }
  // A share mode of 0 keeps others from opening the port while it is held, as Windows requires for
  // serial devices, along with OPEN_EXISTING.
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = ExplainOpenFailure(::GetLastError(), wide);
    return nullptr;
  }
  return std::make_unique<Win32SerialPort>(h);
}

void Win32PortSystem::Sleep(std::uint32_t ms) { ::Sleep(ms); }

}  // namespace quorlen1
