// The judge of a line, for every front end but the dialog: one capture judged
// as CaptureAndJudge does, with what the line has shown of itself remembered
// from one capture to the next and across processes (LineMemory), and a
// second witness asked for whenever a screen could stand only by coincidence.
//
// The reply has no framing, so bytes that line up can make a wrong screen whose
// counts add up: stray bytes forming a fitting header before a reply, the rest
// of a stalled reply whose words hold a fitting header, a board that restarts
// into a smaller screen just where the lengths add up. None of these can be
// told from a genuine reply by its bytes alone, so a screen after any of
//  - a line that went wrong before (a reply cut short, refused, no reply, bytes
//    no request asked for, a frame retracted), remembered per line;
//  - bytes that came before this request;
//  - a reply that reads two ways (a header a board sends at an even byte whose
//    reply ends exactly where these bytes end);
//  - a geometry other than the last screen that stood on the line
// stands only when the next capture, made on the line held open, after a drain
// that found nothing and itself reading one way only, agrees with it (the same
// header as one of its readings, the same colour block). Otherwise the next
// capture is the one that needs a witness, up to kMostJudgedCaptures.
//
// A drain that finds bytes which, after the last screen that stood, complete a
// reply begun inside it (or a different whole reply no request asked for)
// proves that screen misframed: the judgement says so (retracted), and a front
// end withdraws what it showed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "capture/judge.h"
#include "capture/line_memory.h"

namespace quorlen1 {

// The captures one judgement may take while no two agree.
constexpr unsigned kMostJudgedCaptures = 4;
// The longest stall a drain waits out because it saw one on the line before
// (a drain after a cut reply waits at least that reply's own line time, which
// may be longer).
constexpr std::uint32_t kMostStallDrainMs = 5000;

// Another reading of bytes (a whole reply as read): a header at a byte from 1
// on (an even one for a whole reading) that a board sends (with anyKind, also one equal to the line's
// last header) whose reply
//  - ends exactly where bytes end (whole): the bytes before it may be stray;
//  - or would end later (!whole): the bytes before it may be stray and the
//    rest of its reply still to come (a stall at the right byte hides it from
//    the look after the reply).
// at is 0 when bytes read one way only; a whole reading is looked for first.
struct OtherReading {
  std::size_t at = 0;
  bool whole = false;
};
OtherReading FindOtherReading(const std::vector<std::uint8_t>& bytes, bool anyKind,
                              const LineMemory& memory);

// Whether drained, the bytes that came after frame (a reply that stood) before
// the next request, prove that frame misframed: a reply begun inside frame (or
// at its end, other than frame itself) ends exactly at the end of drained.
// *at gets the byte of frame where it began.
bool ProvesMisframe(const std::vector<std::uint8_t>& frame,
                    const std::vector<std::uint8_t>& drained, bool anyKind,
                    const LineMemory& memory, std::size_t* at);

// The quiet a drain waits for before the request, from what the line owes.
std::uint32_t DrainQuietFor(const LineMemory& memory, std::uint32_t floorMs);

class LineJudge {
 public:
  // store keeps memories across processes; null keeps them in this judge only.
  explicit LineJudge(LineMemoryStore* store = nullptr) : store_(store) {}

  // One judgement of a capture of port over ports into snap, log holding the
  // last exchange's bytes. options.quietMs is a floor on the drain's quiet.
  JudgedCapture Capture(PortSystem& ports, const std::string& port, ScreenSnapshot& snap,
                        ReadLog& log, const JudgeOptions& options);

  // What is known of the line the last capture opened.
  const LineMemory& memory() const { return memory_; }

  // The next capture's line is a board just started: it owes no quiet and
  // nothing known of its name is about it (a terminal's name comes again for
  // another board), so it starts from a fresh memory, and what it learns stays
  // in this judge, which outlives no board it started.
  void StartsAnew() { startsAnew_ = true; }

 private:
  LineMemoryStore& Store() {
    return store_ != nullptr && ownKeys_.count(key_) == 0 ? *store_ : own_;
  }
  void Learn(const JudgedCapture& judged, const ScreenSnapshot& snap, const ReadLog& log);
  void Save();

  LineMemoryStore* store_;
  ProcessLineMemory own_;
  LineMemory memory_;
  std::string key_;
  std::vector<std::uint8_t> frame_;  // the bytes of the last screen that stood
  std::string frameKey_;
  bool startsAnew_ = false;
  std::set<std::string> ownKeys_;  // the lines of boards started anew: kept in own_
};

}  // namespace quorlen1
