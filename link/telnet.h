// The Telnet byte stream (RFC 854) as far as a client of a serial server needs it:
// 0xFF doubled in data both ways, option negotiation, subnegotiation. The decoder
// takes any byte stream a server may send; what it keeps is bounded whatever
// comes. Standard C++ only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorlen1::link::telnet {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;

constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;

// A subnegotiation keeps at most this many bytes of its payload; more is dropped
// and the event says so.
constexpr std::size_t kMaxSubPayload = 64;

struct Event {
  enum class Kind : std::uint8_t { Will, Wont, Do, Dont, Sub, Command };
  Kind kind = Kind::Command;
  std::uint8_t code = 0;  // the option (Will..Sub), or the command byte (Command)
  std::vector<std::uint8_t> payload;  // Sub only, unescaped, at most kMaxSubPayload
  bool truncated = false;             // Sub only: the payload was longer
};

class Decoder {
 public:
  // Takes the next n bytes from the server: data bytes (0xFF undoubled) are
  // appended to data and everything else to events, in order. A sequence split
  // across calls is carried over.
  void Feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& data,
            std::vector<Event>& events);
  // True while a command or subnegotiation has begun and not ended.
  bool InCommand() const { return state_ != State::Data; }

 private:
  enum class State : std::uint8_t { Data, Iac, Verb, SubOption, Sub, SubIac };
  State state_ = State::Data;
  Event pending_;
};

// data with every 0xFF doubled, appended to out.
void AppendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t n);
// IAC verb option.
void AppendNegotiation(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option);
// IAC SB option payload (escaped) IAC SE.
void AppendSub(std::vector<std::uint8_t>& out, std::uint8_t option,
               const std::vector<std::uint8_t>& payload);

}  // namespace quorlen1::link::telnet
