#include "tools/grab/win32/grab_system_win32.h"

#include <algorithm>

#include "platform/win32/picture_win32.h"
#include "platform/win32/port_list_win32.h"
#include "platform/win32/socket_link_win32.h"
#include "platform/win32/text_win32.h"
#include "emulator/answer.h"

namespace quorlen1 {
namespace {

// Ctrl+C and Ctrl+Break both end the command as SIGINT would.
constexpr int kInterruptSignal = 2;

}  // namespace

Win32GrabSystem::Win32GrabSystem()
    : interrupt_(ConsoleInterrupt::Install()), out_(StdStream::Out), err_(StdStream::Err) {}

Win32GrabSystem::~Win32GrabSystem() = default;

bool Win32GrabSystem::IsTerminal(grab::Stream stream) { return StreamFor(stream).IsConsole(); }
int Win32GrabSystem::TerminalColumns(grab::Stream stream) {
  ConsoleStream& s = StreamFor(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!s.IsConsole() || !::GetConsoleScreenBufferInfo(s.handle(), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool Win32GrabSystem::TakesColor(grab::Stream stream) {
  return StreamFor(stream).IsConsole() && StreamFor(stream).UsesVirtualTerminal();
}

namespace {

// A write to a pipe nobody reads blocks for good; marked as a blocking call,
// Ctrl+C cancels it (or ends the process) as it does a read. A console always
// takes its text, so its writes are left to finish.
template <typename Write>
bool Blocking(ConsoleInterrupt& interrupt, const ConsoleStream& stream, Write write) {
  if (stream.IsConsole()) return write();
  interrupt.EnterBlockingCall();
  const bool ok = write();
  interrupt.LeaveBlockingCall();
  return ok;
}

}  // namespace

bool Win32GrabSystem::WriteText(grab::Stream stream, const std::string& utf8, std::string* why) {
  ConsoleStream& s = StreamFor(stream);
  return Blocking(interrupt_, s, [&] { return s.Write(utf8, why); });
}

bool Win32GrabSystem::WriteBytes(const std::uint8_t* data, std::size_t n, std::string* why) {
  return Blocking(interrupt_, out_, [&] { return out_.WriteBytes(data, n, why); });
}

int Win32GrabSystem::Interruption() { return interrupt_.interrupted() ? kInterruptSignal : 0; }

bool Win32GrabSystem::Pause(std::uint32_t ms) { return interrupt_.Wait(ms); }

void Win32GrabSystem::NotePartialFile(const std::string& path) {
  interrupt_.NotePartialFile(WideFromUtf8(path));
}

namespace {

// A file or device opened by the system itself, so that every failure is said
// in the system's words (GetLastError), not the C runtime's errno. The device
// writes (a printer port, a console that may block) are marked as blocking
// calls, which Ctrl+C cancels.
class HandleOutput : public grab::NewFile {
 public:
  HandleOutput(HANDLE handle, ConsoleInterrupt* interrupt) : handle_(handle), interrupt_(interrupt) {}
  ~HandleOutput() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HandleOutput(const HandleOutput&) = delete;
  HandleOutput& operator=(const HandleOutput&) = delete;
  bool Write(const std::uint8_t* data, std::size_t n, std::string* why) override {
    while (n > 0) {
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 20));
      DWORD done = 0;
      if (interrupt_ != nullptr) interrupt_->EnterBlockingCall();
      const BOOL wrote = ::WriteFile(handle_, data, ask, &done, nullptr);
      const DWORD error = ::GetLastError();
      if (interrupt_ != nullptr) interrupt_->LeaveBlockingCall();
      if (!wrote) {
        if (why) *why = Win32ErrorText(error);
        return false;
      }
      if (done == 0) {
        if (why) *why = "nothing could be written";
        return false;
      }
      data += done;
      n -= done;
    }
    return true;
  }
  bool Close(std::string* why) override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (::CloseHandle(handle)) return true;
    if (why) *why = Win32ErrorText(::GetLastError());
    return false;
  }

 private:
  HANDLE handle_;
  ConsoleInterrupt* interrupt_;  // null: a plain file, whose writes never wait on anyone
};

// Whether the last part of path is longer than a file system takes (NTFS:
// 255 UTF-16 units). The system then reports what its path walk met first
// (Wine: the file not found), not the cause. Asking the volume for its own
// limit makes Wine complain on stderr of a drive it cannot read.
bool NameTooLong(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  const std::size_t name = cut == std::wstring::npos ? path.size() : path.size() - cut - 1;
  return name > grab::kLongestFileName;
}

}  // namespace

// A device as a redirection opens it: OPEN_EXISTING, shared, so that -o NUL,
// -o LPT1 and -o CON (a console's output; none without a console) fail, where
// they do, with the system's own reason.
std::unique_ptr<grab::DirectOutput> Win32GrabSystem::OpenDirect(const std::string& path,
                                                               std::string* why) {
  const std::wstring wide = WideFromUtf8(path);
  interrupt_.EnterBlockingCall();
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = ::GetLastError();
  interrupt_.LeaveBlockingCall();
  if (handle == INVALID_HANDLE_VALUE) {
    if (why) *why = interrupt_.interrupted() ? "interrupted" : Win32ErrorText(error);
    return nullptr;
  }
  return std::make_unique<HandleOutput>(handle, &interrupt_);
}

// CREATE_NEW: only where no file, and no link, has the name. Shared for
// delete, so that the console's handler can remove the file while it is open.
std::unique_ptr<grab::NewFile> Win32GrabSystem::CreateNewFile(const std::string& path, bool* taken,
                                                             std::string* why) {
  *taken = false;
  const std::wstring wide = WideFromUtf8(path);
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return std::make_unique<HandleOutput>(handle, nullptr);
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    *taken = true;
  } else if (why) {
    *why = NameTooLong(wide) ? FileErrorText(std::make_error_code(std::errc::filename_too_long))
                             : Win32ErrorText(error);
  }
  return nullptr;
}

// Not std::filesystem::rename: MinGW's says every failure but access denied as
// an input/output error.
std::error_code Win32GrabSystem::RenameOver(const std::string& from, const std::string& to) {
  const std::wstring target = WideFromUtf8(to);
  if (::MoveFileExW(WideFromUtf8(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  const DWORD error = ::GetLastError();
  if (NameTooLong(target)) return std::make_error_code(std::errc::filename_too_long);
  return {static_cast<int>(error), std::system_category()};
}

// The system's own rule: the full path of a DOS device name (NUL, CON, AUX,
// PRN, COM1, LPT1 ... in any folder, with any extension) is its \\.\ name,
// and a \\.\ name stays one.
bool Win32GrabSystem::IsDevice(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  if (wide.empty()) return false;
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) return false;
  full.resize(got);
  return full.compare(0, 4, L"\\\\.\\") == 0;
}

// A name too long is the program's own finding (the system reports what its
// path walk met instead), said as the Linux command says it.
std::string Win32GrabSystem::FileErrorText(const std::error_code& error) {
  if (error == std::errc::filename_too_long) return "File name too long";
  return Win32ErrorText(error);
}

// MoveFileEx replaces a read-only file under Wine (Windows itself refuses with
// access denied): either way the user is told why.
std::string Win32GrabSystem::RefusesReplacing(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return "";
  }
  return "it is read-only (clear its read-only attribute to replace it)";
}

// Opened with every sharing mode, so an editor that holds the file open does
// not stop the check. A pipe's read blocks, so it is bracketed for the
// handler to cancel; a file on disk never blocks for long.
grab::SmallFileRead Win32GrabSystem::ReadSmallFile(const std::string& path, std::size_t cap,
                                                   std::uint32_t /*deadlineMs*/,
                                                   std::string* bytes, std::string* why) {
  bytes->clear();
  const HANDLE file =
      ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = Win32ErrorText(::GetLastError());
    return grab::SmallFileRead::Failed;
  }
  struct Closer {
    HANDLE h;
    ~Closer() { ::CloseHandle(h); }
  } closer{file};
  if (::GetFileType(file) == FILE_TYPE_DISK) {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) > cap) {
      return grab::SmallFileRead::TooLarge;
    }
  }
  char chunk[64 * 1024];
  for (;;) {
    if (interrupt_.interrupted()) return grab::SmallFileRead::Interrupted;
    // One byte past the cap is enough to know that the file is too large.
    const std::size_t room = std::min(sizeof chunk, cap + 1 - bytes->size());
    DWORD got = 0;
    interrupt_.EnterBlockingCall();
    const BOOL ok = ::ReadFile(file, chunk, static_cast<DWORD>(room), &got, nullptr);
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    interrupt_.LeaveBlockingCall();
    if (interrupt_.interrupted()) return grab::SmallFileRead::Interrupted;
    if (!ok && error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
      *why = Win32ErrorText(error);
      return grab::SmallFileRead::Failed;
    }
    if (got == 0) return grab::SmallFileRead::Read;  // the end, or a pipe's writer gone
    bytes->append(chunk, got);
    if (bytes->size() > cap) {
      bytes->clear();
      bytes->shrink_to_fit();
      return grab::SmallFileRead::TooLarge;
    }
  }
}

// Owns nothing: both port systems live as long as this object. Only the serial
// line's reads report progress: the in-process board's are never long.
std::unique_ptr<PortSystem> Win32GrabSystem::CapturePorts(std::uint32_t deadlineMs,
                                                          grab::ReadProgress progress) {
  if (demo_) {
    return std::make_unique<InterruptiblePortSystem>(*demo_, interrupt_, deadlineMs,
                                                     InterruptiblePortSystem::Inner::OwnWaits);
  }
  return std::make_unique<Win32CapturePorts>(serial_, interrupt_, deadlineMs,
                                             std::move(progress));
}

bool Win32GrabSystem::StartDemoBoard(const std::vector<std::uint8_t>& reply, std::string* port,
                                     std::string*) {
  board::BoardConfig config;
  config.reply = reply;
  demo_ = std::make_unique<DemoPortSystem>(config,
                                           [this](std::uint32_t ms) { return interrupt_.Wait(ms); });
  *port = kDemoPortName;
  return true;
}

std::vector<grab::PortEntry> Win32GrabSystem::ListPorts() {
  std::string error;
  std::vector<grab::PortEntry> entries;
  for (const ListedPort& p : ListSerialPortsWin32(&error)) {
    entries.push_back({p.name, {p.friendlyName}});
  }
  if (!error.empty()) err_.Write("quorlen1-grab: " + error + "\n", nullptr);
  return entries;
}

// Windows has no group to join: a port that refuses access is held by another program.
std::string Win32GrabSystem::AccessHint(const std::string&) { return ""; }

grab::UsageWords Win32GrabSystem::HelpWords() { return Win32HelpWords(); }

grab::UsageWords Win32HelpWords() {
  grab::UsageWords words;
  words.intro =
      "Asks the board on serial port PORT (such as COM3 or COM12) for its screen\n"
      "(115200 8N1). The first line on stderr is the status line, or \"Error\"\n"
      "followed by the reason. A reply is accepted only as a board sends it (VGA\n"
      "or XGA, 16x16 or 16x32 tiles that fit the picture) with nothing after it\n"
      "for 50 ms; else its status line comes first, then \"Error\" and why.\n";
  words.raw =
      "save the raw reply bytes ('-': stdout, in place of the\n"
      "output above)";
  words.hold.clear();  // lines are not shared here: the sockets are POSIX's
  words.files =
      "Files are written whole: into a temporary file beside the target, renamed into\n"
      "place when complete; a read-only file is not replaced. A device (NUL, CON,\n"
      "COM1, LPT1, in any folder and with any extension, or a \\\\.\\ name) is\n"
      "written to as it is: -o NUL paints and discards.\n";
  words.exit =
      "Exit status: 0 the reply was accepted (and the screen checked passed), 1 Error\n"
      "(or an output could not be written, or the screen differs), 2 bad usage, 130\n"
      "ended by Ctrl+C or Ctrl+Break.\n";
  return words;
}

std::string Win32GrabSystem::FindFont() { return Utf8FromWide(FindDeviceFontWin32()); }

// As the Linux command says it: every place looked in, then what to do.
std::string Win32GrabSystem::MissingFontMessage() {
  std::vector<std::wstring> looked;
  FindDeviceFontWin32(&looked);
  std::string message = "cannot find the device font Tarnwick.ttf; looked in:";
  for (const std::wstring& place : looked) message += "\n  " + Utf8FromWide(place);
  return message + "\nPut Tarnwick.ttf in one of these places, or set QUORLEN1_FONT to its path.";
}

bool Win32GrabSystem::WritePicture(const ScreenSnapshot& snap, const std::string& fontPath,
                                   int scale, const grab::ByteWriter& write, std::string* why) {
  return WriteSnapshotPngWin32(snap, WideFromUtf8(fontPath), scale, write, why);
}

bool Win32GrabSystem::WriteFramedPicture(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                                         const std::vector<PictureFrame>& frames, const grab::ByteWriter& write,
                                         std::string* why) {
  return WriteSnapshotPngWin32(snap, WideFromUtf8(fontPath), scale, write, why, &frames);
}

LineMemoryStore* Win32GrabSystem::LineMemories() {
  if (!lines_) lines_ = std::make_unique<Win32LineMemory>(LineMemoryFolderWin32());
  return lines_.get();
}

}  // namespace quorlen1
