// The far end of a line, driven over a separate control channel: a TCP socket
// to 127.0.0.1 where the peer program (tests/wine/port_peer.py) sits on the
// other side of the line and does what it is told. One command a line, one
// answer a line, bytes as hex; the commands are listed in that program.
#pragma once
// Lean <windows.h> first, so winsock2.h brings no second socket API and the
// CreateFile macro is gone before the port interface is seen.
#include "platform/win32/win32_api.h"
#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/contract/port_contract.h"

namespace quorlen1::testing {

class ControlChannel {
 public:
  ControlChannel() = default;
  ~ControlChannel() { Close(); }
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  bool Connect(std::uint16_t port) {
    Close();
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    started_ = true;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      Close();
      return false;
    }
    return true;
  }
  bool ok() const { return socket_ != INVALID_SOCKET; }

  // Sends one command and returns the answer; empty when the channel broke.
  std::string Ask(const std::string& command) {
    if (!ok()) return "";
    const std::string line = command + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
      const int k = ::send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
      if (k <= 0) return Broken();
      sent += static_cast<std::size_t>(k);
    }
    std::size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      char buf[4096];
      const int k = ::recv(socket_, buf, sizeof buf, 0);
      if (k <= 0) return Broken();
      pending_.append(buf, static_cast<std::size_t>(k));
    }
    std::string answer = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return answer;
  }

 private:
  std::string Broken() {
    Close();
    return "";
  }
  void Close() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
    if (started_) WSACleanup();
    started_ = false;
    pending_.clear();
  }

  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  std::string pending_;
};

inline std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Odd lengths and stray characters stop the decoding where they start.
inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

class ControlPeer : public contract::LinePeer {
 public:
  explicit ControlPeer(ControlChannel& channel) : channel_(channel) {}

  void Send(std::vector<Piece> pieces) override {
    std::string command = "send";
    for (const Piece& p : pieces) command += " " + std::to_string(p.pauseMs) + ":" + ToHex(p.bytes);
    EXPECT_EQ(channel_.Ask(command), "ok") << "the peer did not take the pieces";
  }
  std::vector<std::uint8_t> Received(std::size_t atLeast, std::uint32_t waitMs) override {
    return FromHex(
        channel_.Ask("received " + std::to_string(atLeast) + " " + std::to_string(waitMs)));
  }

 private:
  ControlChannel& channel_;
};

}  // namespace quorlen1::testing
