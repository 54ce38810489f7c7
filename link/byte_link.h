// A line in two pieces: the byte link, what every line does (wait for and take
// bytes, send, drop input, count what is queued, close), and the line settings,
// what only a serial line has (speed and framing, flow control, error counters;
// exclusive use is settled when it opens). LinkPort puts the exchange's
// Win32-shaped port calls over the two, with the read rules of read_rules.h.
// Standard C++ only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "capture/port.h"
#include "link/read_rules.h"

namespace quorlen1::link {

class ByteLink : public ByteWait {
 public:
  // Hands n bytes to the line, waiting for room no later than until; *sent gets
  // the count handed on (fewer when the deadline came first). False when the line
  // failed or the wait was interrupted.
  virtual bool Send(const std::uint8_t* data, std::uint32_t n, std::uint32_t* sent,
                    const Deadline& until) = 0;
  // Drops every byte received and not yet taken.
  virtual bool DropInput() = 0;
  // Drops every byte handed on and not yet sent; a line that keeps no output
  // queue of its own has none to drop.
  virtual bool DropOutput() { return true; }
  // *n: the bytes received and not yet taken, counted honestly (the drain relies
  // on it to tell a quiet line).
  virtual bool Queued(std::uint32_t* n) = 0;
  // Ends the link; called once, nothing is used afterwards.
  virtual bool Close() = 0;
  // False once the link may no longer be used: every port call but the close
  // then fails (after an interruption, as on a serial line).
  virtual bool Usable() { return true; }
  // What tells this line apart from another that had the same name before
  // (SerialPort::LineIdentity); empty when the name alone says it.
  virtual std::string Identity() { return ""; }
};

class LineSettings {
 public:
  virtual ~LineSettings() = default;
  virtual bool Get(Dcb& dcb) = 0;
  virtual bool Set(const Dcb& dcb) = 0;
  // The kCe* line errors seen since the last call.
  virtual std::uint32_t TakeErrors() = 0;
  // True while a line error stops reads and writes (abort on error), until
  // TakeErrors; a link that watches for it also stops a read or write under way.
  virtual bool Halted() { return false; }
};

// The settings of a line whose far end keeps its own (a raw TCP line to a device
// server): what the capture sets is taken and read back, and reaches no wire;
// no line error is ever seen.
class FarEndSettings : public LineSettings {
 public:
  FarEndSettings();
  bool Get(Dcb& dcb) override;
  bool Set(const Dcb& dcb) override;
  std::uint32_t TakeErrors() override { return 0; }

 private:
  Dcb dcb_;
};

// SetupComm takes any sizes; GetCommState/SetCommState are the settings';
// ReadFile follows the read rules over the link; WriteFile waits at most the write
// total (multiplier * n + constant; none when both 0); reads and writes fail while
// the settings are halted; PurgeComm drops the link's input (kPurgeRxClear) and
// output (PURGE_TXCLEAR), and accepts the abort flags, which have nothing to abort
// in synchronous calls; ClearCommError gives the settings' errors and the link's
// queue. Every call after CloseHandle fails, and every call but CloseHandle once
// the link is no longer usable.
class LinkPort : public SerialPort {
 public:
  LinkPort(std::unique_ptr<ByteLink> link, std::unique_ptr<LineSettings> settings,
           ReadProgress progress = {});
  ~LinkPort() override;
  LinkPort(const LinkPort&) = delete;
  LinkPort& operator=(const LinkPort&) = delete;

  bool SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) override;
  bool GetCommState(Dcb& dcb) override;
  bool SetCommState(const Dcb& dcb) override;
  bool SetCommTimeouts(const CommTimeouts& timeouts) override;
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override;
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override;
  bool PurgeComm(std::uint32_t flags) override;
  bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) override;
  bool CloseHandle() override;
  void NoteQuiet(std::uint32_t ms) override;
  bool KnownQuietFor(std::uint32_t ms) override;
  std::string LineIdentity() override { return link_->Identity(); }

 private:
  bool Usable() const;

  std::unique_ptr<ByteLink> link_;  // declared first: the settings may use it to the end
  std::unique_ptr<LineSettings> settings_;
  ReadProgress progress_;
  CommTimeouts timeouts_{};
  bool open_ = true;
  bool quiet_ = false;  // a quiet line noted, and nothing read or dropped since
  Clock::time_point quietSince_{};
};

}  // namespace quorlen1::link
