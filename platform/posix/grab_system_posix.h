// quorlen1-grab's system interface on Linux (see tools/grab/grab_system.h for what
// each operation must do): stdout and stderr file descriptors, SIGINT, SIGTERM and
// SIGHUP caught through a self-pipe, the termios port, the emulated board on a
// pseudo-terminal, ports from /dev/serial/by-id and /dev, and the raster
// picture (FreeType and libpng).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tools/grab/grab_system.h"

namespace quorlen1::board {
class Board;
}

namespace quorlen1 {

class PosixGrabSystem : public grab::GrabSystem {
 public:
  // Installs the signal handlers (one instance per process) and ignores SIGPIPE,
  // so a closed stdout is a failed write the command reports.
  PosixGrabSystem();
  ~PosixGrabSystem() override;  // stops the demo board; the handlers stay
  PosixGrabSystem(const PosixGrabSystem&) = delete;
  PosixGrabSystem& operator=(const PosixGrabSystem&) = delete;

  bool IsTerminal(grab::Stream stream) override;
  bool WriteText(grab::Stream stream, const std::string& utf8, std::string* why) override;
  bool WriteBytes(const std::uint8_t* data, std::size_t n, std::string* why) override;

  int Interruption() override;
  bool Pause(std::uint32_t ms) override;
  void NotePartialFile(const std::string& path) override;

  std::unique_ptr<PortSystem> CapturePorts(std::uint32_t deadlineMs,
                                           grab::ReadProgress progress) override;
  bool StartDemoBoard(const std::vector<std::uint8_t>& reply, std::string* port,
                      std::string* why) override;
  std::vector<grab::PortEntry> ListPorts() override;
  std::string AccessHint(const std::string& port) override;

  std::string FindFont() override;
  bool WritePicture(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                    const grab::ByteWriter& write, std::string* why) override;

 private:
  std::unique_ptr<board::Board> demo_;
};

}  // namespace quorlen1
