/*
 * Splits a Telnet byte stream into plain data and events, one byte at a time, and builds the
 * sequences to send. The decoder's state and the event being filled outlive a call, so a command
 * may be cut anywhere between two reads; an event is handed over only when it has ended. The
 * append functions add to the caller's buffer, so several commands can go out in one send.
 */
#include "link/telnet.h"

namespace quorlen1::link::telnet {

void Decoder::Feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& data,
                   std::vector<Event>& events) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = in[i];
    switch (state_) {
      case State::Data:
        if (b == kIac) {
          state_ = State::Iac;
        } else {
          data.push_back(b);
        }
        break;
      case State::Iac:
        state_ = State::Data;
        if (b == kIac) {
          data.push_back(kIac);
        } else if (b >= kWill && b <= kDont) {
          // The four verbs are the codes 251 to 254. The option byte that completes one may come
          // in a later call, so the verb waits in pending_.
          pending_ = Event{};
          pending_.kind = b == kWill   ? Event::Kind::Will
                          : b == kWont ? Event::Kind::Wont
                          : b == kDo   ? Event::Kind::Do
                                       : Event::Kind::Dont;
          state_ = State::Verb;
        } else if (b == kSb) {
          state_ = State::SubOption;
        } else {
          // NOP, GA, AYT and the rest (a stray SE too): no data.
          Event e;
          e.code = b;
          events.push_back(std::move(e));
        }
        break;
      case State::Verb:
        pending_.code = b;
        events.push_back(std::move(pending_));
        pending_ = Event{};
        state_ = State::Data;
        break;
      case State::SubOption:
        pending_ = Event{};
        pending_.kind = Event::Kind::Sub;
        pending_.code = b;
        state_ = State::Sub;
        break;
      case State::Sub:
        if (b == kIac) {
          state_ = State::SubIac;
        } else if (pending_.payload.size() < kMaxSubPayload) {
          pending_.payload.push_back(b);
        } else {
          // The rest is dropped but still read, so the end of the subnegotiation is found however
          // long it is.
          pending_.truncated = true;
        }
        break;
      case State::SubIac:
        if (b == kIac) {
          state_ = State::Sub;
          if (pending_.payload.size() < kMaxSubPayload) {
            pending_.payload.push_back(kIac);
          } else {
            pending_.truncated = true;
          }
        } else {
          // IAC SE ends it; any other command ends it too (a server that forgot
          // the SE), and is taken as the command it is.
          events.push_back(std::move(pending_));
          pending_ = Event{};
          state_ = State::Data;
          if (b != kSe) {
            state_ = State::Iac;
            // At i 0, when the IAC ended the previous call, this wraps and the loop's ++i brings
            // it back to 0. IAC SB 44 5 IAC WILL 1 gives a Sub and then a Will.
            --i;  // read b again as the byte after an IAC
          }
        }
        break;
    }
  }
}

void AppendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
}

void AppendNegotiation(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
  out.push_back(kIac);
  out.push_back(verb);
  out.push_back(option);
}

void AppendSub(std::vector<std::uint8_t>& out, std::uint8_t option,
               const std::vector<std::uint8_t>& payload) {
  out.push_back(kIac);
  out.push_back(kSb);
  out.push_back(option);
  // A payload byte of 255 must be doubled, or the server would take it as the start of a command:
  // 1 255 goes out as 1 255 255.
  AppendEscaped(out, payload.data(), payload.size());
  out.push_back(kIac);
  out.push_back(kSe);
}

}  // namespace quorlen1::link::telnet
