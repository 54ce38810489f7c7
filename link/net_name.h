// The names of network lines: tcp:HOST:PORT (raw bytes) and rfc2217://HOST:PORT
// (Telnet with the COM-PORT option). HOST is a name, an IPv4 address or an IPv6
// address in brackets ([::1]); PORT is a number from 1 to 65535. Standard C++ only.
#pragma once
#include <string>

namespace quorlen1::link {

struct NetworkName {
  enum class Kind : unsigned char { Raw, ComPort };
  Kind kind = Kind::Raw;
  std::string host;  // without brackets
  std::string port;  // digits
};

// The name is meant as a network line: it starts with "tcp:" or "rfc2217://"
// (letters in any case). Any other name is a device.
bool IsNetworkName(const std::string& name);

// Splits a network line's name; false, with *why, when it is malformed.
bool ParseNetworkName(const std::string& name, NetworkName* out, std::string* why);

}  // namespace quorlen1::link
