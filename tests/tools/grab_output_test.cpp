// The temporary file's name beside an output: within the longest name a file
// system takes, however long the target's name, and whole UTF-8 (Windows makes
// it UTF-16, where a cut sequence is no name at all).
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/grab/grab_output.h"

namespace quorlen1::grab {
namespace {

bool WholeUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST(TemporaryName, StaysWithinTheLongestNameAndWholeUtf8) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* what;
    std::string name;
    bool keepsWholeName;
  };
  const Case cases[] = {
      {"a short name", "screen.png", true},
      {"the longest kept whole", std::string(236, 'a'), true},
      {"one byte more", std::string(237, 'a'), false},
      {"the longest name", std::string(255, 'a'), false},
      {"three-byte characters across the cut", std::string(1, 'x') + [&] {
         std::string s;
         for (int i = 0; i < 85; ++i) s += euro;
         return s;
       }(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string temp = TemporaryName(c.name, 0x0123456789ABCDEFull);
    EXPECT_LE(temp.size(), kLongestFileName);
    EXPECT_TRUE(WholeUtf8(temp));
    EXPECT_EQ(temp.front(), '.');
    EXPECT_EQ(temp.substr(temp.size() - 18), ".456789abcdef.part");
    const std::string kept = temp.substr(1, temp.size() - 19);
    EXPECT_EQ(c.name.compare(0, kept.size(), kept), 0) << "the name's beginning, as it was";
    EXPECT_EQ(kept == c.name, c.keepsWholeName);
    EXPECT_GE(kept.size(), std::min<std::size_t>(c.name.size(), 234)) << "no more cut than a character needs";
  }
  EXPECT_NE(TemporaryName("a", 1), TemporaryName("a", 2));
}

}  // namespace
}  // namespace quorlen1::grab
