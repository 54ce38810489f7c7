/*
 * Lets the process that holds a line serve captures to the same user's other processes over a Unix
 * socket. Offer binds the socket and gives it to a PosixOffer, whose thread greets clients and
 * queues one request from each. The holder collects requests with Take and returns frames through
 * Answer, which the thread then sends. Ask is the client's side: it connects, checks the peer's
 * uid and the greeted name, sends its request and waits for the result. Both sides derive the
 * socket path from the share name, so they must agree on it.
 */
#include "platform/posix/line_share_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "link/net_name.h"
#include "session/line_kinds.h"

namespace quorlen1 {
namespace {

using Clock = std::chrono::steady_clock;

// Made if missing (when asked); then it must be ours alone: no group or
// other bits at all, so nobody else can even reach a socket in it.
bool OwnPrivateFolder(const std::string& path, bool make, std::string* why) {
  // An existing entry is no error here, but it still has to pass the checks below, since under
  // /tmp another user could have made that name first.
  if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "cannot make " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link put in the folder's place fails the S_ISDIR
  // test even when it points to a good folder.
  if (::lstat(path.c_str(), &st) != 0) {
    if (why) *why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
    if (why) *why = path + " is not a folder of this user's alone (mode 0700)";
    return false;
  }
  return true;
}

// 64-bit FNV-1a. It must give the same value in each process, which std::hash does not promise,
// because holder and client compute the socket's file name separately.
std::uint64_t Fnv1a(const std::string& s) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : s) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// The uid of the peer of a connected socket; false when it cannot be told.
bool PeerUid(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  *uid = cred.uid;
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL: with Linux's 108-byte sun_path, 107
  // characters fit and 108 are refused rather than cut short.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The holder's side: one thread serves every client without blocking.
class PosixOffer : public LineOffer {
 public:
  PosixOffer(std::string name, std::string path, int listenFd, int wakeRead, int wakeWrite, ino_t inode)
      : name_(std::move(name)), path_(std::move(path)), listen_(listenFd), wakeRead_(wakeRead),
        wakeWrite_(wakeWrite), inode_(inode) {
    // The thread starts in the body, once the members it uses are initialized.
    thread_ = std::thread([this] { Run(); });
  }
  ~PosixOffer() override {
    // The order matters: stop_ is set before the wake-up so that the thread sees it when poll
    // returns, and the descriptors are closed only after the join, as the thread uses them until
    // its end.
    stop_ = true;
    Wake();
    thread_.join();
    struct stat st {};
    // Only our own socket is taken away: a holder after us may have made another.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
    ::close(listen_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }

  // Hands over the waiting requests and empties the queue, so each one is returned once. Its
  // client stays in state Waiting until Answer is called with the same id.
  std::vector<PendingAsk> Take() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PendingAsk> taken(pending_.begin(), pending_.end());
    pending_.clear();
    return taken;
  }
  void Answer(std::uint64_t id, const std::vector<std::uint8_t>& frame) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only queued here: the sockets belong to the thread. served_ therefore counts answers
      // handed in, including one whose client has left meanwhile.
      answers_.emplace_back(id, frame);
      ++served_;
    }
    Wake();
  }
  bool WaitForAsk(std::uint32_t ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true at once when a request is already queued, and false after ms without one. The
    // request stays queued for Take.
    return asked_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !pending_.empty(); });
  }
  unsigned Served() const override { return served_; }

 private:
  // A client moves from Request to Waiting when its whole request has come, then to Answering when
  // the holder's frame is queued. Closing means a refusal is queued instead. Deadlines apply in
  // every state but Waiting, where the holder may take as long as its capture needs.
  enum class State : std::uint8_t { Request, Waiting, Answering, Closing };
  struct Client {
    int fd = -1;
    State state = State::Request;
    std::vector<std::uint8_t> in;
    std::deque<std::uint8_t> out;
    Clock::time_point deadline;
  };

  void Wake() {
    const char b = 1;
    // A full pipe is already a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &b, 1);
  }

  void Queue(Client& c, const std::vector<std::uint8_t>& frame) { c.out.insert(c.out.end(), frame.begin(), frame.end()); }

  // Ends a client: after what is queued for it, when that can go at once.
  void Drop(std::uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Flush(it->second);
    ::close(it->second.fd);
    clients_.erase(it);
    // A request not yet taken goes with its client, so the holder does not capture for nobody. If
    // it was already taken, TakeAnswers discards the answer later.
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [id](const PendingAsk& a) { return a.id == id; }),
                   pending_.end());
  }

  // Writes what the socket takes now; false when it failed.
  bool Flush(Client& c) {
    while (!c.out.empty()) {
      // The deque is not contiguous, so bytes are copied out in pieces: 40000 queued bytes go as
      // 16384, 16384 and 7232 if the socket takes them whole. After a short write only the w bytes
      // sent are removed.
      std::uint8_t chunk[16384];
      const std::size_t n = std::min(c.out.size(), sizeof chunk);
      std::copy(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(n), chunk);
      const ssize_t w = ::send(c.fd, chunk, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      // A full socket is no failure: the rest stays in out, and Run then polls this client for
      // POLLOUT.
      if (w < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      c.out.erase(c.out.begin(), c.out.begin() + w);
    }
    return true;
  }

  void Accept() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      uid_t uid = 0;
      Client c;
      c.fd = fd;
      c.deadline = Clock::now() + std::chrono::milliseconds(kRequestMs);
      // Ids are not reused, so a late answer for a dropped client cannot reach a newer one.
      const std::uint64_t id = nextId_++;
      // A refused client never enters clients_, so its descriptor is closed right here, after one
      // attempt to send the reason.
      if (!PeerUid(fd, &uid) || uid != ::geteuid()) {
        Queue(c, TextFrame(ShareFrame::Refused, "it serves only its own user"));
        Flush(c);
        ::close(fd);
        continue;
      }
      if (clients_.size() >= kMostClients) {
        Queue(c, TextFrame(ShareFrame::Refused, "it serves " + std::to_string(kMostClients) + " programs at once already"));
        Flush(c);
        ::close(fd);
        continue;
      }
      // The greeting is only queued; the next round of Run sends it. It carries the full line
      // name, with which the client detects a hash collision.
      Queue(c, GreetingFrame(name_));
      clients_.emplace(id, std::move(c));
    }
  }

  // Reads what came; false when the client is to go.
  bool Read(std::uint64_t id, Client& c) {
    std::uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return false;  // gone (killed, or it gave up)
      // Nothing more to read for now: the client stays, and a partial request is kept in c.in for
      // the next call.
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      // A client sends one request and then waits: anything more ends it.
      if (c.state != State::Request) return false;
      c.in.insert(c.in.end(), buf, buf + n);
      // A stream may split a request anywhere, so bytes gather until the header, and then the
      // payload it announces, is complete. The length is checked before waiting for the payload,
      // which limits how much a client can make the holder store.
      if (c.in.size() < kShareHeaderBytes) continue;
      ShareFrame kind{};
      std::uint32_t length = 0;
      std::string why;
      if (!ReadShareHeader(c.in.data(), &kind, &length, &why) || kind != ShareFrame::Request ||
          length > kMostShareText + 8) {
        return false;
      }
      if (c.in.size() < kShareHeaderBytes + length) continue;
      // Bytes beyond the announced length break the rule of one request per client, just as bytes
      // arriving later do.
      if (c.in.size() > kShareHeaderBytes + length) return false;
      const std::vector<std::uint8_t> payload(c.in.begin() + kShareHeaderBytes, c.in.end());
      ShareAsk ask;
      if (!ReadRequest(payload, &ask, &why)) return false;
      if (ask.name != name_) {
        Queue(c, TextFrame(ShareFrame::Refused, "it holds another line"));
        c.state = State::Closing;
        c.deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
        return true;
      }
      c.in.clear();
      // The loop goes on after this, so the next recv either finds nothing and keeps the client,
      // or finds extra bytes and ends it. In the latter case Drop takes the request out of the
      // queue again.
      c.state = State::Waiting;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(PendingAsk{id, ask.acceptAny});
      }
      asked_.notify_all();
    }
  }

  void TakeAnswers() {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Swapping keeps the lock short: frames are copied into the clients' queues without holding
      // up Answer or Take.
      answers.swap(answers_);
    }
    for (auto& [id, frame] : answers) {
      auto it = clients_.find(id);
      // Skips an answer whose client has gone, and a second answer to the same request, since the
      // first moved the client to Answering.
      if (it == clients_.end() || it->second.state != State::Waiting) continue;
      Queue(it->second, frame);
      it->second.state = State::Answering;
      it->second.deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
    }
  }

  void Run() {
    while (!stop_) {
      TakeAnswers();
      // The first two entries are fixed, so the client ids[i] is at fds[i + 2]. Both lists are
      // built in the same pass over clients_.
      std::vector<pollfd> fds{{listen_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      std::vector<std::uint64_t> ids;
      // The poll lasts at most a second, or until the nearest deadline. Waiting clients do not
      // shorten it, as their deadline is the old one of the request and may have passed, which
      // would make the loop spin.
      Clock::time_point next = Clock::now() + std::chrono::seconds(1);
      for (auto& [id, c] : clients_) {
        short events = POLLIN;
        if (!c.out.empty()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
        ids.push_back(id);
        if (c.state != State::Waiting) next = std::min(next, c.deadline);
      }
      // Rounded up, so that 0.4 ms left becomes 1 ms and not a string of zero-length polls.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
      if (fds[1].revents != 0) {
        char drain[64];
        // The pipe is non-blocking, so this stops when it is empty. Several wake-ups may merge
        // into one, which loses nothing because TakeAnswers takes the whole queue.
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
      }
      const Clock::time_point now = Clock::now();
      std::vector<std::uint64_t> gone;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        Client& c = clients_[ids[i]];
        const short got = fds[i + 2].revents;
        bool keep = true;
        if (got & (POLLIN | POLLHUP | POLLERR)) keep = Read(ids[i], c);
        if (keep && !c.out.empty()) keep = Flush(c);
        // Nothing left to send in a final state: the conversation is over, and closing the socket
        // is the normal end here.
        if (keep && c.out.empty() && (c.state == State::Answering || c.state == State::Closing)) keep = false;
        if (keep && c.state != State::Waiting && now >= c.deadline) keep = false;
        if (!keep) gone.push_back(ids[i]);
      }
      // Dropping waits until the loop is done, as clients_[ids[i]] would create an empty client
      // for an erased id. New clients are accepted last because they have no entry in fds yet.
      for (std::uint64_t id : gone) Drop(id);
      if (fds[0].revents & POLLIN) Accept();
    }
    // The holder ends: each client still here hears why.
    TakeAnswers();
    // Answers handed in just before the stop were taken above and get one attempt to go out. The
    // other clients are sent the Ended frame, which Ask reports as AskOutcome::Ended.
    for (auto& [id, c] : clients_) {
      if (c.state == State::Answering) {
        Flush(c);
      } else {
        Queue(c, TextFrame(ShareFrame::Ended, kHolderEnded));
        Flush(c);
      }
      ::close(c.fd);
    }
    clients_.clear();
  }

  const std::string name_;
  const std::string path_;
  const int listen_, wakeRead_, wakeWrite_;
  const ino_t inode_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> served_{0};
  std::mutex mutex_;
  std::condition_variable asked_;
  std::vector<PendingAsk> pending_;  // guarded by mutex_
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> answers_;  // guarded by mutex_
  std::map<std::uint64_t, Client> clients_;  // the thread's own
  std::uint64_t nextId_ = 1;
  std::thread thread_;
};

// The client's reads and writes, each within the deadline, ended early by the
// wake fd or cancelled.
class Conversation {
 public:
  Conversation(int fd, int wakeFd, Clock::time_point deadline, const std::function<bool()>& cancelled)
      : fd_(fd), wakeFd_(wakeFd), deadline_(deadline), cancelled_(cancelled) {}

  enum class Got : std::uint8_t { Frame, Closed, TimedOut, Cancelled, Bad };

  // Waits until fd_ is ready and returns Got::Frame for that, though no frame has been read yet.
  // Each poll lasts at most 100 ms, so cancelled_ is asked about ten times a second even when
  // nothing arrives; wakeFd_ ends the wait sooner.
  Got Wait(short events) {
    for (;;) {
      if (cancelled_ && cancelled_()) return Got::Cancelled;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return Got::TimedOut;
      pollfd p[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
      const int r = ::poll(p, wakeFd_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 100)));
      if (r < 0 && errno != EINTR) return Got::Bad;
      if (wakeFd_ >= 0 && p[1].revents != 0) return Got::Cancelled;
      if (r > 0 && p[0].revents != 0) return Got::Frame;
    }
  }

  Got Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      // Sending is tried first and Wait is called only when the socket takes nothing, so the
      // deadline and cancellation are looked at only when it would block.
      const ssize_t w = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        at += static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Got::Closed;
      const Got g = Wait(POLLOUT);
      if (g != Got::Frame) return g;
    }
    return Got::Frame;
  }

  Got ReadExactly(std::uint8_t* into, std::size_t n) {
    std::size_t at = 0;
    while (at < n) {
      const ssize_t r = ::recv(fd_, into + at, n - at, MSG_DONTWAIT);
      if (r > 0) {
        at += static_cast<std::size_t>(r);
        continue;
      }
      // The end of the stream counts as Closed even in the middle of a frame; what was read so far
      // is of no use to the caller.
      if (r == 0) return Got::Closed;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Got::Closed;
      const Got g = Wait(POLLIN);
      if (g != Got::Frame) return g;
    }
    return Got::Frame;
  }

  Got ReadFrame(ShareFrame* kind, std::vector<std::uint8_t>* payload, std::string* why) {
    std::uint8_t header[kShareHeaderBytes];
    Got g = ReadExactly(header, sizeof header);
    if (g != Got::Frame) return g;
    std::uint32_t length = 0;
    if (!ReadShareHeader(header, kind, &length, why)) return Got::Bad;
    // A length of 0 gives an empty payload, and ReadExactly then returns Got::Frame without
    // touching the socket.
    payload->assign(length, 0);
    g = ReadExactly(payload->data(), length);
    return g;
  }

 private:
  int fd_;
  int wakeFd_;
  Clock::time_point deadline_;
  // A reference, so the function given to the constructor must outlive this object.
  const std::function<bool()>& cancelled_;
};

// Closes its descriptor on each early return. Setting fd to -1 gives up ownership, as Offer does
// when it passes the socket on.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string ShareFolder(bool make, std::string* why) {
  std::string folder;
  // A relative XDG_RUNTIME_DIR is ignored like a missing one, and the folder goes under /tmp with
  // the uid in its name, as in quorlen1-lines-1000. An absolute one that is not private gives an
  // empty result, not the /tmp folder.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    if (!OwnPrivateFolder(runtime, false, why)) return "";
    folder = std::string(runtime) + "/quorlen1-lines";
  } else {
    folder = "/tmp/quorlen1-lines-" + std::to_string(static_cast<unsigned long>(::geteuid()));
  }
  return OwnPrivateFolder(folder, make, why) ? folder : "";
}

std::string ShareSocketPath(const std::string& folder, const std::string& shareName) {
  // Sixteen hex digits, padded with zeros, and the NUL. The hash keeps the path short and free of
  // the slashes a line name contains.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(shareName)));
  return folder + "/line-" + hex;
}

// Different spellings of one line must give one name, or a client would miss the holder. An empty
// result means that the line has no share name: the device path does not resolve, the network name
// does not parse, or it is the demo board.
std::string PosixLineSharing::ShareName(const std::string& line) {
  const LineKind& kind = LineKindOf(line);
  switch (kind.connector) {
    case ConnectorKind::SerialDevice: {
      // Resolves links, so a /dev/serial/by-id entry and the /dev/ttyUSB0 it points to both become
      // serial:/dev/ttyUSB0. realpath allocates the result, hence the free.
      char* real = ::realpath(line.c_str(), nullptr);
      if (real == nullptr) return "";
      std::string name = std::string("serial:") + real;
      std::free(real);
      return name;
    }
    case ConnectorKind::RawTcp:
    case ConnectorKind::TelnetComPort: {
      link::NetworkName net;
      std::string why;
      if (!link::ParseNetworkName(line, &net, &why)) return "";
      std::string host = net.host;
      // Host names do not depend on case: Lab and lab with port 4000 both give tcp:[lab]:4000.
      for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return std::string(net.kind == link::NetworkName::Kind::Raw ? "tcp:" : "rfc2217:") + "[" + host + "]:" +
             net.port;
    }
    case ConnectorKind::DemoBoard: break;
  }
  return "";
}

std::unique_ptr<LineOffer> PosixLineSharing::Offer(const std::string& shareName, std::string* why) {
  const std::string folder = ShareFolder(true, why);
  if (folder.empty()) return nullptr;
  const std::string path = ShareSocketPath(folder, shareName);
  sockaddr_un addr{};
  if (!FillAddress(path, &addr)) {
    if (why) *why = "the socket's path is too long: " + path;
    return nullptr;
  }
  Fd listenFd{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (listenFd.fd < 0) {
    if (why) *why = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  // The line is ours, so whatever answers to its name is left from a holder
  // that is gone.
  ::unlink(path.c_str());
  // bind creates the socket file with the mode the umask leaves, here 0600. The umask belongs to
  // the whole process, so it is put back straight after.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(listenFd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(listenFd.fd, 128) != 0) {
    if (why) *why = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The inode is remembered so that the destructor can tell this socket from one a later holder
  // made at the same path.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (why) *why = path + ": " + std::strerror(errno);
    return nullptr;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
    if (why) *why = std::string("pipe: ") + std::strerror(errno);
    ::unlink(path.c_str());
    return nullptr;
  }
  // Ownership passes to the PosixOffer, which closes the socket; without the -1 listenFd would
  // close it as well.
  const int fd = listenFd.fd;
  listenFd.fd = -1;
  return std::make_unique<PosixOffer>(shareName, path, fd, pipeFds[0], pipeFds[1], st.st_ino);
}

AskOutcome PosixLineSharing::Ask(const ShareAsk& ask, std::uint32_t waitMs, const std::function<bool()>& cancelled,
                                 ServedCapture* served, std::string* why) {
  // A client makes no folder: if there is none, there is no holder either.
  const std::string folder = ShareFolder(false, nullptr);
  if (folder.empty()) return AskOutcome::NoHolder;
  const std::string path = ShareSocketPath(folder, ask.name);
  sockaddr_un addr{};
  if (!FillAddress(path, &addr)) return AskOutcome::NoHolder;
  const std::uint32_t bound = waitMs > 0 ? waitMs : kServedWaitMs;
  // One deadline covers the connection, greeting, request and result together, not each step anew.
  // A waitMs of 0 means kServedWaitMs.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bound);
  Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return AskOutcome::NoHolder;
  // A full backlog (many clients at once) is tried again within the bound.
  for (;;) {
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    // Only EAGAIN, a full backlog, is worth another try. A missing socket file or one nobody
    // listens on any more means that there is no holder.
    if (errno != EAGAIN || Clock::now() >= deadline || (cancelled && cancelled())) return AskOutcome::NoHolder;
    ::usleep(10000);
  }
  uid_t uid = 0;
  if (!PeerUid(sock.fd, &uid) || uid != ::geteuid()) {
    *why = "it is run by another user (uid " + std::to_string(uid) + "), and only this user's are trusted";
    return AskOutcome::Failed;
  }
  char secs[32];
  std::snprintf(secs, sizeof secs, "%g", bound / 1000.0);
  Conversation talk(sock.fd, wakeFd_, deadline, cancelled);
  // Turns a broken-off conversation into the outcome and its reason. Only a closed connection
  // counts as Ended; a timeout, a cancellation and a malformed frame are Failed.
  const auto failed = [&](Conversation::Got got, const std::string& bad) {
    switch (got) {
      case Conversation::Got::Closed: *why = kHolderEnded; return AskOutcome::Ended;
      case Conversation::Got::TimedOut: *why = std::string("it gave no answer within ") + secs + " s"; break;
      case Conversation::Got::Cancelled: *why = "interrupted"; break;
      case Conversation::Got::Bad: *why = "it sent what no holder sends: " + bad; break;
      case Conversation::Got::Frame: *why = bad; break;
    }
    return AskOutcome::Failed;
  };
  ShareFrame kind{};
  std::vector<std::uint8_t> payload;
  std::string bad;
  Conversation::Got got = talk.ReadFrame(&kind, &payload, &bad);
  if (got != Conversation::Got::Frame) return failed(got, bad);
  std::string text;
  // A Result carries no text, so its payload is left alone here; as a first frame it ends in the
  // default case below.
  if (kind != ShareFrame::Result && !ReadText(payload, &text, &bad)) return failed(Conversation::Got::Bad, bad);
  switch (kind) {
    case ShareFrame::Greeting: break;
    case ShareFrame::Ended: *why = text; return AskOutcome::Ended;
    case ShareFrame::Refused: *why = "it refused this program: " + Printable(text); return AskOutcome::Failed;
    default: return failed(Conversation::Got::Bad, "a frame other than its greeting first");
  }
  // Another line whose name has the same hash: not the holder of this one.
  if (text != ask.name) return AskOutcome::NoHolder;
  got = talk.Send(RequestFrame(ask));
  if (got != Conversation::Got::Frame) return failed(got, "");
  got = talk.ReadFrame(&kind, &payload, &bad);
  if (got != Conversation::Got::Frame) return failed(got, bad);
  switch (kind) {
    case ShareFrame::Result:
      if (!ReadResult(payload, served, &bad)) return failed(Conversation::Got::Bad, bad);
      return AskOutcome::Served;
    // The holder can still end or refuse after its greeting, for instance when it stops while this
    // request waits.
    case ShareFrame::Ended:
    case ShareFrame::Refused:
      if (!ReadText(payload, &text, &bad)) return failed(Conversation::Got::Bad, bad);
      *why = kind == ShareFrame::Ended ? text : "it refused this program: " + Printable(text);
      return kind == ShareFrame::Ended ? AskOutcome::Ended : AskOutcome::Failed;
    default: break;
  }
  return failed(Conversation::Got::Bad, "a frame other than a result after the request");
}

}  // namespace quorlen1
