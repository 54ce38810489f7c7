// A port system for one capture that can be cut short: once a deadline has
// passed, once another descriptor (a signal's self-pipe) is readable, or once
// Interrupt() is called from any thread, every blocking call of it and of the
// ports it opened ends, failing, as PosixPortSystem::InterruptOn says; the line
// is still given back as it was found. A watcher thread of its own writes a
// pipe that the inner system watches.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "capture/port.h"
#include "platform/posix/posix_port.h"

namespace quorlen1 {

class BoundedPortSystem : public PortSystem {
 public:
  // deadlineMs 0: no deadline; alsoWatch -1: no other descriptor. Null when the
  // pipes cannot be made.
  static std::unique_ptr<BoundedPortSystem> Make(std::uint32_t deadlineMs, int alsoWatch = -1);
  ~BoundedPortSystem() override;  // stops and joins the watcher
  BoundedPortSystem(const BoundedPortSystem&) = delete;
  BoundedPortSystem& operator=(const BoundedPortSystem&) = delete;

  PosixPortSystem& inner() { return inner_; }
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
    return inner_.CreateFile(name, error);
  }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }

  // Ends what blocks now and everything after, as the deadline would. Safe from
  // any thread.
  void Interrupt();

 private:
  BoundedPortSystem(std::uint32_t deadlineMs, int alsoWatch, const int fire[2], const int stop[2]);

  PosixPortSystem inner_;
  int fireRead_, fireWrite_, stopRead_, stopWrite_;
  std::thread watcher_;
};

}  // namespace quorlen1
