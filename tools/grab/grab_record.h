// --record FILE: a watch kept as it goes, into a file made new (never over a
// file, never through a link), so that memory does not grow with its length.
// A .cast gets an event each time what the watch shows changes (the status
// line, the screen or the error), at once; a .apng or .png gets a frame each
// time the accepted screen changes, written when the next one comes (or at
// the end), since a frame's delay is the time until the next. Finish leaves a
// whole file however the watch ended.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screen/snapshot.h"
#include "tools/grab/grab_color.h"
#include "tools/grab/grab_request.h"
#include "tools/grab/grab_system.h"

namespace quorlen1::grab {

class Recording {
 public:
  using Clock = std::chrono::steady_clock;

  // Creates req.recordPath new; null, with *why (for "cannot record FILE: "),
  // when the name is taken or the file or the font cannot be had.
  static std::unique_ptr<Recording> Create(GrabSystem& system, const Request& req, std::string* why);
  ~Recording();

  // How the text of a .cast is shown: in colour, the special glyphs as the
  // nearest standard characters unless --glyphs=font says otherwise.
  const TextStyle& style() const { return style_; }
  bool wantsText() const { return kind_ == RecordKind::Cast; }

  // One frame of the watch, captured at `at`: lines as the watch shows them
  // without the frame's number (in style()), and the screen when accepted.
  bool Frame(const std::vector<std::string>& lines, const ScreenSnapshot* accepted, Clock::time_point at,
             std::string* why);
  // Ends the file at `at` and closes it. A picture recording that got no
  // screen is removed (*removed set): a PNG must hold a frame. After a Frame
  // that failed, only closes it: false with *why empty (said already).
  bool Finish(Clock::time_point at, bool* removed, std::string* why);

  int frames() const { return frames_; }

 private:
  Recording(GrabSystem& system, RecordKind kind, std::string path);
  bool Take(const std::vector<std::string>& lines, const ScreenSnapshot* accepted, Clock::time_point at,
            std::string* why);
  bool Write(const std::string& bytes, std::string* why);
  static std::uint32_t Ms(Clock::duration d);

  GrabSystem& system_;
  RecordKind kind_;
  std::string path_;
  std::unique_ptr<NewFile> file_;
  std::unique_ptr<PictureRecorder> pictures_;
  TextStyle style_;
  Clock::time_point started_;
  std::int64_t startUnix_ = 0;  // the same, for the .cast's header
  std::vector<std::string> lastLines_;  // the .cast's last event
  std::optional<ScreenSnapshot> pending_;  // the picture not written yet
  Clock::time_point pendingAt_{};
  int frames_ = 0;
  bool finished_ = false;
  bool failed_ = false;  // a frame could not be written: the file is left as it is
};

}  // namespace quorlen1::grab
