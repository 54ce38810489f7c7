// A port that passes every call through to another one: the base of the
// wrappers that change a call or two (a log of reads, a held line lent to a
// capture, a driver made slow in a test). It owns the port it is given by
// pointer; one given by reference stays its owner's.
#pragma once
#include <memory>
#include <string>

#include "capture/port.h"

namespace quorlen1 {

class ForwardingPort : public SerialPort {
 public:
  explicit ForwardingPort(std::unique_ptr<SerialPort> inner) : owned_(std::move(inner)), inner_(*owned_) {}
  explicit ForwardingPort(SerialPort& inner) : inner_(inner) {}

  bool SetupComm(std::uint32_t in, std::uint32_t out) override { return inner_.SetupComm(in, out); }
  bool GetCommState(Dcb& dcb) override { return inner_.GetCommState(dcb); }
  bool SetCommState(const Dcb& dcb) override { return inner_.SetCommState(dcb); }
  bool SetCommTimeouts(const CommTimeouts& t) override { return inner_.SetCommTimeouts(t); }
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    return inner_.WriteFile(data, n, written);
  }
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
    return inner_.ReadFile(data, n, read);
  }
  bool PurgeComm(std::uint32_t flags) override { return inner_.PurgeComm(flags); }
  bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) override {
    return inner_.ClearCommError(errors, inQueue);
  }
  bool CloseHandle() override { return inner_.CloseHandle(); }
  void NoteQuiet(std::uint32_t ms) override { inner_.NoteQuiet(ms); }
  bool KnownQuietFor(std::uint32_t ms) override { return inner_.KnownQuietFor(ms); }
  std::string LineIdentity() override { return inner_.LineIdentity(); }

 protected:
  SerialPort& inner() { return inner_; }

 private:
  std::unique_ptr<SerialPort> owned_;
  SerialPort& inner_;
};

}  // namespace quorlen1
