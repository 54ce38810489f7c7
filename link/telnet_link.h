// A byte link over Telnet with the COM-PORT option (RFC 2217), on top of a raw
// byte link (a TCP connection): data bytes pass with 0xFF escaped both ways (and,
// where the server refuses the binary option, CR as CR NUL), the option is
// negotiated at the start, the drain's purge becomes PURGE-DATA, and
// ComPortSettings carries the line settings to the server's serial port.
// Standard C++ only.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/byte_link.h"
#include "link/telnet.h"

namespace quorlen1::link {

// COM-PORT requests of a client; the server answers each with its code + 100.
namespace com_port {
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kNotifyLineState = 6;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;
constexpr std::uint8_t kPurgeReceived = 1;  // the server's buffer of bytes from the board
}  // namespace com_port

class TelnetLink : public ByteLink {
 public:
  enum class Agreement : std::uint8_t {
    Agreed, Declined, Closed, NoAnswer, Unfinished, DataFirst, Flood, Failed };

  // Data held for the reader: as much as a serial driver's input queue holds (a
  // tty's is 4 KB). Once it is full the link takes nothing more from the socket
  // until the reader takes some, so TCP holds the server back as flow control
  // would hold a board; nothing is dropped. Only a COM-PORT request, whose answer
  // may sit behind more data than that, reads on: the data it cannot keep is
  // dropped and counted as an input-queue overflow (kCeRxOver), as a driver does.
  static constexpr std::size_t kMaxBuffered = 4096;
  // Data a server may send before it agrees COM-PORT. An honest one sends none,
  // or a banner of a line or two, or the first bytes of the board, which
  // at 115200 baud fill this in a third of a second: longer than the few round
  // trips of a negotiation take on any network a board is reached over.
  static constexpr std::size_t kMaxEarlyData = 4096;
  // Commands a server may send while the option is negotiated: an honest one
  // answers our five offers and makes a few of its own, a score of commands.
  static constexpr std::uint32_t kMaxGreetingCommands = 256;
  // Option commands (WILL, WONT, DO, DONT) a server may send over a connection:
  // a server that keeps to RFC 1143 never repeats one that changes nothing, so
  // even one that went through every option would send each verb once for each.
  static constexpr std::uint32_t kMaxOptionCommands = 4 * 256;

  explicit TelnetLink(std::unique_ptr<ByteLink> raw);

  // Offers binary both ways, suppress-go-ahead and COM-PORT, and waits no later
  // than until for the server's answer on COM-PORT: Agreed, Declined (it refused
  // the option), Closed (it hung up first), NoAnswer (the deadline came and the
  // server sent no Telnet), Unfinished (the deadline came in a negotiation that
  // had begun), DataFirst (more than kMaxEarlyData came first), Flood (more
  // commands than kMaxGreetingCommands or kMaxOptionCommands before the answer),
  // Failed (the link failed or the wait was interrupted). Agreed stands even when
  // what came after the answer failed the link: Flooded() and HangsUp say so.
  Agreement Negotiate(const Deadline& until);

  // Watches the link until the deadline for a hang-up (a server that takes the
  // connection, finds its line in use and closes), keeping what data comes, up
  // to kMaxBuffered. True when the server hung up; *said gets the first line of
  // what it sent before, printable.
  bool HangsUp(const Deadline& until, std::string* said);

  // Sends a COM-PORT request and waits no later than until for its answer, whose
  // value (the bytes after the code) goes to *answer. False when none came.
  bool Ask(std::uint8_t code, const std::vector<std::uint8_t>& value,
           std::vector<std::uint8_t>* answer, const Deadline& until);
  // The kCe* errors the server has notified (and the overflows of the data held)
  // since the last call.
  std::uint32_t TakeLineErrors();
  // The server sent more commands than the bounds above allow; the link has failed.
  bool Flooded() const { return flooded_; }
  // The server hung up.
  bool Closed() const { return closed_; }
  // The first line of the data held and not yet taken, printable: what a server
  // that hung up said before.
  std::string Said() const;

  Clock::time_point Now() override { return raw_->Now(); }
  Result WaitForBytes(const Deadline& until) override;
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
            Clock::time_point* arrival) override;
  bool Send(const std::uint8_t* data, std::uint32_t n, std::uint32_t* sent,
            const Deadline& until) override;
  bool DropInput() override;
  bool Queued(std::uint32_t* n) override;
  bool Close() override;
  bool Usable() override { return raw_->Usable(); }

 private:
  enum class OptionState : std::uint8_t { Offered, On, Off };
  struct Answer {
    bool have = false;
    std::vector<std::uint8_t> value;
  };
  // One wait for bytes on the raw link and whatever they bring; *got (if given)
  // gets the count of raw bytes taken. False when the link failed (also a
  // hang-up, or a flood of commands) or the wait was interrupted.
  bool Pump(const Deadline& until, bool* timedOut, std::size_t* got = nullptr);
  // What the raw link holds now (no more: a server that keeps sending cannot
  // hold this up), without waiting, keeping its data as far as kMaxBuffered
  // allows or, with keep false, dropping it.
  bool PumpWaiting(bool keep = true);
  bool Passed(const Deadline& until) { return until.bounded && raw_->Now() >= until.at; }
  void Handle(const telnet::Event& e);
  bool SendRaw(const std::vector<std::uint8_t>& bytes, const Deadline& until);
  void UnstuffCarriageReturns(std::size_t from);
  std::size_t Buffered() const { return in_.size() - taken_; }

  std::unique_ptr<ByteLink> raw_;
  telnet::Decoder decoder_;
  std::vector<std::uint8_t> in_;  // decoded data from taken_ on
  std::size_t taken_ = 0;
  Clock::time_point lastArrival_{};
  std::vector<std::uint8_t> replies_;  // negotiation answers not yet sent
  OptionState comPort_ = OptionState::Offered;
  std::array<bool, 256> refused_{};  // options we said WONT/DONT to, once each
  std::array<Answer, 16> answers_{};
  // The binary option each way, off until the server agrees (RFC 856); without
  // it a CR travels as CR NUL.
  bool sendBinary_ = false;
  bool receiveBinary_ = false;
  bool afterCr_ = false;  // the last data byte received was a CR
  std::uint32_t lineErrors_ = 0;
  bool negotiating_ = false;
  std::uint32_t commands_ = 0;        // while negotiating
  std::uint32_t optionCommands_ = 0;  // over the connection
  bool flooded_ = false;
  bool failed_ = false;
  bool closed_ = false;  // the server hung up
};

// The serial line behind the server, set and read through COM-PORT requests.
// Get reads the server's baud rate, data size, parity, stop size and flow
// control; Set asks for the record's (flow control: RTS/CTS as the record says,
// never XON/XOFF, as on a local line) and fails unless the server confirms each.
// The record's other fields are kept as given.
class ComPortSettings : public LineSettings {
 public:
  // How long the server has to answer all five requests of a Get or a Set.
  static constexpr std::uint32_t kAnswerMs = 3000;

  // What the first asking of the line's settings met (Confirm).
  enum class Confirmation : std::uint8_t {
    Confirmed,  // each request answered with a value of its size
    NoAnswer,   // not every one was answered within kAnswerMs
    Malformed,  // an answer of the wrong size
    Flood,      // the server kept negotiating options instead (TelnetLink::Flooded)
    Closed,     // the server hung up
    Failed,     // the link failed or the wait was interrupted
  };

  explicit ComPortSettings(TelnetLink& link);
  // Asks the server for its line's settings once, when the line is opened, so
  // that a server which agreed COM-PORT but does not serve it is known then;
  // the next Get hands out what it answered.
  Confirmation Confirm();
  bool Get(Dcb& dcb) override;
  bool Set(const Dcb& dcb) override;
  std::uint32_t TakeErrors() override { return link_.TakeLineErrors(); }

 private:
  Confirmation AskAll(const std::array<std::vector<std::uint8_t>, 5>& values,
                      std::array<std::vector<std::uint8_t>, 5>& answers);
  // Asks the current settings into dcb (and dcb_).
  Confirmation Ask(Dcb& dcb);
  TelnetLink& link_;
  Dcb dcb_;
  bool confirmed_ = false;  // dcb_ holds Confirm's answer, not yet handed out
};

}  // namespace quorlen1::link
