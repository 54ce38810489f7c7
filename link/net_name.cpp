/*
 * Recognises and splits the names of network lines. The prefix picks the kind, the rest is cut
 * into host and port, and each part is checked before anything is stored, so a failed parse leaves
 * the caller's record as it was. The host is checked only for characters that cannot belong in it;
 * whether it exists is not asked here.
 */
#include "link/net_name.h"

#include <cctype>

namespace quorlen1::link {
namespace {

constexpr char kRaw[] = "tcp:";
constexpr char kComPort[] = "rfc2217://";

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only s is lowered, so prefix must be given in lower case.
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsNetworkName(const std::string& name) {
  return StartsWithNoCase(name, kRaw) || StartsWithNoCase(name, kComPort);
}

bool ParseNetworkName(const std::string& name, NetworkName* out, std::string* why) {
  const bool raw = StartsWithNoCase(name, kRaw);
  const std::string form = raw ? "tcp:HOST:PORT" : "rfc2217://HOST:PORT";
  auto fail = [&](const std::string& what) {
    if (why) *why = what + " (expected " + form + ")";
    return false;
  };
  if (!IsNetworkName(name)) return fail("not a network line");
  std::string rest = name.substr(raw ? sizeof kRaw - 1 : sizeof kComPort - 1);
  if (!raw && !rest.empty() && rest.back() == '/') rest.pop_back();  // rfc2217://host:port/
  std::string host;
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return fail("no ] after the IPv6 address");
    // For [::1]:23 the bracket closes at index 4, so 3 characters from index 1 give ::1, and the
    // port starts at index 6.
    host = rest.substr(1, close - 1);
    if (close + 1 >= rest.size() || rest[close + 1] != ':') return fail("no :PORT after the host");
    port = rest.substr(close + 2);
  } else {
    // Splitting at the last colon leaves a colon in host when an IPv6 address has no brackets, and
    // the test below catches that.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return fail("no :PORT after the host");
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string::npos) return fail("an IPv6 address goes in brackets, [::1]");
  }
  if (host.empty()) return fail("no host");
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '[' || c == ']') {
      return fail("'" + host + "' is not a host name");
    }
  }
  // Five digits at most keep value below 100000, so the sum cannot overflow.
  if (port.empty() || port.size() > 5) return fail("the port must be a number from 1 to 65535");
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return fail("the port must be a number from 1 to 65535");
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > 65535) return fail("the port must be a number from 1 to 65535");
  if (out) {
    out->kind = raw ? NetworkName::Kind::Raw : NetworkName::Kind::ComPort;
    out->host = host;
    out->port = port;
  }
  return true;
}

}  // namespace quorlen1::link
