#include "tools/grab/grab_output.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <random>
#include <system_error>

namespace quorlen1::grab {
namespace fs = std::filesystem;

std::string OutputFile::Reason(const std::error_code& ec) const {
  return words_ ? words_(ec) : ec.message();
}

namespace {

std::string ErrnoText(const char* otherwise) {
  return errno != 0 ? std::strerror(errno) : otherwise;
}

// The portable direct output: a stream that blocks as the system's writes do.
class StreamOutput : public DirectOutput {
 public:
  bool Open(const fs::path& path, std::string* why) {
    errno = 0;
    out_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (out_.is_open()) return true;
    if (why) *why = ErrnoText("cannot open it for writing");
    return false;
  }
  bool Write(const std::uint8_t* data, std::size_t n, std::string* why) override {
    errno = 0;
    out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    if (out_) return true;
    if (why) *why = ErrnoText("write failed");
    return false;
  }
  bool Close(std::string* why) override {
    errno = 0;
    out_.flush();
    const bool flushed = static_cast<bool>(out_);
    const int flushErrno = errno;
    out_.close();
    if (flushed && !out_.fail()) return true;
    errno = flushed ? errno : flushErrno;
    if (why) *why = ErrnoText("write failed");
    return false;
  }

 private:
  std::ofstream out_;
};

// The portable new file: standard C's exclusive mode, which never opens a name
// that is already there.
class StdioNewFile : public NewFile {
 public:
  explicit StdioNewFile(std::FILE* file) : file_(file) {}
  ~StdioNewFile() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  StdioNewFile(const StdioNewFile&) = delete;
  StdioNewFile& operator=(const StdioNewFile&) = delete;
  bool Write(const std::uint8_t* data, std::size_t n, std::string* why) override {
    errno = 0;
    if (std::fwrite(data, 1, n, file_) == n) return true;
    if (why) *why = ErrnoText("write failed");
    return false;
  }
  bool Close(std::string* why) override {
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(file) == 0) return true;
    if (why) *why = ErrnoText("write failed");
    return false;
  }

 private:
  std::FILE* file_;
};

// The first bytes of text, at most n, never ending inside a UTF-8 sequence.
std::string Utf8Prefix(const std::string& text, std::size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Bytes handed on to a new file in pieces of this size, not one system call
// for each of the encoder's small writes.
constexpr std::size_t kWritePiece = 64 * 1024;

}  // namespace

std::unique_ptr<DirectOutput> OutputSystem::OpenDirect(const std::string& path, std::string* why) {
  auto out = std::make_unique<StreamOutput>();
  if (!out->Open(fs::u8path(path), why)) return nullptr;
  return out;
}

std::error_code OutputSystem::RenameOver(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(fs::u8path(from), fs::u8path(to), ec);
  return ec;
}

std::unique_ptr<NewFile> OutputSystem::CreateNewFile(const std::string& path, bool* taken,
                                                     std::string* why) {
  *taken = false;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (file != nullptr) return std::make_unique<StdioNewFile>(file);
  if (errno == EEXIST) {
    *taken = true;
  } else if (why) {
    *why = ErrnoText("cannot create a file there");
  }
  return nullptr;
}

std::string TemporaryName(const std::string& name, std::uint64_t tag) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx.part",
                static_cast<unsigned long long>(tag & 0xFFFFFFFFFFFFull));
  const std::size_t room = kLongestFileName - 1 - std::strlen(suffix);
  return "." + Utf8Prefix(name, room) + suffix;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& target, std::string* why) {
  Discard();
  target_ = target;
  fs::path path = fs::u8path(target);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) {
    if (why) *why = "is a directory";
    return false;
  }
  // A FIFO, a device (/dev/null, a terminal) or a socket is written to as it is,
  // as a shell redirection would: a file renamed over it would replace it.
  if (fs::exists(status) && !fs::is_regular_file(status)) return OpenDevice(target, why);
  // A link: the file it names is replaced (or made), the link stays. The user
  // named it, so where it leads is where the user asked the file to go.
  constexpr int kMostLinks = 40;
  bool followed = false;
  for (int hop = 0; hop < kMostLinks && fs::is_symlink(fs::symlink_status(path, ec)); ++hop) {
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
    followed = true;
  }
  if (followed) target_ = path.u8string();
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!CreateTemporary(dir.u8string(), path.filename().u8string(), why)) return false;
  // Before a byte is written, so a private file is never readable by others
  // on the way.
  if (fs::is_regular_file(fs::status(path, ec))) file_->KeepAttributesOf(path.u8string());
  return true;
}

// The name is claimed by creating it new, then the picture goes into a
// temporary file beside it, which is renamed over the claimed name once it is
// complete. Creating new never follows a link, and a rename replaces the name
// itself, whatever is there by then, never what a link there names: a link
// planted under a name the program makes, before or between these steps, can
// never lead a byte elsewhere. Writing into the claimed file directly would
// need one file fewer, but a reader would see a picture half-written under
// its final name, and a process killed outright would leave one there.
bool OutputFile::OpenNew(const std::string& name, std::string* why) {
  Discard();
  const fs::path given = fs::u8path(name);
  const fs::path dir = given.has_parent_path() ? given.parent_path() : fs::path(".");
  for (int n = 1; n <= kMostNumbered && claim_.empty(); ++n) {
    const std::string candidate = n == 1 ? name : NumberedName(name, n);
    bool taken = false;
    std::unique_ptr<NewFile> claim = system_.CreateNewFile(candidate, &taken, why);
    if (claim) {
      if (!claim->Close(why)) {
        std::error_code ec;
        fs::remove(fs::u8path(candidate), ec);
        return false;
      }
      claim_ = candidate;
    } else if (!taken) {
      return false;
    }
  }
  if (claim_.empty()) {
    if (why) {
      *why = "that name and every numbered one up to " + NumberedName(name, kMostNumbered) +
             " are taken";
    }
    return false;
  }
  target_ = claim_;
  if (!CreateTemporary(dir.u8string(), fs::u8path(claim_).filename().u8string(), why)) {
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::CreateTemporary(const std::string& dir, const std::string& name,
                                 std::string* why) {
  // A name nobody else is using; one that is (a file, a link planted there)
  // is passed over for the next.
  std::random_device device;
  std::mt19937_64 random(device() ^ static_cast<std::uint64_t>(
                                        std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = (fs::u8path(dir) / fs::u8path(TemporaryName(name, random()))).u8string();
    bool taken = false;
    file_ = system_.CreateNewFile(candidate, &taken, why);
    if (file_) {
      temp_ = candidate;
      error_.clear();
      pending_.clear();
      return true;
    }
    if (!taken) return false;
  }
  if (why) *why = "cannot find a free temporary name there";
  return false;
}

bool OutputFile::OpenDevice(const std::string& target, std::string* why) {
  Discard();
  target_ = target;
  direct_ = system_.OpenDirect(target, why);
  if (!direct_) return false;
  error_.clear();
  return true;
}

bool OutputFile::Write(const std::uint8_t* data, std::size_t n) {
  if (!error_.empty()) return false;
  if (direct_) {
    if (direct_->Write(data, n, &error_)) return true;
    if (error_.empty()) error_ = "write failed";
    return false;
  }
  if (!file_) return false;
  if (pending_.size() + n > kWritePiece && !Flush()) return false;
  if (n >= kWritePiece) {
    if (file_->Write(data, n, &error_)) return true;
    if (error_.empty()) error_ = "write failed";
    return false;
  }
  pending_.insert(pending_.end(), data, data + n);
  return true;
}

bool OutputFile::Flush() {
  if (pending_.empty()) return true;
  const bool ok = file_->Write(pending_.data(), pending_.size(), &error_);
  pending_.clear();
  if (!ok && error_.empty()) error_ = "write failed";
  return ok;
}

bool OutputFile::Close(std::string* why) {
  if (direct_) {
    const std::unique_ptr<DirectOutput> out = std::move(direct_);
    if (error_.empty() && !out->Close(&error_) && error_.empty()) error_ = "write failed";
    if (!error_.empty() && why) *why = error_;
    return error_.empty();
  }
  if (!file_) {
    if (why) *why = "nothing was written";
    return false;
  }
  if (error_.empty()) Flush();
  const std::unique_ptr<NewFile> file = std::move(file_);
  std::string closeWhy;
  if (!file->Close(&closeWhy) && error_.empty()) {
    error_ = closeWhy.empty() ? "write failed" : closeWhy;
  }
  if (!error_.empty()) {
    if (why) *why = error_;
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* why) {
  if (direct_) return Close(why);
  if (temp_.empty()) {
    if (why) *why = "nothing was written";
    return false;
  }
  if (!Close(why)) return false;
  const std::error_code ec = system_.RenameOver(temp_, target_);
  if (ec) {
    if (why) *why = Reason(ec);
    Discard();
    return false;
  }
  temp_.clear();
  claim_.clear();  // the file is in its place
  return true;
}

bool OutputFile::CommitNew(std::string* written, std::string* why) {
  if (claim_.empty()) {
    if (why) *why = "nothing was written";
    return false;
  }
  const std::string name = claim_;
  if (!Commit(why)) return false;
  if (written) *written = name;
  return true;
}

void OutputFile::Discard() {
  direct_.reset();
  file_.reset();
  pending_.clear();
  std::error_code ec;
  if (!temp_.empty()) {
    fs::remove(fs::u8path(temp_), ec);
    temp_.clear();
  }
  if (!claim_.empty()) {
    fs::remove(fs::u8path(claim_), ec);
    claim_.clear();
  }
}

std::string NumberedName(const std::string& path, int n) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  const bool hasExt = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  const std::string stem = hasExt ? path.substr(0, dot) : path;
  const std::string ext = hasExt ? path.substr(dot) : "";
  return stem + "-" + std::to_string(n) + ext;
}

}  // namespace quorlen1::grab
