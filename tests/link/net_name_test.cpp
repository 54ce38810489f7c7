// The two forms of a network line's name, and the malformed ones a user may type.
#include "link/net_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlen1::link {
namespace {

TEST(NetworkName, TellsNetworkLinesFromDevices) {
  // Only the prefix decides, in either case. A bare "tcp:" already counts as a network name, so
  // its error comes from the name parser and not from an attempt to open a device.
  for (const char* name : {"tcp:h:1", "TCP:h:1", "rfc2217://h:1", "RFC2217://h:1", "tcp:"}) {
    EXPECT_TRUE(IsNetworkName(name)) << name;
  }
  // The prefix must stand at the very start and be complete: "./tcp:h:1" stays a path, and
  // "rfc2217:h:1" lacks the two slashes.
  for (const char* name : {"/dev/ttyUSB0", "COM3", "tcp", "./tcp:h:1", "rfc2217:h:1", ""}) {
    EXPECT_FALSE(IsNetworkName(name)) << name;
  }
}

TEST(NetworkName, SplitsHostAndPort) {
  struct Case {
    const char* name;
    NetworkName::Kind kind;
    const char* host;
    const char* port;
  };
  const std::vector<Case> cases = {
      {"tcp:127.0.0.1:2000", NetworkName::Kind::Raw, "127.0.0.1", "2000"},
      {"tcp:board-server.lab:65535", NetworkName::Kind::Raw, "board-server.lab", "65535"},
      {"tcp:[::1]:4001", NetworkName::Kind::Raw, "::1", "4001"},
      {"rfc2217://localhost:1", NetworkName::Kind::ComPort, "localhost", "1"},
      {"rfc2217://[fe80::1%eth0]:2217/", NetworkName::Kind::ComPort, "fe80::1%eth0", "2217"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkName n;
    std::string why;
    // The reason is printed if a good name is refused. The last case also shows that a zone after
    // % stays in the host and one closing slash is dropped.
    ASSERT_TRUE(ParseNetworkName(c.name, &n, &why)) << why;
    EXPECT_EQ(n.kind, c.kind);
    EXPECT_EQ(n.host, c.host);
    EXPECT_EQ(n.port, c.port);
  }
}

TEST(NetworkName, RefusesMalformedNamesWithTheReasonAndTheForm) {
  struct Case {
    const char* name;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"tcp:", "no :PORT"},
      {"tcp:host", "no :PORT"},
      {"tcp::2000", "no host"},
      {"tcp:host:", "a number from 1 to 65535"},
      {"tcp:host:0", "a number from 1 to 65535"},
      {"tcp:host:65536", "a number from 1 to 65535"},
      {"tcp:host:http", "a number from 1 to 65535"},
      {"tcp:host:+80", "a number from 1 to 65535"},
      {"tcp:::1:2000", "in brackets"},
      {"tcp:[::1:2000", "no ]"},
      {"tcp:[::1]2000", "no :PORT"},
      {"rfc2217://a b:1", "not a host name"},
      {"rfc2217://host/x:1", "not a host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    // The output pointer may be null for a name that is refused; only the reason is wanted here.
    EXPECT_FALSE(ParseNetworkName(c.name, nullptr, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // name begins with "tcp:".
    const bool raw = std::string(c.name).rfind("tcp:", 0) == 0;
    EXPECT_NE(why.find(raw ? "expected tcp:HOST:PORT" : "expected rfc2217://HOST:PORT"),
              std::string::npos)
        << why;
  }
}

}  // namespace
}  // namespace quorlen1::link
