// One line, many programs. A board has one serial line and only one program
// can hold it, so a Quorlen1 program holding a line (a watch, the viewer live,
// a Python session, `quorlen1-grab --hold`) serves the others of the same user
// instead of leaving them to fail busy.
//
// How: while a session holds a line it offers a local stream socket, found from
// the line's canonical name (a serial device's real path, a network line's
// kind, host and port; a demo board is never shared), in the user's own
// runtime folder; the platform's side checks the folder and each peer's
// credentials (same user, else refused and closed). The holder greets each
// client with the full name, so a hash that collides is found out. A client
// sends one request with its judge options; the requests waiting when the
// holder takes its next turn share one capture made then, so a client never
// gets a screen older than its request, and the capture starts on the drained
// line the holder knows (no quiet owed by the client). Each gets the judged
// result (outcome, status line, reason, verdict, the snapshot and the bytes
// read), so its outputs and exit statuses are those of a capture of its own.
// A holder that ends tells its clients why; they may then open the line.
//
// The wire form is written here, portable and versioned: every frame is
//   "Q1SH" | version u8 | kind u8 | 0 u16 | payload length u32 (LE) | payload
// with the payload bounded (kMostShareFrame) and every field read through a
// bounds-checked reader that refuses what no holder of this version sends (an
// enum out of range, a screen whose words do not match its size, a string or
// block longer than the frame), so a lying peer ends with a reason, never a
// wrong screen or a crash. The sockets themselves are the platform's
// (LineSharing), behind the interface below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/judge.h"
#include "screen/snapshot.h"

namespace quorlen1 {

constexpr std::uint8_t kShareVersion = 1;
constexpr std::size_t kShareHeaderBytes = 12;
// The biggest screen with its log (the reply and what followed it) fits well.
constexpr std::size_t kMostShareFrame = 1u << 20;
constexpr std::size_t kMostShareText = 16u << 10;  // a name, a reason, a status line
constexpr std::size_t kMostShareLog = 512u << 10;  // the bytes a served capture read

enum class ShareFrame : std::uint8_t {
  Greeting = 1,  // holder: the line's full name
  Request = 2,   // client: the line's full name and its judge options
  Result = 3,    // holder: one judged capture
  Ended = 4,     // holder: it stops serving, and why
  Refused = 5,   // holder: this client is not served, and why
};

// What a client asks of the holder's capture.
struct ShareAsk {
  std::string name;
  bool acceptAny = false;
};

// One served capture, as a capture of the client's own would have left it.
struct ServedCapture {
  JudgedCapture judged;
  ScreenSnapshot snap;
  ReadLog log;
};

// A frame's bytes, header included.
std::vector<std::uint8_t> ShareFrameBytes(ShareFrame kind, const std::vector<std::uint8_t>& payload);
std::vector<std::uint8_t> GreetingFrame(const std::string& name);
std::vector<std::uint8_t> RequestFrame(const ShareAsk& ask);
std::vector<std::uint8_t> ResultFrame(const JudgedCapture& judged, const ScreenSnapshot& snap,
                                      const ReadLog& log);
std::vector<std::uint8_t> TextFrame(ShareFrame kind, const std::string& text);  // Ended, Refused

// The header of a frame (kShareHeaderBytes): its kind and payload length.
// False, with *why, for one this version does not take (magic, version, kind,
// reserved bits, a length over kMostShareFrame).
bool ReadShareHeader(const std::uint8_t* header, ShareFrame* kind, std::uint32_t* length,
                     std::string* why);
// The payloads; false, with *why, for any that does not parse whole.
bool ReadText(const std::vector<std::uint8_t>& payload, std::string* text, std::string* why);
bool ReadRequest(const std::vector<std::uint8_t>& payload, ShareAsk* ask, std::string* why);
bool ReadResult(const std::vector<std::uint8_t>& payload, ServedCapture* served, std::string* why);

// Said to a client whose holder ends or goes.
constexpr char kHolderEnded[] = "the program holding the line ended";

// One request waiting at the holder.
struct PendingAsk {
  std::uint64_t id = 0;
  bool acceptAny = false;
};

// The holder's side of one offered line (the platform's socket): requests come
// in on a thread of its own; the holder takes them at its turn and answers each.
class LineOffer {
 public:
  virtual ~LineOffer() = default;  // tells every client kHolderEnded
  // The requests waiting now; each is taken once.
  virtual std::vector<PendingAsk> Take() = 0;
  // Queues frame for the client of id (gone clients are skipped).
  virtual void Answer(std::uint64_t id, const std::vector<std::uint8_t>& frame) = 0;
  // Waits up to ms for a request; true when one waits. wake ends it early
  // when the platform's interruption comes.
  virtual bool WaitForAsk(std::uint32_t ms) = 0;
  // The requests answered so far.
  virtual unsigned Served() const = 0;
};

enum class AskOutcome : std::uint8_t {
  NoHolder,  // nobody offers the line (no socket, or none answers it)
  Served,    // *served holds the capture
  Failed,    // a holder answered and then failed or lied: *why says so
  Ended,     // the holder ended before it served (kHolderEnded, or its reason)
};

// The platform's sockets for sharing lines.
class LineSharing {
 public:
  virtual ~LineSharing() = default;
  // The name a line is shared under; empty when it is not shared (a demo
  // board, a device that does not resolve).
  virtual std::string ShareName(const std::string& line) = 0;
  // Offers the line; null, with *why, when it cannot (the folder is not safe).
  virtual std::unique_ptr<LineOffer> Offer(const std::string& shareName, std::string* why) = 0;
  // Asks a holder for one capture, waiting at most waitMs (0: a bound of the
  // platform's own) and ending when cancelled says so.
  virtual AskOutcome Ask(const ShareAsk& ask, std::uint32_t waitMs, const std::function<bool()>& cancelled,
                         ServedCapture* served, std::string* why) = 0;
};

}  // namespace quorlen1
