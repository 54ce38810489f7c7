#include "platform/win32/grab_system_win32.h"

#include "platform/win32/picture_win32.h"
#include "platform/win32/port_list_win32.h"
#include "platform/win32/text_win32.h"
#include "tools/board/answer.h"

namespace quorlen1 {
namespace {

// Ctrl+C and Ctrl+Break both end the command as SIGINT would.
constexpr int kInterruptSignal = 2;

}  // namespace

Win32GrabSystem::Win32GrabSystem()
    : interrupt_(ConsoleInterrupt::Install()), out_(StdStream::Out), err_(StdStream::Err) {}

Win32GrabSystem::~Win32GrabSystem() = default;

bool Win32GrabSystem::IsTerminal(grab::Stream stream) { return StreamFor(stream).IsConsole(); }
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

// Owns nothing: both port systems live as long as this object.
std::unique_ptr<PortSystem> Win32GrabSystem::CapturePorts(std::uint32_t deadlineMs,
                                                          grab::ReadProgress) {
  if (demo_) {
    return std::make_unique<InterruptiblePortSystem>(*demo_, interrupt_, deadlineMs, false);
  }
  return std::make_unique<InterruptiblePortSystem>(serial_, interrupt_, deadlineMs, true);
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

std::string Win32GrabSystem::FindFont() { return Utf8FromWide(FindDeviceFontWin32()); }

bool Win32GrabSystem::WritePicture(const ScreenSnapshot& snap, const std::string& fontPath,
                                   int scale, const grab::ByteWriter& write, std::string* why) {
  return WriteSnapshotPngWin32(snap, WideFromUtf8(fontPath), scale, write, why);
}

}  // namespace quorlen1
