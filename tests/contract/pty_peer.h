// A pseudo-terminal pair for port tests: the slave is the port under test, the
// master is the far end of the line.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/contract/port_contract.h"
#include "tests/support/time_margin.h"

namespace quorlen1::testing {

class PtyPair {
 public:
  // Raw, as a serial line the tool is pointed at; cooked (echoing, line by
  // line) as a user's own terminal.
  explicit PtyPair(bool raw = true) {
    termios mode{};
    cfmakeraw(&mode);
    mode.c_cflag |= CREAD | CLOCAL;
    if (openpty(&master_, &slave_, nullptr, raw ? &mode : nullptr, nullptr) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = ttyname(slave_);
  }
  ~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !path_.empty(); }
  int master() const { return master_; }
  // Held open by the test so the line stays up between the port's opens.
  int slave() const { return slave_; }
  const std::string& path() const { return path_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

class PtyPeer : public contract::LinePeer {
 public:
  explicit PtyPeer(int master) : master_(master) {}
  ~PtyPeer() override { Join(); }

  void Send(std::vector<Piece> pieces) override {
    Join();
    sender_ = std::thread([this, pieces = std::move(pieces)] {
      for (const Piece& p : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(p.pauseMs));
        std::size_t sent = 0;
        while (sent < p.bytes.size()) {
          pollfd pfd{master_, POLLOUT, 0};
          if (poll(&pfd, 1, static_cast<int>(testing::MarginMs(2000))) <= 0) return;
          const ssize_t k = ::write(master_, p.bytes.data() + sent, p.bytes.size() - sent);
          if (k > 0) sent += static_cast<std::size_t>(k);
          if (k < 0 && errno != EAGAIN && errno != EINTR) return;
        }
      }
    });
  }

  std::vector<std::uint8_t> Received(std::size_t atLeast, std::uint32_t waitMs) override {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::MarginMs(waitMs));
    while (received_.size() < atLeast && std::chrono::steady_clock::now() < end) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 10) <= 0) continue;
      std::uint8_t buf[512];
      const ssize_t k = ::read(master_, buf, sizeof buf);
      if (k > 0) received_.insert(received_.end(), buf, buf + k);
    }
    return received_;
  }

  void Join() {
    if (sender_.joinable()) sender_.join();
  }

 private:
  int master_;
  std::thread sender_;
  std::vector<std::uint8_t> received_;
};

}  // namespace quorlen1::testing
