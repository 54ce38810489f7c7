#include "tools/grab/grab_output.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace quorlen1::grab {
namespace fs = std::filesystem;

std::string OutputFile::ErrnoText(const char* otherwise) const {
  if (errno == 0) return otherwise;
  if (words_) return words_(std::error_code(errno, std::generic_category()));
  return std::strerror(errno);
}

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

// The first bytes of text, at most n, never ending inside a UTF-8 sequence.
std::string Utf8Prefix(const std::string& text, std::size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

std::unique_ptr<DirectOutput> OutputSystem::OpenDirect(const std::string& path, std::string* why) {
  auto out = std::make_unique<StreamOutput>();
  if (!out->Open(fs::u8path(path), why)) return nullptr;
  return out;
}

void OutputSystem::KeepAttributes(const std::string&, const std::string&) {}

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
  // A link: the file it names is replaced (or made), the link stays.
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
  const fs::file_status replaced = fs::status(path, ec);
  // A name nobody else is using.
  std::random_device device;
  std::mt19937_64 random(device() ^ static_cast<std::uint64_t>(
                                        std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = dir / fs::u8path(TemporaryName(path.filename().u8string(), random()));
    if (fs::exists(candidate, ec)) continue;
    errno = 0;
    out_.open(candidate, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!out_.is_open()) {
      if (why) *why = ErrnoText("cannot create a file there");
      return false;
    }
    temp_ = candidate.u8string();
    error_.clear();
    // Before a byte is written, so a private file is never readable by others
    // on the way.
    if (fs::is_regular_file(replaced)) system_.KeepAttributes(temp_, path.u8string());
    return true;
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
  if (!out_.is_open()) return false;
  errno = 0;
  out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  if (!out_) {
    error_ = ErrnoText("write failed");
    return false;
  }
  return true;
}

bool OutputFile::Close(std::string* why) {
  if (direct_) {
    const std::unique_ptr<DirectOutput> out = std::move(direct_);
    if (error_.empty() && !out->Close(&error_) && error_.empty()) error_ = "write failed";
    if (!error_.empty() && why) *why = error_;
    return error_.empty();
  }
  if (error_.empty()) {
    errno = 0;
    out_.flush();
    if (!out_) error_ = ErrnoText("write failed");
  }
  errno = 0;
  out_.close();
  if (error_.empty() && out_.fail()) error_ = ErrnoText("write failed");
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
  std::error_code ec;
  fs::rename(fs::u8path(temp_), fs::u8path(target_), ec);
  if (ec) {
    if (why) *why = Reason(ec);
    Discard();
    return false;
  }
  temp_.clear();
  return true;
}

bool OutputFile::CommitNew(std::string* written, std::string* why) {
  if (direct_) {
    if (written) *written = target_;
    return Close(why);
  }
  if (temp_.empty()) {
    if (why) *why = "nothing was written";
    return false;
  }
  if (!Close(why)) return false;
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? target_ : NumberedName(target_, n);
    std::error_code ec;
    // A hard link is made only where no file is: no other writer can slip in
    // between the check and the rename. Where links are not supported, check
    // and rename.
    fs::create_hard_link(fs::u8path(temp_), fs::u8path(name), ec);
    if (!ec) {
      fs::remove(fs::u8path(temp_), ec);
      temp_.clear();
      if (written) *written = name;
      return true;
    }
    if (fs::exists(fs::u8path(name), ec)) continue;
    fs::rename(fs::u8path(temp_), fs::u8path(name), ec);
    if (ec) {
      if (why) *why = Reason(ec);
      Discard();
      return false;
    }
    temp_.clear();
    if (written) *written = name;
    return true;
  }
  if (why) *why = "every numbered name is taken";
  Discard();
  return false;
}

void OutputFile::Discard() {
  direct_.reset();
  if (out_.is_open()) out_.close();
  if (!temp_.empty()) {
    std::error_code ec;
    fs::remove(fs::u8path(temp_), ec);
    temp_.clear();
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
