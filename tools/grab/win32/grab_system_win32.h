// quorlen1-grab's system interface on Windows (see tools/grab/grab_system.h for
// what each operation must do): the console streams, Ctrl+C and Ctrl+Break
// through the console's handler, the Win32 serial port the dialog uses, the
// in-process demo board, the ports of the registry, and the picture painted by
// GDI and encoded with WIC.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/console_win32.h"
#include "tools/grab/win32/demo_port.h"
#include "platform/win32/interrupt_win32.h"
#include "platform/win32/line_memory_win32.h"
#include "platform/win32/serial_port_win32.h"
#include "tools/grab/grab_system.h"

namespace quorlen1 {

// What --help says of Windows (the words HelpWords gives).
grab::UsageWords Win32HelpWords();

class Win32GrabSystem : public grab::GrabSystem {
 public:
  // Installs the console's handler (one instance per process).
  Win32GrabSystem();
  ~Win32GrabSystem() override;
  Win32GrabSystem(const Win32GrabSystem&) = delete;
  Win32GrabSystem& operator=(const Win32GrabSystem&) = delete;

  bool IsTerminal(grab::Stream stream) override;
  bool TakesColor(grab::Stream stream) override;
  int TerminalColumns(grab::Stream stream) override;
  bool WriteText(grab::Stream stream, const std::string& utf8, std::string* why) override;
  bool WriteBytes(const std::uint8_t* data, std::size_t n, std::string* why) override;

  int Interruption() override;
  bool Pause(std::uint32_t ms) override;
  void NotePartialFile(const std::string& path) override;
  bool IsDevice(const std::string& path) override;
  std::string RefusesReplacing(const std::string& path) override;
  std::string FileErrorText(const std::error_code& error) override;
  // Devices and new files through CreateFileW, failing in FormatMessage's words.
  std::unique_ptr<grab::DirectOutput> OpenDirect(const std::string& path, std::string* why) override;
  std::unique_ptr<grab::NewFile> CreateNewFile(const std::string& path, bool* taken,
                                               std::string* why) override;
  // MoveFileExW, replacing; a name longer than its volume takes fails as too long.
  std::error_code RenameOver(const std::string& from, const std::string& to) override;

  // A plain read through the file API; Ctrl+C cancels a pipe's.
  grab::SmallFileRead ReadSmallFile(const std::string& path, std::size_t cap,
                                    std::uint32_t deadlineMs, std::string* bytes,
                                    std::string* why) override;

  std::unique_ptr<PortSystem> CapturePorts(std::uint32_t deadlineMs,
                                           grab::ReadProgress progress) override;
  bool StartDemoBoard(const std::vector<std::uint8_t>& reply, std::string* port,
                      std::string* why) override;
  std::vector<grab::PortEntry> ListPorts() override;
  std::string AccessHint(const std::string& port) override;

  grab::UsageWords HelpWords() override;

  std::string FindFont() override;
  std::string MissingFontMessage() override;
  bool WritePicture(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                    const grab::ByteWriter& write, std::string* why) override;
  bool WriteFramedPicture(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                          const std::vector<PictureFrame>& frames, const grab::ByteWriter& write,
                          std::string* why) override;
  LineMemoryStore* LineMemories() override;

 private:
  ConsoleStream& StreamFor(grab::Stream stream) { return stream == grab::Stream::Out ? out_ : err_; }

  ConsoleInterrupt& interrupt_;
  ConsoleStream out_;
  ConsoleStream err_;
  Win32PortSystem serial_;
  std::unique_ptr<DemoPortSystem> demo_;
  std::unique_ptr<Win32LineMemory> lines_;
};

}  // namespace quorlen1
