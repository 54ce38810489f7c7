#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/raster/raster_font.h"
#include "platform/raster/snapshot_image.h"
#include "screen/glyph.h"

namespace quorlen1 {
namespace {

std::unique_ptr<RasterFont> OpenDeviceFont() {
  std::string error;
  auto font = RasterFont::Open(QUORLEN1_TEST_FONT, &error);
  EXPECT_TRUE(font) << error;
  return font;
}

TEST(DeviceFont, NamedTarnwickAndCoversEveryCodeTheScreenCanAskFor) {
  const auto font = OpenDeviceFont();
  ASSERT_TRUE(font);
  EXPECT_EQ(font->FamilyName(), "Tarnwick");
  EXPECT_EQ(font->StyleName(), "Regular");
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    // What glyph selection can hand on for this code, for either kind of word.
    const char16_t cp = IsPairGlyphCode(code) ? PairGlyphCodePoint(code) : GlyphMap[static_cast<unsigned>(code)];
    EXPECT_TRUE(font->HasCodePoint(cp)) << std::hex << static_cast<unsigned>(cp);
    EXPECT_TRUE(font->HasCodePoint(GlyphMap[static_cast<unsigned>(code)]));
  }
  EXPECT_FALSE(font->HasCodePoint(0xF0FF));  // the check can fail
}

// GDI maps CreateFont(height, width) to a cell of height pixels and an average
// width of width pixels; every glyph advances by exactly that width, the baseline
// sits on a whole pixel, and box lines reach all four edges of the cell.
TEST(DeviceFont, RequestsOfBothGeometriesGiveWholePixelCells) {
  const auto font = OpenDeviceFont();
  ASSERT_TRUE(font);
  struct Case { std::int32_t height, width, ascent; } cases[] = {{30, 10, 25}, {18, 12, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    ScreenFont sized(*font, c.height, c.width);
    EXPECT_EQ(sized.Ascent(), c.ascent);
    for (char16_t cp : {u'A', u'i', u'W', u'\u2500', u'\uF001', u'\uF016'}) {
      EXPECT_EQ(sized.Glyph(cp).advance, c.width) << static_cast<unsigned>(cp);
    }
    const GlyphImage& across = sized.Glyph(u'\u253C');  // light cross
    EXPECT_LE(across.left, 0);
    EXPECT_GE(across.left + across.width, c.width);
    EXPECT_LE(across.top, 0);
    EXPECT_GE(across.top + across.height, c.height);
  }
}

// A scratch folder tree, removed at the end of the test.
class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/q1fontXXXXXX";
    root_ = ::mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempTree() { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }
  std::string Put(const std::string& relative, const std::string& from = QUORLEN1_TEST_FONT) {
    const std::filesystem::path to = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to);
    return to.string();
  }

 private:
  std::string root_;
};

// The order an installed program looks in: the environment wins even when it names
// no file (so a wrong setting is reported, not hidden), then beside the program,
// then the data folder from the program's folder, then the system's font matcher.
TEST(DeviceFontSearch, TakesTheFirstPlaceThatHasTheFont) {
  enum Where { kEnv = 1, kBeside = 2, kShare = 4, kSystem = 8 };
  struct Case {
    const char* name;
    int present;       // where a font file lies
    bool envSet;
    const char* want;  // relative to the tree; "" none
    std::size_t placesLooked;
  } cases[] = {
      {"environment, even naming nothing", kBeside | kShare | kSystem, true, "missing/Other.ttf", 1},
      {"beside the program first", kBeside | kShare | kSystem, false, "bin/Tarnwick.ttf", 2},
      {"then the data folder", kShare | kSystem, false, "share/quorlen1/Tarnwick.ttf", 3},
      {"then the system's match", kSystem, false, "system/Tarnwick.ttf", 4},
      {"nowhere", 0, false, "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    ASSERT_FALSE(tree.root().empty());
    std::filesystem::create_directories(tree.root() + "/bin");
    if (c.present & kBeside) tree.Put("bin/Tarnwick.ttf");
    if (c.present & kShare) tree.Put("share/quorlen1/Tarnwick.ttf");
    const std::string system = tree.root() + "/system/Tarnwick.ttf";
    if (c.present & kSystem) tree.Put("system/Tarnwick.ttf");
    FontSearch search;
    search.envSet = c.envSet;
    search.envValue = tree.root() + "/missing/Other.ttf";
    search.exeDir = tree.root() + "/bin";
    search.shareDir = "../share/quorlen1";
    // A matcher that answers a path whether or not the file is there, as a stale
    // font cache may: the search checks the file itself.
    search.systemMatch = [&] { return system; };
    const FontLookup got = LookUpDeviceFont(search);
    EXPECT_EQ(got.path, *c.want ? tree.root() + "/" + c.want : "");
    EXPECT_EQ(got.places.size(), c.placesLooked);
    if (got.path.empty()) {
      const std::string message = MissingDeviceFontMessage(got);
      for (const char* place : {"QUORLEN1_FONT (not set)", "/bin/Tarnwick.ttf",
                                "/share/quorlen1/Tarnwick.ttf", "fontconfig, family \"Tarnwick\""}) {
        EXPECT_NE(message.find(place), std::string::npos) << place << " in\n" << message;
      }
      EXPECT_EQ(message.find(".."), std::string::npos) << message;  // paths as a user writes them
    }
  }
}

// fontconfig's answer counts only when it is of the family asked for: with no such
// font installed it still names its best other font, which must not be taken.
TEST(DeviceFontSearch, FontconfigAnswersOnlyForTheFamily) {
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  const std::string conf = tree.root() + "/fonts.conf";
  {
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>" << tree.root() << "/fonts</dir>\n  <cachedir>" << tree.root()
        << "/cache</cachedir>\n</fontconfig>\n";
  }
  const char* before = std::getenv("FONTCONFIG_FILE");
  const std::string saved = before ? before : "";
  ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  tree.Put("fonts/Other.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  EXPECT_EQ(FontconfigFamilyFile("Tarnwick"), "");
  EXPECT_EQ(FontconfigFamilyFile("DejaVu Sans Mono"), tree.root() + "/fonts/Other.ttf");
  const std::string installed = tree.Put("fonts/Tarnwick.ttf");
  EXPECT_EQ(FontconfigFamilyFile("Tarnwick"), installed);
  if (before) {
    ::setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  } else {
    ::unsetenv("FONTCONFIG_FILE");
  }
}

// This process's own search: the environment is read at each call, and the build
// puts the font beside the test program.
TEST(DeviceFontSearch, ThisProcessReadsItsEnvironmentAndFolder) {
  ::unsetenv("QUORLEN1_FONT");
  const std::string found = FindDeviceFont();
  ASSERT_FALSE(found.empty());
  std::string error;
  const auto font = RasterFont::Open(found, &error);
  ASSERT_TRUE(font) << error;
  EXPECT_EQ(font->FamilyName(), "Tarnwick");
  ::setenv("QUORLEN1_FONT", "/nonexistent/Other.ttf", 1);
  EXPECT_EQ(FindDeviceFont(), "/nonexistent/Other.ttf");
  ::unsetenv("QUORLEN1_FONT");
}

}  // namespace
}  // namespace quorlen1
