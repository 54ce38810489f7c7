// What quorlen1-grab needs of the system it runs on. The command's logic (options,
// formats, the capture and watch loop, output files: grab_command.cpp) is written
// once over this interface; each system supplies one implementation, made once in
// main() before anything else and kept until the command returns:
//   Linux    tools/grab/posix/grab_system_posix.h  (PosixGrabSystem)
//   Windows  tools/grab/win32/grab_system_win32.h  (Win32GrabSystem)
// main() passes the arguments as UTF-8 (Windows: converted from the wide command
// line) and returns what RunGrab (grab_command.h) returns as the exit status.
// Every operation is called from the command's one thread, except where said.
// None throws; a failure is a return value, with a reason for the user where the
// operation has a why parameter (a short phrase such as "No space left on device",
// without the program name or the file name: the caller adds those).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "capture/line_memory.h"
#include "capture/port.h"
#include "check/check_report.h"  // SmallFileRead
#include "screen/snapshot.h"
#include "session/line_share.h"
#include "tools/grab/grab_color.h"  // TerminalKindOf
#include "tools/grab/grab_output.h"
#include "tools/grab/grab_request.h"
#include "view/picture.h"  // PictureFrame

namespace quorlen1::grab {

enum class Stream : std::uint8_t { Out, Err };

// Takes the next bytes of an output in order; false when they could not be taken,
// after which the producer stops and fails.
using ByteWriter = std::function<bool(const std::uint8_t* data, std::size_t n)>;

// A read's progress, reported from inside a blocking ReadFile: got and asked are
// this read's bytes so far and its length, msLeft the time before the read gives up.
using ReadProgress =
    std::function<void(std::uint32_t got, std::uint32_t asked, std::uint32_t msLeft)>;

// One line of --list: name is what to pass as PORT; about, possibly empty, what
// the system knows of it (device path, product or friendly name), shown after it
// separated by tabs.
struct PortEntry {
  std::string name;
  std::vector<std::string> about;
};

// How a bounded read of a small file ended (GrabSystem::ReadSmallFile): the
// check's own, since the expectation file is read through it.
using ::quorlen1::SmallFileRead;

// A watch's pictures recorded as an animated PNG into a file just created,
// a frame at a time (GrabSystem::RecordPictures).
class PictureRecorder {
 public:
  virtual ~PictureRecorder() = default;
  // Paints snap as WritePicture would and adds it, shown for delayMs.
  virtual bool Frame(const ScreenSnapshot& snap, std::uint32_t delayMs, std::string* why) = 0;
  // Ends the file (the frame count written into it); the file stays open.
  virtual bool Finish(std::string* why) = 0;
  // Frames added so far.
  virtual std::uint32_t Frames() const = 0;
};

// Output files (grab_output.h): a system whose writes to a FIFO or a device can
// block overrides OpenDirect so that they end on an interruption too.
class GrabSystem : public OutputSystem {
 public:
  ~GrabSystem() override = default;

  // ---- Console -----------------------------------------------------------------

  // Whether stdout (Out) or stderr (Err) is an interactive terminal or console.
  // The command redraws in place, and shows read progress, only on a terminal.
  virtual bool IsTerminal(Stream stream) = 0;

  // Whether a terminal there also carries out colour (ESC "[...m") and cursor
  // position (ESC "[row;colH") sequences; --color=auto and the live --watch view
  // use them only then. A Windows console without virtual-terminal processing
  // would show them as text.
  // The default goes by TERM (TerminalKindOf): TERM=dumb gets plain text.
  virtual bool TakesColor(Stream stream) { return IsTerminal(stream) && TerminalKindOf(std::getenv("TERM")).color; }
  // Whether that terminal can move the cursor, so that --watch redraws in place;
  // else --watch writes its frames one after another.
  virtual bool MovesCursor(Stream stream) { return IsTerminal(stream) && TerminalKindOf(std::getenv("TERM")).cursor; }

  // The width of that terminal or console in columns; 0 when it is not one or
  // does not say (then the live --watch view takes its lines to fit). The live
  // view places lines by row, which holds only while no line wraps.
  virtual int TerminalColumns(Stream) { return 0; }

  // Writes UTF-8 text to stdout or stderr completely, or fails. Text for a
  // terminal (IsTerminal true) may hold these control sequences, which must take
  // effect there: "\r" (column 1), ESC "[K" (clear to the end of the line),
  // ESC "[H" (cursor to the top left), ESC "[J" (clear below the cursor).
  // To a terminal the text is shown as the terminal needs it (Windows console:
  // converted to UTF-16 and written with WriteConsoleW, with virtual-terminal
  // processing on or the four sequences carried out); anywhere else (pipe, file)
  // it is written as the UTF-8 bytes given, with no BOM and no newline
  // translation. False, with *why, when not every byte was written (a full disk,
  // a closed pipe: Linux ignores SIGPIPE and reports EPIPE instead of dying).
  virtual bool WriteText(Stream stream, const std::string& utf8, std::string* why) = 0;

  // Writes bytes to stdout exactly as given (binary: no translation of any byte).
  // The PNG of "-o -" goes this way. Same failures as WriteText.
  virtual bool WriteBytes(const std::uint8_t* data, std::size_t n, std::string* why) = 0;
  // Writes a document (a JSON document, one line of --watch --json, a text) to
  // stdout or stderr as WriteText does, but whole or not at all as far as an
  // interruption goes: one that has come before its first byte writes none of
  // it; one that comes after does not cut it, and the rest is written while the
  // reader goes on taking bytes. Only a reader that is gone (a failed write),
  // or one that takes nothing for a second after the interruption, leaves it
  // cut: nothing else could end the program then.
  // The default is WriteText, for a system whose writes an interruption never cuts.
  virtual bool WriteDocument(Stream stream, const std::string& utf8, std::string* why) {
    return WriteText(stream, utf8, why);
  }

  // ---- Interruption ------------------------------------------------------------

  // From construction on, the user's request to stop (Linux: SIGINT, SIGTERM,
  // SIGHUP; Windows: Ctrl+C, Ctrl+Break, console close) is caught rather than
  // ending the process. Interruption() is then the signal number that asked
  // (SIGINT = 2 for Ctrl+C and Ctrl+Break, SIGTERM = 15, SIGHUP = 1), 0 while none
  // has; the command ends with exit status 128 + that number. It stays set.
  // A system may catch other signals that would end the process the same way
  // (Linux: every catchable one, see grab_system_posix.h); its main() then ends
  // the process by that signal once the command has returned.
  virtual int Interruption() = 0;

  // Waits ms milliseconds, or less when an interruption comes (at once if one
  // already has). False when interrupted.
  virtual bool Pause(std::uint32_t ms) = 0;

  // A file the command is writing now (a temporary file beside an output, or
  // the name it claimed for a new one): each call adds one, an empty path
  // forgets them all. Where an interruption cannot be made to end the blocked
  // operation and the process must end from the handler instead, the handler
  // removes these files first, so no partial file is left. May be called with
  // the handler running in another thread: keep a copy it can read safely.
  virtual void NotePartialFile(const std::string& path) = 0;

  // Whether path names a device to be written to as it is, as a shell
  // redirection would, rather than replaced through a renamed temporary file,
  // where OutputFile cannot tell by itself (Windows: NUL, CON, COM1 ... as a
  // name, with or without an extension, in any folder, and \\.\ names).
  virtual bool IsDevice(const std::string& /*path*/) { return false; }

  // The system's own words for why writing an output file failed (see
  // ErrorWords, grab_output.h), without a final full stop.
  virtual std::string FileErrorText(const std::error_code& error) { return error.message(); }

  // Why the existing file path must not be replaced by a renamed temporary
  // file, where the rename would replace it anyway (Windows: a read-only
  // file); empty when it may be.
  virtual std::string RefusesReplacing(const std::string& /*path*/) { return ""; }

  // ---- Files read --------------------------------------------------------------

  // Reads the file at path (UTF-8) whole into *bytes, if it holds no more than
  // cap bytes. Never more than cap + 1 bytes are read, so a device that never
  // ends (/dev/zero) or a huge file is refused at once, as is a regular file
  // whose size already says so. A FIFO or a device with nothing to read yet is
  // waited on (a FIFO also for its writer) through the same wait as Pause, so an
  // interruption ends it at once, and for at most deadlineMs when that is above
  // 0. A directory is a Failed read.
  virtual SmallFileRead ReadSmallFile(const std::string& path, std::size_t cap,
                                      std::uint32_t deadlineMs, std::string* bytes,
                                      std::string* why) = 0;

  // ---- The serial line ---------------------------------------------------------

  // A port system for one capture (the command makes a new one for each capture
  // and drops it after). Its blocking calls (ReadFile, WriteFile, Sleep) end at
  // once when an interruption comes, failing (Sleep just returns), and every
  // later call on its ports fails; CloseHandle still gives the line back as it
  // was found. When deadlineMs > 0 the same happens once deadlineMs have passed
  // since this call (the command then reports the time-out). When progress is
  // set and the system can, it is called during each ReadFile whenever bytes
  // arrive and at least every 250 ms while the read waits, from the thread that
  // reads; a system that cannot report progress never calls it.
  // After StartDemoBoard, the returned system reaches the demo board under the
  // name StartDemoBoard gave. Never null.
  virtual std::unique_ptr<PortSystem> CapturePorts(std::uint32_t deadlineMs,
                                                   ReadProgress progress) = 0;

  // Starts the built-in emulated board, answering every screen request with reply
  // (header, word block, colour block) until the GrabSystem goes. *port gets the
  // name to open (Linux: the pseudo-terminal's path; Windows: a name the
  // in-process board answers to). False, with *why, when it cannot be started.
  virtual bool StartDemoBoard(const std::vector<std::uint8_t>& reply, std::string* port,
                              std::string* why) = 0;

  // The serial ports of this machine, in a stable order; empty when there are none.
  virtual std::vector<PortEntry> ListPorts() = 0;

  // Words to add after "permission denied" when opening port was refused, such as
  // "hint: add yourself to the `dialout` group"; empty when there is nothing the
  // user can do (Windows; anything but a character device on Linux).
  virtual std::string AccessHint(const std::string& port) = 0;

  // What --help says of this system: its port names, devices, interruption.
  virtual UsageWords HelpWords() { return UsageWords{}; }

  // Where what the judge learns of each line is kept between runs (see
  // LineMemory), or null to keep it for this run only. Lives as long as the
  // system.
  virtual LineMemoryStore* LineMemories() { return nullptr; }

  // Where a held line is offered to other programs and a busy one asked of
  // its holder (see session/line_share.h), or null where lines are not
  // shared. Lives as long as the system.
  virtual LineSharing* Sharing() { return nullptr; }

  // ---- The picture -------------------------------------------------------------

  // The device font's file, found as the tool finds it on this system; empty when
  // there is none.
  virtual std::string FindFont() = 0;
  // What to tell the user when FindFont found nothing: the places looked in.
  virtual std::string MissingFontMessage() {
    return "cannot find the device font Tarnwick.ttf (set QUORLEN1_FONT to its path)";
  }

  // Paints snap with the font at fontPath exactly as the dialog paints it,
  // cropped to the cells' area and enlarged scale times (each pixel a scale x
  // scale block), and hands it to write as one 8-bit RGB PNG file, first byte to
  // last. scale is 1..kMaxScale (view/picture.h) and the snapshot has rows and
  // columns. The memory used must not grow with scale. False, with *why, when the
  // font cannot be used, painting or encoding fails, or write refuses bytes.
  virtual bool WritePicture(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                            const ByteWriter& write, std::string* why) = 0;

  // An animated PNG of pictures painted as WritePicture paints them, written
  // into file (created new, WriteAt available) as frames come. Null, with
  // *why, when the font cannot be used or the system makes none (the default).
  virtual std::unique_ptr<PictureRecorder> RecordPictures(const std::string& /*fontPath*/, int /*scale*/,
                                                          NewFile& /*file*/, std::string* why) {
    *why = "animated pictures are not recorded on this system (record FILE.cast)";
    return nullptr;
  }
  // The same picture with frames drawn over its cells before it is enlarged
  // (a frame's pixel at scale 1 is a scale x scale block).
  virtual bool WriteFramedPicture(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                                  const std::vector<PictureFrame>& frames, const ByteWriter& write,
                                  std::string* why) = 0;
};

}  // namespace quorlen1::grab
