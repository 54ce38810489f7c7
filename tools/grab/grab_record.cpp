/*
 * Keeps a watch in a new file while it runs, as timed text events or as a string of pictures.
 * Create makes the file, and for pictures the recorder that writes through it; the caller then
 * passes frames to Frame and ends with Finish. Text goes out as soon as it changes, while a
 * picture waits in pending_ until the next one, or Finish, settles how long it was shown. A frame
 * that fails sets failed_, after which Frame takes nothing more and Finish only closes the file.
 */
#include "tools/grab/grab_record.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "tools/grab/grab_cast.h"

namespace quorlen1::grab {

Recording::Recording(GrabSystem& system, RecordKind kind, std::string path)
    : system_(system), kind_(kind), path_(std::move(path)), started_(Clock::now()) {}

Recording::~Recording() {
  // Ended without Finish (a failure already said): the descriptor goes back.
  if (file_ && !finished_) file_->Close(nullptr);
}

std::unique_ptr<Recording> Recording::Create(GrabSystem& system, const Request& req, std::string* why) {
  const RecordKind kind = RecordKindOf(req.recordPath);
  std::unique_ptr<Recording> r(new Recording(system, kind, req.recordPath));
  r->style_.color = true;
  r->style_.nearest = req.nearest != Choice::Off;
  std::string font;
  if (kind == RecordKind::Pictures) {
    // Before the file is made: a recording that cannot paint leaves nothing.
    font = system.FindFont();
    if (font.empty()) {
      *why = system.MissingFontMessage();
      return nullptr;
    }
  }
  bool taken = false;
  r->file_ = system.CreateNewFile(req.recordPath, &taken, why);
  if (!r->file_) {
    // CreateNewFile gives no reason for a name in use, so it is said here; the next line covers a
    // failure that came without words.
    if (taken) *why = "a file or a link has that name (a recording is always made new)";
    if (why->empty()) *why = "cannot create it";
    return nullptr;
  }
  if (kind == RecordKind::Pictures) {
    // The recorder gets the file by reference; file_ is declared before pictures_, so it is
    // destroyed after it.
    r->pictures_ = system.RecordPictures(font, req.scale, *r->file_, why);
    if (!r->pictures_) {
      // This call made the file, so it removes it again, closed first because Windows may refuse
      // to delete an open file. The error code form of remove does not throw, and *why keeps the
      // recorder's reason.
      r->file_->Close(nullptr);
      r->file_.reset();
      std::error_code ec;
      std::filesystem::remove(std::filesystem::u8path(req.recordPath), ec);
      return nullptr;
    }
  }
  // Taken again here so that the time spent making the file and the recorder does not count in the
  // first event's offset.
  r->started_ = Clock::now();
  r->startUnix_ = static_cast<std::int64_t>(std::time(nullptr));
  return r;
}

std::uint32_t Recording::Ms(Clock::duration d) {
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Held within 32 bits: a negative span gives 0, and one of about 49.7 days or more stays at
  // 0xFFFFFFFF instead of wrapping round to a short delay.
  return ms <= 0 ? 0u : ms >= 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

bool Recording::Write(const std::string& bytes, std::string* why) {
  if (file_->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), why)) return true;
  if (why->empty()) *why = "write failed";
  return false;
}

bool Recording::Frame(const std::vector<std::string>& lines, const ScreenSnapshot* accepted, Clock::time_point at,
                      std::string* why) {
  if (failed_) return false;
  failed_ = !Take(lines, accepted, at, why);
  return !failed_;
}

bool Recording::Take(const std::vector<std::string>& lines, const ScreenSnapshot* accepted, Clock::time_point at,
                     std::string* why) {
  if (kind_ == RecordKind::Cast) {
    // The frames_ test matters for a first frame without lines: it equals the empty lastLines_,
    // yet still needs its header and event.
    if (frames_ > 0 && lines == lastLines_) return true;
    if (frames_ == 0) {
      int width = 0, height = 0;
      CastSize(lines, &width, &height);
      if (!Write(CastHeader(width, height, startUnix_), why)) return false;
    }
    const double seconds = std::chrono::duration<double>(at - started_).count();
    if (!Write(CastEvent(seconds, CastScreen(lines)), why)) return false;
    lastLines_ = lines;
    ++frames_;
    return true;
  }
  if (accepted == nullptr) return true;  // an Error leaves the picture as it was
  const auto same = [&](const ScreenSnapshot& a, const ScreenSnapshot& b) {
    return a.cols == b.cols && a.rows == b.rows && a.displayType == b.displayType && a.tileMode == b.tileMode &&
           a.words == b.words && a.colors == b.colors;
  };
  // pendingAt_ keeps the time the picture first came. With A at 0 s, A again at 1 s and B at 3 s,
  // A is written once, with 3000 ms, when B arrives.
  if (pending_ && same(*pending_, *accepted)) return true;
  if (pending_ && !pictures_->Frame(*pending_, Ms(at - pendingAt_), why)) return false;
  pending_ = *accepted;
  pendingAt_ = at;
  ++frames_;
  return true;
}

bool Recording::Finish(Clock::time_point at, bool* removed, std::string* why) {
  *removed = false;
  if (finished_) return true;
  // Set before the steps that can fail, so that the destructor does not close the file again.
  finished_ = true;
  bool ok = true;
  if (failed_) {
    // Said when it failed; what was written stays, the descriptor goes back.
    file_->Close(nullptr);
    why->clear();
    return false;
  }
  if (kind_ == RecordKind::Cast) {
    // A watch ended before its first frame: a header alone is a whole recording.
    if (frames_ == 0) ok = Write(CastHeader(80, 24, startUnix_), why);
  } else if (pending_) {
    ok = pictures_->Frame(*pending_, Ms(at - pendingAt_), why) && pictures_->Finish(why);
  }
  std::string closeWhy;
  const bool closed = file_->Close(&closeWhy);
  // The file is closed even after a failed write, but the earlier reason is the one kept.
  if (ok && !closed) {
    *why = closeWhy.empty() ? "close failed" : closeWhy;
    ok = false;
  }
  if (kind_ == RecordKind::Pictures && !pending_) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path_), ec);
    *removed = true;
  }
  return ok;
}

}  // namespace quorlen1::grab
