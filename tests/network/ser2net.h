// Debian's ser2net as the far end of network lines: it bridges one serial device
// (a pseudo-terminal) to loopback ports this picks, as raw TCP, as Telnet with the
// COM-PORT option, and as plain Telnet (which declines that option). The config
// is written by the test; the server is started and stopped by its process id.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/time_margin.h"

namespace quorlen1::testing {

// A loopback port free just now (the kernel's pick).
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Whether something listens on the loopback TCP port (from /proc/net/tcp and tcp6).
inline bool Listening(int port) {
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0) {
        return true;
      }
    }
  }
  return false;
}

class Ser2net {
 public:
  // A configuration of the test's own, written as given (the refusal tests).
  struct Config {
    std::string text;
  };

  // Bridges device; ok() says whether the server listens on all three ports,
  // and why() what went wrong when it does not.
  explicit Ser2net(const std::string& device) {
    raw_ = FreeLoopbackPort();
    comPort_ = FreeLoopbackPort();
    plainTelnet_ = FreeLoopbackPort();
    Start(Connection("raw", "tcp", raw_, device) +
              Connection("comport", "telnet(rfc2217),tcp", comPort_, device) +
              Connection("plain", "telnet,tcp", plainTelnet_, device),
          {raw_, comPort_, plainTelnet_});
  }
  // Starts ser2net on config; ok() once it listens on every port in listens.
  Ser2net(const Config& config, std::initializer_list<int> listens) { Start(config.text, listens); }

  ~Ser2net() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > end) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    for (const std::string& f : {config_, log_}) {
      if (!f.empty()) std::remove(f.c_str());
    }
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  std::string Raw() const { return "tcp:127.0.0.1:" + std::to_string(raw_); }
  std::string ComPort() const { return "rfc2217://127.0.0.1:" + std::to_string(comPort_); }
  std::string PlainTelnet() const { return "rfc2217://127.0.0.1:" + std::to_string(plainTelnet_); }

  // ser2net closes the device a moment after a client goes; a client that comes
  // in between is turned away as if the line were in use.
  static void LetTheLineGo() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

 private:
  static std::string Connection(const char* name, const char* accepter, int port,
                                const std::string& device) {
    return std::string("connection: &") + name + "\n  accepter: " + accepter + ",127.0.0.1," +
           std::to_string(port) + "\n  connector: serialdev," + device + ",115200n81,local\n";
  }

  // ser2net does not exit on a configuration it refuses: it says so on stderr,
  // a line that begins with the file's name, and goes on listening on nothing.
  // That line ends the wait at once, as does an exit; the server's words are
  // why() either way.
  void Start(const std::string& text, std::initializer_list<int> listens) {
    char dir[] = "/tmp/q1-ser2net-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
      why_ = "mkdtemp failed";
      return;
    }
    dir_ = dir;
    config_ = dir_ + "/ser2net.yaml";
    log_ = dir_ + "/stderr";
    std::ofstream(config_) << text;
    // Made before the fork: the child only execs.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.emplace_back(*e);
    }
    env.emplace_back(std::string("LD_PRELOAD=") + Q1_LOOPBACK_NAMES);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(log, 2);
      ::execle(Q1_SER2NET, Q1_SER2NET, "-n", "-c", config_.c_str(), static_cast<char*>(nullptr),
               envp.data());
      _exit(127);
    }
    ::close(null);
    ::close(log);
    const long long waitMs = MarginMs(10000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < end) {
      bool all = true;
      for (int port : listens) all = all && Listening(port);
      if (all) {
        ok_ = true;
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "ser2net exited (wait status " + std::to_string(status) + "): " + Said();
        return;
      }
      const std::string said = Said();
      if (said.find("\n" + config_ + ":") != std::string::npos || said.rfind(config_ + ":", 0) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        why_ = "ser2net refused its configuration: " + said;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why_ = "ser2net did not listen within " + std::to_string(waitMs) + " ms: " + Said();
  }
  std::string Said() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  int raw_ = -1, comPort_ = -1, plainTelnet_ = -1;
  std::string dir_, config_, log_, why_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace quorlen1::testing
