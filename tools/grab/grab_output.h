// Output files written whole: the bytes go into a temporary file beside the
// target, which is renamed into place only once it is complete, so a failure, a
// full disk or an interruption leaves the old file as it was and no partial file.
// A target that is not a plain file (a FIFO, a device) is written to directly,
// and a link to a file replaces the file it names, keeping the link.
// Standard C++ (std::filesystem), the same on every system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

namespace quorlen1::grab {

// The system's own words for why a file operation failed: an errno value comes
// in the generic category, a filesystem call's code as it reported it.
using ErrorWords = std::function<std::string(const std::error_code& error)>;

class OutputFile {
 public:
  // words: how reasons are said; none: the standard library's message.
  explicit OutputFile(ErrorWords words = nullptr) : words_(std::move(words)) {}
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file in target's folder (opens target itself where it
  // is not a plain file). False, with *why.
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

  std::string target_;
  std::string temp_;
  std::ofstream out_;
  std::string error_;
  bool direct_ = false;  // writing to target itself: nothing to rename or remove
};

// "name-2.png" for ("name.png", 2); the number goes before the last extension.
std::string NumberedName(const std::string& path, int n);

}  // namespace quorlen1::grab
