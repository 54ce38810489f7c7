// Output files written whole: the bytes go into a temporary file beside the
// target, which is renamed into place only once it is complete, so a failure, a
// full disk or an interruption leaves the old file as it was and no partial file.
// A target that is not a plain file (a FIFO, a device) is written to directly,
// and a link to a file replaces the file it names, keeping the link. A replaced
// file's permission bits and owner carry over where the system has them.
// Standard C++ (std::filesystem), the same on every system; what a system does
// its own way goes through OutputSystem.
#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <functional>
#include <string>
#include <system_error>

namespace quorlen1::grab {

// An output written as it is, not through a temporary file.
class DirectOutput {
 public:
  virtual ~DirectOutput() = default;
  // Every byte, or false with *why.
  virtual bool Write(const std::uint8_t* data, std::size_t n, std::string* why) = 0;
  // Hands the last bytes on and closes; false with *why.
  virtual bool Close(std::string* why) = 0;
};

// What the system does when outputs are written. OutputFile decides what is
// a plain file (and so goes through a temporary file); the system opens and
// writes the rest, and gives a replacement what it keeps of the replaced file.
// The defaults are portable: a std::ofstream that blocks, and nothing kept.
class OutputSystem {
 public:
  virtual ~OutputSystem() = default;
  // Opens path, which exists and is not a plain file or a directory (a FIFO, a
  // device), for writing; null with *why when it cannot.
  virtual std::unique_ptr<DirectOutput> OpenDirect(const std::string& path, std::string* why);
  // Gives the new file at temp, before a byte is written to it, what it takes
  // over from the plain file at target that it will replace: on POSIX the
  // permission bits, and the owner and group as far as this process may. The
  // default keeps what the system gave temp (Windows: a file's attributes are
  // left as they were before).
  virtual void KeepAttributes(const std::string& temp, const std::string& target);
};

// The longest file name (one path component, in bytes of UTF-8) that the file
// systems we write to take: NAME_MAX on Linux, 255 UTF-16 units on NTFS.
constexpr std::size_t kLongestFileName = 255;

// The system's own words for why a file operation failed: an errno value comes
// in the generic category, a filesystem call's code as it reported it.
using ErrorWords = std::function<std::string(const std::error_code& error)>;

class OutputFile {
 public:
  // Direct outputs and owners through system, which outlives this; words: how
  // reasons are said (none: the standard library's message).
  explicit OutputFile(OutputSystem& system, ErrorWords words = nullptr)
      : words_(std::move(words)), system_(system) {}
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file in target's folder, with what it keeps of the
  // file it will replace (OutputSystem::KeepAttributes; opens target itself
  // where it is not a plain file). False, with *why.
  bool Open(const std::string& target, std::string* why);
  // Opens target itself, a device the system named (GrabSystem::IsDevice).
  bool OpenDevice(const std::string& target, std::string* why);
  // False once a write has failed; the reason is kept for Commit.
  bool Write(const std::uint8_t* data, std::size_t n);
  // Why a write failed; empty while none has.
  const std::string& error() const { return error_; }
  // The temporary file's path while one exists; empty when writing directly.
  const std::string& TempPath() const { return temp_; }

  // Flushes and closes, then renames the file into place over the target.
  bool Commit(std::string* why);
  // The same, but never over an existing file: the first of target,
  // target with "-2", "-3" ... before its extension, that does not exist yet.
  // *written gets the name used.
  bool CommitNew(std::string* written, std::string* why);
  // Removes the temporary file.
  void Discard();

 private:
  bool Close(std::string* why);
  // The reason of the failure errno tells, otherwise when it tells none.
  std::string ErrnoText(const char* otherwise) const;
  // The reason of a filesystem error, without the paths it quotes.
  std::string Reason(const std::error_code& ec) const;

  ErrorWords words_;

  OutputSystem& system_;
  std::string target_;
  std::string temp_;
  std::ofstream out_;
  std::unique_ptr<DirectOutput> direct_;  // writing to target itself: nothing to rename or remove
  std::string error_;
};

// The temporary file's name beside a target named name (one component): hidden
// on POSIX, plainly temporary everywhere, and within kLongestFileName however
// long name is; tag tells two apart.
std::string TemporaryName(const std::string& name, std::uint64_t tag);

// "name-2.png" for ("name.png", 2); the number goes before the last extension.
std::string NumberedName(const std::string& path, int n);

}  // namespace quorlen1::grab
