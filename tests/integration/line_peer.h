// The far end of a serial line played by a test script instead of the emulated
// board, for lines the board cannot make: bytes no board sends, a reply split
// around the next request, noise. Unlike the board it drops nothing a port that
// is open was sent, as a real line would deliver it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/answer.h"

namespace quorlen1::testing {

class LinePeer {
 public:
  // script runs in a thread of its own from construction until it returns or the
  // peer goes; every wait it makes through the peer ends when the peer goes.
  explicit LinePeer(std::function<void(LinePeer&)> script) {
    termios raw{};
    cfmakeraw(&raw);
    raw.c_cflag |= CREAD | CLOCAL;
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    if (openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0 || pipe(stop_) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    for (int fd : {master_, slave_, stop_[0], stop_[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
    char name[256] = {};
    if (ttyname_r(slave_, name, sizeof name) != 0) return;
    path_ = name;
    thread_ = std::thread([this, script = std::move(script)] { script(*this); });
  }
  ~LinePeer() {
    stopped_ = true;
    if (stop_[1] >= 0) [[maybe_unused]] const ssize_t k = ::write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {master_, slave_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  // The terminal the PC side opens; empty when the pair could not be made.
  const std::string& Path() const { return path_; }
  unsigned Requests() const { return requests_.load(); }

  // Until a screen request not awaited before has come; false after waitMs or
  // when the peer goes.
  bool AwaitRequest(int waitMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (unclaimed_ == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
      if (stopped_ || left <= 0) return false;
      pollfd p[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, static_cast<int>(left)) <= 0 || p[1].revents != 0) continue;
      Take();
    }
    --unclaimed_;
    return true;
  }

  // Sends every byte, as fast as the line takes them; bytes nobody takes for a
  // second are dropped, as a line without a reader loses them. False when the
  // peer goes.
  bool Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      pollfd p[2] = {{master_, POLLOUT, 0}, {stop_[0], POLLIN, 0}};
      const int r = poll(p, 2, 1000);
      if (stopped_) return false;
      if (r == 0) return true;
      if (r < 0 || !(p[0].revents & POLLOUT)) continue;
      const ssize_t k = ::write(master_, bytes.data() + sent, bytes.size() - sent);
      if (k > 0) sent += static_cast<std::size_t>(k);
      Take();  // what the PC side sent meanwhile
    }
    return true;
  }

  // False when the peer goes before ms have passed.
  bool Sleep(int ms) {
    pollfd p{stop_[0], POLLIN, 0};
    while (poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    return !stopped_;
  }

 private:
  // Reads what the PC side sent and counts the requests in it.
  void Take() {
    std::uint8_t buf[256];
    for (ssize_t k; (k = ::read(master_, buf, sizeof buf)) > 0;) {
      for (ssize_t i = 0; i < k; ++i) {
        if (scanner_.Feed(buf[i])) {
          ++unclaimed_;
          requests_.fetch_add(1);
        }
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;  // kept open so the line stays up between the PC side's opens
  int stop_[2] = {-1, -1};
  std::string path_;
  std::atomic<bool> stopped_{false};
  std::atomic<unsigned> requests_{0};
  unsigned unclaimed_ = 0;  // the script's thread only
  board::RequestScanner scanner_;
  std::thread thread_;
};

}  // namespace quorlen1::testing
