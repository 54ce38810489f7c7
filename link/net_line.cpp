/*
 * Opens a network line by name and returns a port ready for the exchange, or null with a reason
 * worded for the user. After parsing and connecting, a raw line is only watched for an early
 * hang-up, while a Telnet line must agree the option, stay open through the same watch and confirm
 * its settings, in that order. Each stage maps its own outcomes to an error, and interruption is
 * asked about separately so that it is not mistaken for a busy or a good line. LinkPort takes
 * ownership of the link and settings at the end.
 */
#include "link/net_line.h"

#include "link/telnet_link.h"

namespace quorlen1::link {
namespace {

// An IPv6 address has colons of its own, so brackets keep the port apart: host ::1 and port 4000
// give [::1]:4000.
std::string Where(const NetworkName& n) {
  return (n.host.find(':') != std::string::npos ? "[" + n.host + "]" : n.host) + ":" + n.port;
}

// Whole seconds, rounded down: 1500 gives "1 s".
std::string Seconds(std::uint32_t ms) { return std::to_string(ms / 1000) + " s"; }

std::string BusyDetail(const std::string& said) {
  if (said.empty()) return "the server closed the connection at once (serving another client?)";
  return "the server said \"" + said + "\" and closed the connection";
}

OpenError Flood() {
  return {OpenFailure::Other, "the server sent more Telnet negotiation than an RFC 2217 server does"
                              " (not an RFC 2217 port?)"};
}

// Past the agreement a server has nothing more to negotiate: the few answers to
// our offers came with it.
OpenError KeptNegotiating() {
  return {OpenFailure::Other, "the server kept negotiating Telnet options after agreeing COM-PORT,"
                              " instead of serving the line (not an RFC 2217 port?)"};
}

// Only an unknown host counts as a port not found; the other kinds are refused opens. The system's
// words are used just where the kind alone says too little, and may be empty.
OpenError ConnectFailure(ConnectError e, const NetworkName& n, const std::string& words) {
  switch (e) {
    case ConnectError::UnknownHost: return {OpenFailure::NotFound, "unknown host " + n.host};
    case ConnectError::LookupFailed:
      return {OpenFailure::Other, "cannot look up " + n.host + (words.empty() ? "" : ": " + words)};
    case ConnectError::Refused:
      return {OpenFailure::Other, "connection refused: nothing listens on " + Where(n)};
    case ConnectError::TimedOut:
      return {OpenFailure::Other, "connect timed out after " + Seconds(kConnectTimeoutMs)};
    case ConnectError::Unreachable: return {OpenFailure::Other, "no route to " + n.host};
    case ConnectError::Interrupted: return {OpenFailure::Other, "interrupted"};
    case ConnectError::Other: break;
  }
  return {OpenFailure::Other, words.empty() ? "the connection failed" : words};
}

}  // namespace

// Makes a server's bytes fit for an error message: at most 120 characters, ending before the first
// CR or LF, with '?' for anything outside printable ASCII. "in use", a bell and CR LF give "in
// use?"; input that begins with a line end gives an empty string.
std::string FirstLinePrintable(const std::uint8_t* data, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && s.size() < 120; ++i) {
    const std::uint8_t c = data[i];
    if (c == '\r' || c == '\n') break;
    s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return s;
}

std::unique_ptr<SerialPort> OpenNetworkLine(const std::string& name, Sockets& sockets,
                                            ReadProgress progress, OpenError* error) {
  // Returns null so that each failure can report and leave in one statement. The caller may pass
  // no error, which loses only the reason; the unique_ptrs release whatever was opened so far.
  auto fail = [error](OpenError why) {
    if (error) *error = std::move(why);
    return nullptr;
  };
  const OpenError interrupted{OpenFailure::Other, "interrupted"};
  NetworkName n;
  std::string why;
  if (!ParseNetworkName(name, &n, &why)) return fail({OpenFailure::Other, why});
  ConnectError connectError = ConnectError::Other;
  std::string words;
  std::unique_ptr<ByteLink> raw = sockets.Connect(n, &connectError, &words);
  if (!raw) return fail(ConnectFailure(connectError, n, words));

  if (n.kind == NetworkName::Kind::Raw) {
    std::string said;
    if (sockets.HangsUpAtOnce(*raw, kHangUpWatchMs, &said)) {
      return fail({OpenFailure::Busy, BusyDetail(said)});
    }
    // Asked before the port is built, so an interruption during the watch is reported as one and
    // not returned as an open line.
    if (sockets.Interrupted()) return fail(interrupted);
    auto port = std::make_unique<LinkPort>(std::move(raw), std::make_unique<FarEndSettings>(),
                                           std::move(progress));
    // The watch has just passed without a word from the server, so that time counts as quiet
    // already observed. Any text received would disprove it.
    if (said.empty()) port->NoteQuiet(kHangUpWatchMs);  // kept only when nothing is queued
    return port;
  }

  auto telnet = std::make_unique<TelnetLink>(std::move(raw));
  // One deadline covers the whole negotiation. It starts now, so time spent on connecting does not
  // shorten it.
  switch (telnet->Negotiate({true, After(telnet->Now(), kConnectTimeoutMs)})) {
    case TelnetLink::Agreement::Agreed: break;
    case TelnetLink::Agreement::Declined:
      return fail({OpenFailure::Other,
                   "the server declined the COM-PORT option of RFC 2217 (for a raw line use tcp:" +
                       Where(n) + ")"});
    case TelnetLink::Agreement::NoAnswer:
      return fail({OpenFailure::Other, "no Telnet answer within " + Seconds(kConnectTimeoutMs) +
                                           " (a raw TCP port? then use tcp:" + Where(n) + ")"});
    case TelnetLink::Agreement::Unfinished:
      return fail({OpenFailure::Other, "the server did not finish the Telnet COM-PORT negotiation within " +
                                           Seconds(kConnectTimeoutMs)});
    case TelnetLink::Agreement::DataFirst:
      return fail({OpenFailure::Other, "the server sent data before agreeing the line settings"
                                       " (not an RFC 2217 port? for a raw line use tcp:" + Where(n) + ")"});
    case TelnetLink::Agreement::Flood: return fail(Flood());
    // An interruption can surface here too, so it is asked about first; otherwise the user would
    // be told that another client has the line.
    case TelnetLink::Agreement::Closed:
    case TelnetLink::Agreement::Failed:
      // Cut off in the greeting: a server that serves another client resets it.
      if (sockets.Interrupted()) return fail(interrupted);
      return fail({OpenFailure::Busy, BusyDetail("")});
  }
  // Some servers agree first and find the line in use after.
  std::string said;
  if (telnet->HangsUp({true, After(telnet->Now(), kHangUpWatchMs)}, &said)) {
    return fail({OpenFailure::Busy, BusyDetail(said)});
  }
  // No hang-up does not yet mean a line fit for use: a server that keeps negotiating and an
  // interrupted watch are each ruled out before the settings are asked for.
  if (telnet->Flooded()) return fail(KeptNegotiating());
  if (sockets.Interrupted()) return fail(interrupted);
  // Taken before telnet is moved into the port. Moving the unique_ptr leaves the TelnetLink where
  // it is, so the reference held by the settings stays good, and LinkPort destroys its settings
  // before its link.
  TelnetLink& session = *telnet;
  auto settings = std::make_unique<ComPortSettings>(session);
  // The line's settings are asked once here, so that a server which agreed the
  // option and does not serve it says so now, in its own words, rather than as
  // a line that is no serial port.
  switch (settings->Confirm()) {
    case ComPortSettings::Confirmation::Confirmed: break;
    case ComPortSettings::Confirmation::NoAnswer:
      return fail({OpenFailure::Other, "the server never confirmed the line settings within " +
                                           std::to_string(ComPortSettings::kAnswerMs) +
                                           " ms (it agreed COM-PORT, then did not answer its requests)"});
    case ComPortSettings::Confirmation::Malformed:
      return fail({OpenFailure::Other, "the server answered a request for the line settings with a value"
                                       " of the wrong size (not an RFC 2217 port?)"});
    case ComPortSettings::Confirmation::Flood: return fail(KeptNegotiating());
    case ComPortSettings::Confirmation::Closed:
    case ComPortSettings::Confirmation::Failed:
      // Cut off (closed or reset) as in the greeting: a server that finds its
      // line in use after agreeing.
      if (sockets.Interrupted()) return fail(interrupted);
      return fail({OpenFailure::Busy, BusyDetail(session.Said())});
  }
  // telnet and settings are empty after this line; from here on the link is reached through port.
  auto port = std::make_unique<LinkPort>(std::move(telnet), std::move(settings), std::move(progress));
  if (said.empty()) port->NoteQuiet(kHangUpWatchMs);  // kept only when nothing is queued
  return port;
}

}  // namespace quorlen1::link
