// quorlen1-grab's system interface on Linux (see tools/grab/grab_system.h for what
// each operation must do): stdout and stderr file descriptors, signals caught
// through a self-pipe, the termios port, the emulated board on a
// pseudo-terminal, ports from /dev/serial/by-id and /dev, and the raster
// picture (FreeType and libpng).
//
// Signals: every signal whose default action ends the process and that can be
// caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ,
// the real-time ones ...; not the fault signals) is caught, unless it was
// ignored when the program started, which it then stays. The handler only
// records the first one and writes the self-pipe; every blocking call (port
// reads and writes, pauses, writes to stdout, stderr, FIFOs and devices, the
// open of a FIFO) waits on that pipe too, so the command ends at once through
// its own clean-up: the line given back, partial files removed. SIGINT, SIGTERM
// and SIGHUP then end with exit status 128 + N; any other signal is raised
// again by EndBySignal with its default action.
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
  int TerminalColumns(grab::Stream stream) override;
  bool WriteText(grab::Stream stream, const std::string& utf8, std::string* why) override;
  bool WriteBytes(const std::uint8_t* data, std::size_t n, std::string* why) override;
  // Once its first byte is written, a signal no longer cuts the document: the
  // rest waits on the reader alone, for a second at a time.
  bool WriteDocument(grab::Stream stream, const std::string& utf8, std::string* why) override;

  int Interruption() override;
  bool Pause(std::uint32_t ms) override;
  void NotePartialFile(const std::string& path) override;

  // A FIFO is opened without waiting in open(): until a reader comes it is tried
  // again, between pauses that a signal ends.
  std::unique_ptr<grab::DirectOutput> OpenDirect(const std::string& path,
                                                 std::string* why) override;
  // Opened non-blocking; each read waits in poll with the signal pipe.
  grab::SmallFileRead ReadSmallFile(const std::string& path, std::size_t cap,
                                    std::uint32_t deadlineMs, std::string* bytes,
                                    std::string* why) override;
  // open() with O_CREAT | O_EXCL | O_NOFOLLOW, mode 0666 less the umask; the
  // file keeps the permission bits, and the owner and group as far as this
  // process may, of a file it replaces.
  std::unique_ptr<grab::NewFile> CreateNewFile(const std::string& path, bool* taken,
                                               std::string* why) override;

  std::unique_ptr<PortSystem> CapturePorts(std::uint32_t deadlineMs,
                                           grab::ReadProgress progress) override;
  bool StartDemoBoard(const std::vector<std::uint8_t>& reply, std::string* port,
                      std::string* why) override;
  std::vector<grab::PortEntry> ListPorts() override;
  std::string AccessHint(const std::string& port) override;
  LineMemoryStore* LineMemories() override;
  // A local socket in the user's runtime folder (platform/posix/line_share_posix.h).
  LineSharing* Sharing() override;

  std::string FindFont() override;
  std::string MissingFontMessage() override;
  bool WritePicture(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                    const grab::ByteWriter& write, std::string* why) override;
  std::unique_ptr<grab::PictureRecorder> RecordPictures(const std::string& fontPath, int scale,
                                                        grab::NewFile& file, std::string* why) override;
  bool WriteFramedPicture(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                          const std::vector<PictureFrame>& frames, const grab::ByteWriter& write,
                          std::string* why) override;

 private:
  std::unique_ptr<board::Board> demo_;
  std::unique_ptr<FolderLineMemory> lines_;
  std::unique_ptr<LineSharing> sharing_;
};

// Call after the command has returned and its system has gone, with the
// Interruption() it ended by: for a signal other than SIGINT, SIGTERM and SIGHUP
// the process ends here by that signal, with its default action. Returns for
// those three and for 0.
void EndBySignal(int sig);

}  // namespace quorlen1
