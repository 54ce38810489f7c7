// A held line shared through a local stream socket (see session/line_share.h
// for what is shared and the wire form).
//
// Where: $XDG_RUNTIME_DIR/quorlen1-lines, else /tmp/quorlen1-lines-UID, made
// with mode 0700 and used only when it is a real folder of this user that
// nobody else may enter; a line's socket is "line-" and a 64-bit FNV-1a hash
// of its share name in hex (the full name is checked in the greeting). Both
// ends check the other's credentials (SO_PEERCRED): a peer of another user is
// refused and closed.
//
// The holder's socket is served by a thread of its own that never blocks:
// non-blocking accepts, reads and writes, a bounded input and output per
// client, kMostClients at once, and each client's own deadline (its request
// within kRequestMs of connecting, its answer taken within kAnswerMs of being
// queued), so a client that is slow, stuck or killed is dropped without
// touching the holder or the others. Each connection carries one request.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "session/line_share.h"

namespace quorlen1 {

constexpr unsigned kMostClients = 256;
constexpr std::uint32_t kRequestMs = 5000;
constexpr std::uint32_t kAnswerMs = 10000;
// How long a client without a bound of its own waits for its answer.
constexpr std::uint32_t kServedWaitMs = 60000;

class PosixLineSharing : public LineSharing {
 public:
  // wakeFd: readable when the process is interrupted (a signal's self-pipe):
  // a client's wait ends then. -1: none.
  explicit PosixLineSharing(int wakeFd = -1) : wakeFd_(wakeFd) {}
  // A serial device: "serial:" and its real path (links resolved); a network
  // line: its kind, host and port; a demo board or a name that does not
  // resolve: empty.
  std::string ShareName(const std::string& line) override;
  std::unique_ptr<LineOffer> Offer(const std::string& shareName, std::string* why) override;
  AskOutcome Ask(const ShareAsk& ask, std::uint32_t waitMs, const std::function<bool()>& cancelled,
                 ServedCapture* served, std::string* why) override;

 private:
  int wakeFd_;
};

// The folder the sockets are in (made when make is set); empty, with *why,
// when there is none that is safe.
std::string ShareFolder(bool make, std::string* why);
// The socket of a share name in folder.
std::string ShareSocketPath(const std::string& folder, const std::string& shareName);

}  // namespace quorlen1
