// Output files written whole: the bytes go into a temporary file beside the
// target, which is renamed into place only once it is complete, so a failure, a
// full disk or an interruption leaves the old file as it was and no partial file.
// A target that is not a plain file (a FIFO, a device) is written to directly,
// and a link to a file replaces the file it names, keeping the link. A replaced
// file's permission bits and owner carry over where the system has them.
// Every file this makes (a temporary file, a name it claims for a new output)
// is created new, where no file or link has its name yet, so nobody can point
// it elsewhere by a link planted under a name it is about to use.
// Standard C++ (std::filesystem), the same on every system; what a system does
// its own way goes through OutputSystem.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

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

// A plain file just created, written through the handle that created it.
class NewFile : public DirectOutput {
 public:
  // Gives this file, before a byte is written to it, what it takes over from
  // the plain file at target that it will replace: on POSIX the permission
  // bits, and the owner and group as far as this process may. The default
  // keeps what the system gave it (Windows: a file's attributes are left as
  // they were before).
  virtual void KeepAttributesOf(const std::string& /*target*/) {}
  // Writes n bytes at offset from the file's start, over bytes written before
  // (an animated PNG's frame count, known only at its end). The default, for a
  // system that cannot: false, with *why.
  virtual bool WriteAt(std::uint64_t /*offset*/, const std::uint8_t* /*data*/, std::size_t /*n*/,
                       std::string* why) {
    if (why) *why = "this file cannot be written again where it was written";
    return false;
  }
};

// What the system does when outputs are written. OutputFile decides what is
// a plain file (and so goes through a temporary file); the system creates the
// files, opens and writes the rest, and gives a replacement what it keeps of
// the replaced file. The defaults are portable: standard C and C++ streams
// that block, and nothing kept.
class OutputSystem {
 public:
  virtual ~OutputSystem() = default;
  // Opens path, which exists and is not a plain file or a directory (a FIFO, a
  // device), for writing; null with *why when it cannot.
  virtual std::unique_ptr<DirectOutput> OpenDirect(const std::string& path, std::string* why);
  // Creates path as a new, empty plain file open for writing, only where
  // nothing has that name yet: never through a link (dangling or not), never
  // over a file (POSIX: O_CREAT | O_EXCL | O_NOFOLLOW; Windows: CREATE_NEW).
  // Null when it cannot: *taken true when the name is in use, else false with
  // *why. The default is standard C's exclusive fopen ("wbx").
  virtual std::unique_ptr<NewFile> CreateNewFile(const std::string& path, bool* taken,
                                                 std::string* why);
  // Puts the closed file from in place of to, replacing a plain file there;
  // what went wrong otherwise, as an error code the reason is said from. The
  // default is std::filesystem::rename.
  virtual std::error_code RenameOver(const std::string& from, const std::string& to);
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
  // file it will replace (NewFile::KeepAttributesOf; opens target itself
  // where it is not a plain file). False, with *why.
  bool Open(const std::string& target, std::string* why);
  // For a name the program makes itself, never replacing anything: claims the
  // first of name, name with "-2", "-3" ... up to kMostNumbered before its
  // extension, that nothing (no file, no link) has yet, by creating it new in
  // name's own folder, then creates the temporary file beside it; CommitNew
  // puts the picture under the claimed name. False, with *why, also when every
  // name is taken.
  bool OpenNew(const std::string& name, std::string* why);
  // Opens target itself, a device the system named (GrabSystem::IsDevice).
  bool OpenDevice(const std::string& target, std::string* why);
  // False once a write has failed; the reason is kept for Commit.
  bool Write(const std::uint8_t* data, std::size_t n);
  // Why a write failed; empty while none has.
  const std::string& error() const { return error_; }
  // The temporary file's path while one exists; empty when writing directly.
  const std::string& TempPath() const { return temp_; }

  // The name OpenNew claimed, while it is held for the file; empty otherwise.
  const std::string& ClaimPath() const { return claim_; }

  // Flushes and closes, then renames the file into place over the target.
  bool Commit(std::string* why);
  // After OpenNew: the same, over the name it claimed. *written gets that name.
  bool CommitNew(std::string* written, std::string* why);
  // Removes the temporary file, and the name OpenNew claimed.
  void Discard();

  // The most numbered names OpenNew tries ("-2" ... "-100"): more than a
  // second could ever take, few enough to end soon where every one is taken.
  static constexpr int kMostNumbered = 100;

 private:
  // A new temporary file in dir beside the file named name there.
  bool CreateTemporary(const std::string& dir, const std::string& name, std::string* why);
  bool Flush();
  bool Close(std::string* why);
  // The reason of a filesystem error, without the paths it quotes.
  std::string Reason(const std::error_code& ec) const;

  ErrorWords words_;

  OutputSystem& system_;
  std::string target_;
  std::string temp_;
  std::string claim_;  // OpenNew's name, empty and ours until the file takes its place
  std::unique_ptr<NewFile> file_;  // the temporary file
  std::vector<std::uint8_t> pending_;  // bytes for file_ not handed on yet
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
