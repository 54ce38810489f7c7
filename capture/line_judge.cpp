#include "capture/line_judge.h"

#include <algorithm>
#include <array>

namespace quorlen1 {

namespace {

using Header = std::array<std::uint8_t, 4>;

Header HeaderOf(const ScreenSnapshot& snap) {
  return {static_cast<std::uint8_t>(snap.displayType), static_cast<std::uint8_t>(snap.tileMode),
          static_cast<std::uint8_t>(snap.cols), static_cast<std::uint8_t>(snap.rows)};
}

// A header that could have begun a reply: one a board sends, or with anyKind
// the line's own last one.
bool Fits(const Header& h, bool anyKind, const LineMemory& memory) {
  ScreenSnapshot s;
  s.displayType = h[0];
  s.tileMode = h[1];
  s.cols = h[2];
  s.rows = h[3];
  if (HeaderRefusal(s).empty()) return true;
  return anyKind && memory.haveHeader && h == memory.header && h[2] > 0 && h[3] > 0;
}

// The byte at k of a then b, as one sequence.
std::uint8_t At(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                std::size_t k) {
  return k < a.size() ? a[k] : b[k - a.size()];
}

}  // namespace

OtherReading FindOtherReading(const std::vector<std::uint8_t>& bytes, bool anyKind,
                              const LineMemory& memory) {
  const std::size_t n = bytes.size();
  OtherReading found;
  // Every byte, to the last header's worth: with the rest still to come, an odd
  // start fits an odd rest, and a header in the colour block is a reply begun.
  for (std::size_t at = 1; at + kHeaderBytes <= n; ++at) {
    const Header h{bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
    const std::size_t end = at + ReplyBytes(h[2], h[3]);
    if (end < n || !Fits(h, anyKind, memory)) continue;
    if (end == n && at % 2 == 0) return {at, true};
    if (end == n) continue;  // the counts cannot add up so
    if (found.at == 0) found = {at, false};
  }
  return found;
}

bool ProvesMisframe(const std::vector<std::uint8_t>& frame,
                    const std::vector<std::uint8_t>& drained, bool anyKind,
                    const LineMemory& memory, std::size_t* at) {
  if (frame.empty() || drained.empty()) return false;
  const std::size_t total = frame.size() + drained.size();
  for (std::size_t k = 1; k <= frame.size() && k + kHeaderBytes <= total; ++k) {
    const Header h{At(frame, drained, k), At(frame, drained, k + 1), At(frame, drained, k + 2),
                   At(frame, drained, k + 3)};
    if (k + ReplyBytes(h[2], h[3]) != total || !Fits(h, anyKind, memory)) continue;
    if (k == frame.size() && drained == frame) continue;  // the same reply twice: no proof
    *at = k;
    return true;
  }
  return false;
}

std::uint32_t DrainQuietFor(const LineMemory& memory, std::uint32_t floorMs) {
  std::uint32_t quiet = std::max({floorMs, memory.owedQuietMs, kQuietWaitMs});
  if (memory.doubt || quiet > kQuietWaitMs) {
    quiet = std::max(quiet, std::min(memory.longestStallMs, kMostStallDrainMs) + kQuietWaitMs);
  }
  return quiet;
}

void LineJudge::Save() {
  if (!key_.empty()) Store().Save(key_, memory_);
}

void LineJudge::Learn(const JudgedCapture& judged, const ScreenSnapshot& snap, const ReadLog& log) {
  memory_.longestStallMs =
      std::max(memory_.longestStallMs, std::min(log.stallSeenMs(), kMostStallDrainMs));
  const std::uint32_t owed = QuietAfter(judged.outcome, snap, judged.refused(), log.drainQuietMs());
  const bool unasked = log.drained() > 0;
  memory_.owedQuietMs = owed;
  switch (judged.outcome.step) {
    case CaptureStep::QuietLine:
    case CaptureStep::HeaderRead:
    case CaptureStep::WordRead:
    case CaptureStep::ColorRead: memory_.doubt = true; break;
    case CaptureStep::Accepted:
      if (judged.refused()) memory_.doubt = true;
      break;
    default: break;
  }
  if (unasked) memory_.doubt = true;
}

JudgedCapture LineJudge::Capture(PortSystem& ports, const std::string& port, ScreenSnapshot& snap,
                                 ReadLog& log, const JudgeOptions& options) {
  // The line stays open from the first capture to its witness, so nothing that
  // comes between them goes unseen.
  HeldLine hold(ports, false);
  bool openedLine = false;
  // Only the first open of a line started anew is fresh: a second witness is
  // asked of the same board, with what the first capture taught.
  bool anew = startsAnew_;
  startsAnew_ = false;
  const auto opened = [&](const std::string& identity) -> std::uint32_t {
    openedLine = true;
    key_ = port + "\n" + identity;
    const bool fresh = anew;
    if (fresh) {
      ownKeys_.insert(key_);
      own_.Save(key_, LineMemory{});
      anew = false;
    }
    memory_ = Store().Load(key_);
    return DrainQuietFor(memory_, fresh ? kQuietWaitMs : options.quietMs);
  };
  struct Candidate {
    bool have = false;
    Header header{};
    bool hasOther = false;
    Header other{};
    std::array<std::uint32_t, 64> colors{};
    std::string why;
  } candidate;
  JudgedCapture judged;
  // What the first drain proved of the last screen shown holds for the whole
  // call, whatever its witness makes of the screen now on the line.
  bool retracted = false;
  std::string retraction;
  for (unsigned n = 1;; ++n) {
    if (n > 1 && options.replyDropped) options.replyDropped();
    log = ReadLog{};
    openedLine = false;
    judged = CaptureAndJudge(hold, port, snap, log, options, opened);
    judged.captures = n;
    if (openedLine && n == 1 && !frame_.empty() && frameKey_ == key_) {
      std::size_t at = 0;
      if (ProvesMisframe(frame_, log.drainedBytes(), options.acceptAny, memory_, &at)) {
        retracted = true;
        retraction =
            "the last screen shown was misframed: " + std::to_string(log.drained()) +
            " bytes came after it, unasked, that end a reply begun at its byte " +
            std::to_string(at) + " (another program, or a board that stalled or restarted)";
      }
    }
    judged.retracted = retracted;
    judged.retraction = retraction;
    if (!openedLine) return judged;  // nothing reached the line: nothing learned
    if (n == 1) frame_.clear();
    Learn(judged, snap, log);
    if (judged.retracted) memory_.doubt = true;
    if (!judged.ok()) {
      if (candidate.have) {
        judged.reason = "a second capture had to agree with the screen (" + candidate.why +
                        "), and it failed: " + judged.reason;
        if (judged.refused()) judged.rejection = judged.reason;
      }
      Save();
      return judged;
    }
    const Header header = HeaderOf(snap);
    const OtherReading reading = FindOtherReading(log.received(), options.acceptAny, memory_);
    const std::size_t other = reading.at;
    // A reading whose rest may still be coming is settled by the next drain; a
    // whole one by no number of identical captures.
    const bool clean = log.drained() == 0 && !reading.whole;
    const bool agrees = candidate.have && clean && snap.colors == candidate.colors &&
                        (header == candidate.header ||
                         (candidate.hasOther && header == candidate.other));
    std::string why;
    if (!agrees) {
      if (log.drained() > 0) {
        why = std::to_string(log.drained()) + " bytes came before the request that none asked for";
      } else if (reading.whole) {
        why = "the reply reads two ways: a header at its byte " + std::to_string(other) +
              " ends exactly where it ends";
      } else if (candidate.have) {
        why = "two captures in a row gave different screens";
      } else if (memory_.doubt) {
        why = "the line went wrong before";
      } else if (other != 0) {
        why = "a header at its byte " + std::to_string(other) +
              " would read as a reply whose end is still to come";
      } else if (memory_.haveHeader && header != memory_.header) {
        why = "the screen's geometry changed";
      }
    }
    if (why.empty()) {
      memory_.doubt = false;
      memory_.haveHeader = true;
      memory_.header = header;
      memory_.owedQuietMs = kQuietWaitMs;
      frame_ = log.received();
      frameKey_ = key_;
      judged.witnessed = candidate.have;
      Save();
      return judged;
    }
    memory_.doubt = true;
    if (n >= kMostJudgedCaptures) {
      judged.rejection = "no second capture agreed with the screen in " + std::to_string(n) +
                         " captures (the last: " + why +
                         "): the line is misframing replies - another program, or a board "
                         "that stalls or restarts, on it";
      judged.reason = judged.rejection;
      Save();
      return judged;
    }
    candidate.have = true;
    candidate.header = header;
    candidate.hasOther = other != 0;
    if (other != 0) {
      const auto& r = log.received();
      candidate.other = {r[other], r[other + 1], r[other + 2], r[other + 3]};
    }
    candidate.colors = snap.colors;
    candidate.why = why;
    Save();
  }
}

}  // namespace quorlen1
