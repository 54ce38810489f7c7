// quorlen1-grab's command line: what each way of writing it asks for, and every
// combination it refuses, without running the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tools/grab/grab_options.h"
#include "tools/grab/grab_request.h"
#include "view/picture.h"

namespace quorlen1::grab {
namespace {

// Turns a Request into one line of text, so that a whole parse is compared as a single string.
// Action and output are always said; the other fields appear only when set away from their
// default, so one set by mistake shows as an extra word. The order of the words is fixed here,
// whatever order the options were typed in. A field added to Request has to be added here as well,
// or the tests that compare this line pass whatever it holds.
std::string Describe(const Request& r) {
  // The enumerators' numeric values index these tables, so each list must keep the order of its
  // enum. One inserted in the middle would make the later ones print a neighbour's name, and one
  // past the end would read outside the array.
  static const char* const actions[] = {"capture", "watch", "list", "list-demos", "help", "version",
                                        "print-completion", "diff", "hold"};
  static const char* const outputs[] = {"none", "text", "tiles", "cells", "png-stdout", "raw-stdout", "json"};
  // Each entry brings its own leading blank and equals sign, because the operand is appended
  // straight after it: --wait-for READY becomes wait-for=READY.
  static const char* const checks[] = {"", " expect=", " wait-for=", " wait-until="};
  static const char* const choices[] = {"auto", "on", "off"};
  std::string d = std::string(actions[static_cast<int>(r.action)]) + " " +
                  outputs[static_cast<int>(r.output)];
  // A picture file without a path, as --png asks for, prints as png; with a path it prints as
  // png=a.png. A picture sent to stdout is said by the output word png-stdout instead.
  if (r.pngFile) d += r.pngPath.empty() ? " png" : " png=" + r.pngPath;
  if (!r.rawPath.empty()) d += " raw=" + r.rawPath;
  if (r.scale != 1) d += " scale=" + std::to_string(r.scale);
  // Seconds become whole milliseconds, cut and not rounded: 1.5 gives 1500ms and 0.1 gives 100ms.
  // Zero means that no watch was asked for, which cannot be confused with a typed value, since
  // --watch 0 is refused.
  if (r.watchSeconds != 0) d += " every=" + std::to_string(static_cast<int>(r.watchSeconds * 1000)) + "ms";
  if (r.timeoutSeconds != 0) d += " timeout=" + std::to_string(static_cast<int>(r.timeoutSeconds * 1000)) + "ms";
  if (r.demo != nullptr) d += std::string(" demo=") + r.demo->name;
  if (r.acceptAny) d += " accept-any";
  if (r.check != Check::None) d += checks[static_cast<int>(r.check)] + r.checkWith;
  // The number after U+ is decimal here, not the usual hexadecimal: '?' prints as U+63 and the
  // character U+2592 as U+9618. Expected strings have to be written the same way.
  if (r.wildcard != 0) d += " wildcard=U+" + std::to_string(static_cast<unsigned>(r.wildcard));
  if (r.color != Choice::Auto) d += std::string(" color=") + choices[static_cast<int>(r.color)];
  if (r.nearest != Choice::Auto) d += std::string(" nearest=") + choices[static_cast<int>(r.nearest)];
  if (r.update) d += " update";
  if (!r.junitPath.empty()) d += " junit=" + r.junitPath;
  // Only the rows form is marked. --json and --json=cells both describe as plain json, which is
  // how the table shows that cells is the default.
  if (r.jsonRows) d += " rows";
  if (!r.port.empty()) d += " port=" + r.port;
  return d;
}

TEST(ParseArguments, EachSpellingAsksForWhatItSays) {
  // args are the words after the program's name, already split as a shell would hand them over.
  // request is the whole line Describe must give, so an extra word fails the row as surely as a
  // missing one.
  struct Case {
    std::vector<std::string> args;
    std::string request;
  };
  // Neighbouring rows pin one rule from several sides. --text and --tiles end as tiles in either
  // order, and a watch with no output named is described as text. In -tr x.bin the r ends the
  // bundle, so its value is the next argument, while in -ps3 the value is the rest of the word. In
  // -th the h acts at once, so the P after it never becomes the port.
  const Case cases[] = {
      {{"/dev/ttyUSB0"}, "capture none port=/dev/ttyUSB0"},
      {{"/dev/ttyUSB0", "--text"}, "capture text port=/dev/ttyUSB0"},  // options after the operand
      {{"-t", "P"}, "capture text port=P"},
      {{"--tiles", "--text", "P"}, "capture tiles port=P"},
      {{"--text", "-T", "P"}, "capture tiles port=P"},
      {{"--tiles", "P"}, "capture tiles port=P"},
      {{"--cells", "--cells", "P"}, "capture cells port=P"},
      {{"-o", "a.png", "P"}, "capture none png=a.png port=P"},
      {{"-oa.png", "P"}, "capture none png=a.png port=P"},
      {{"--output=a.png", "P"}, "capture none png=a.png port=P"},
      {{"--out", "a.png", "P"}, "capture none png=a.png port=P"},  // an unambiguous prefix
      {{"-o", "-", "P"}, "capture png-stdout port=P"},
      {{"--png", "-s", "3", "P"}, "capture none png scale=3 port=P"},
      {{"-ps3", "P"}, "capture none png scale=3 port=P"},  // a bundle whose last takes the rest
      {{"-tr", "x.bin", "P"}, "capture text raw=x.bin port=P"},
      // --raw - is stdout's one output; a picture file may go beside it.
      {{"--raw", "-", "P"}, "capture raw-stdout port=P"},
      {{"-r-", "-o", "a.png", "P"}, "capture raw-stdout png=a.png port=P"},
      {{"--raw=-", "--raw", "x.bin", "P"}, "capture none raw=x.bin port=P"},  // the last one counts
      {{"--raw", "./-", "P"}, "capture none raw=./- port=P"},
      // A picture file goes beside what stdout carries: one capture, both outputs.
      {{"--text", "-o", "a.png", "--scale", "2", "P"}, "capture text png=a.png scale=2 port=P"},
      {{"--png", "--cells", "P"}, "capture cells png port=P"},
      {{"--tiles", "-o", "a.png", "P"}, "capture tiles png=a.png port=P"},
      {{"--raw=x.bin", "--png", "P"}, "capture none png raw=x.bin port=P"},
      {{"--scale=64", "-o", "a.png", "P"}, "capture none png=a.png scale=64 port=P"},
      {{"--watch", "0.1", "P"}, "watch text every=100ms port=P"},
      {{"-w1.5", "--tiles", "P"}, "watch tiles every=1500ms port=P"},
      {{"--watch=2", "--text", "--timeout", "3", "P"}, "watch text every=2000ms timeout=3000ms port=P"},
      {{"--timeout=0.5", "-c", "P"}, "capture cells timeout=500ms port=P"},
      {{"--accept-any", "--text", "P"}, "capture text accept-any port=P"},
      // A keeper of the line for other programs: the port, and the judge's choice.
      {{"--hold", "P"}, "hold none port=P"},
      {{"--hold", "--accept-any", "--busy-wait=2", "P"}, "hold none accept-any port=P"},
      {{"--a", "-w1", "P"}, "watch text every=1000ms accept-any port=P"},  // its only prefix
      {{"--demo"}, "capture none demo=vga16"},
      {{"--demo=xga32", "--text"}, "capture text demo=xga32"},
      {{"-dvga32", "-t"}, "capture text demo=vga32"},
      // A screen's exact name after --demo is that screen (--demo takes no PORT).
      {{"--demo", "vga32"}, "capture none demo=vga32"},
      // A demo board is a PORT too, spelt as the viewer spells it.
      {{"demo:xga32", "--text"}, "capture text demo=xga32"},
      {{"--list-demos"}, "list-demos none"},
      {{"--text", "--de", "xga16", "--tiles"}, "capture tiles demo=xga16"},
      {{"-d", "xga32", "-t"}, "capture text demo=xga32"},
      {{"-td", "vga32"}, "capture text demo=vga32"},
      {{"--demo", "--text"}, "capture text demo=vga16"},
      {{"--demo", "-o", "vga32"}, "capture none png=vga32 demo=vga16"},  // a value of -o
      {{"--", "-odd-name"}, "capture none port=-odd-name"},
      {{"-t", "--", "--text"}, "capture text port=--text"},
      {{"-"}, "capture none port=-"},
      {{"--list"}, "list none"},
      {{"-l"}, "list none"},
      {{"--help", "--no-such-option"}, "help none"},  // acts as soon as it is read
      {{"-V"}, "version none"},
      {{"-th", "P"}, "help none"},
      // Screen checks go beside an output, which shows the screen checked.
      {{"--expect", "e.txt", "P"}, "capture none expect=e.txt port=P"},
      {{"--expect=e.txt", "--tiles", "--wildcard", "?", "P"}, "capture tiles expect=e.txt wildcard=U+63 port=P"},
      {{"--wildcard=\u2592", "--expect", "e", "P"}, "capture none expect=e wildcard=U+9618 port=P"},
      {{"--wait-for", "READY", "--timeout", "20", "P"}, "capture none timeout=20000ms wait-for=READY port=P"},
      {{"--wait-u", "e.txt", "--timeout=1", "-t", "P"}, "capture text timeout=1000ms wait-until=e.txt port=P"},
      {{"--expect", "e.txt", "--update", "P"}, "capture none expect=e.txt update port=P"},
      {{"--wait-until=e", "--timeout=2", "--update", "P"}, "capture none timeout=2000ms wait-until=e update port=P"},
      {{"--expect", "e", "--junit", "r.xml", "P"}, "capture none expect=e junit=r.xml port=P"},
      {{"--json=rows", "P"}, "capture json rows port=P"},
      {{"--json=cells", "P"}, "capture json port=P"},
      {{"--json", "P"}, "capture json port=P"},
      {{"-j", "--watch", "1", "P"}, "watch json every=1000ms port=P"},
      {{"--color", "-t", "P"}, "capture text color=on port=P"},
      {{"--color=never", "--glyphs", "nearest", "-t", "P"}, "capture text color=off nearest=on port=P"},
      {{"--color=auto", "--glyphs=font", "-w1", "P"}, "watch text every=1000ms nearest=off port=P"},
      // The build's own option is taken only spelt in full: no prefix of --png
      // becomes ambiguous by it.
      {{"--p", "P"}, "capture none png port=P"},
      {{"--print-completion", "bash", "P", "--no-such"}, "print-completion none"},
      {{"--print-completion=bash"}, "print-completion none"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ParseResult p = ParseArguments(c.args);
    // A refused command line has no request worth describing, so the reason is printed and the
    // whole test stops; the rows after this one are not run.
    ASSERT_TRUE(p.ok()) << p.usageError;
    EXPECT_EQ(Describe(p.request), c.request);
  }
}

// Each row must be refused with exactly the text given. Rows with more than one fault also fix
// which of them is reported, so reordering the parser's checks can fail a row although the command
// line is still refused.
TEST(ParseArguments, RefusesWhatCannotBeDoneWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // An empty value is reported under the spelling typed, as with -o, but a clash uses the long
  // names in the order given: -c -t says --cells and --text. A value is taken even when it looks
  // like an option, so --scale -1 fails on its range and not as an unknown option. 1e3 is refused
  // for its notation, although 1000 seconds lies within the limits. Screen names come from
  // board::DemoScreenNames(), so a new demo screen does not change these texts.
  const Case cases[] = {
      {{}, "no PORT given"},
      {{"/dev/a", "/dev/b"}, "unexpected argument '/dev/b'"},
      // A keeper only holds the line for others, and never a demo board.
      {{"--hold"}, "no PORT given"},
      {{"--hold", "--text", "P"},
       "--hold only holds the line for others: it takes no output, check, --watch or --timeout"},
      {{"--watch", "1", "--hold", "P"},
       "--hold only holds the line for others: it takes no output, check, --watch or --timeout"},
      {{"--hold", "--timeout=3", "P"},
       "--hold only holds the line for others: it takes no output, check, --watch or --timeout"},
      {{"--hold", "demo:vga32"}, "--hold keeps a line for other programs; a demo board is never shared"},
      {{"--hold", "--demo"}, "--hold keeps a line for other programs; a demo board is never shared"},
      {{"--demo", "/dev/a"},
       "--demo takes no PORT, and '/dev/a' is no demo screen (known: " + board::DemoScreenNames() + ")"},
      {{"--demo", "VGA32"},
       "--demo takes no PORT, and 'VGA32' is no demo screen (known: " + board::DemoScreenNames() + ")"},
      {{"vga32", "--demo"},
       "--demo takes no PORT (for that demo screen, write --demo=vga32)"},
      {{"--demo", "--", "vga32"},
       "--demo takes no PORT (for that demo screen, write --demo=vga32)"},
      {{"--demo", "vga16", "vga32"},
       "--demo takes no PORT (for that demo screen, write --demo=vga32)"},
      {{""}, "PORT is empty"},
      {{"-t", "--", ""}, "PORT is empty"},
      {{"--demo=nope"}, "unknown demo screen 'nope' (known: " + board::DemoScreenNames() + ")"},
      {{"demo:nope"}, "no demo screen 'demo:nope' (known: " + board::DemoScreenNames() + ")"},
      {{"--list-demos", "P"}, "--list-demos takes nothing else"},
      {{"--list", "--list-demos"}, "--list and --list-demos do not go together"},
      {{"--no-such", "P"}, "unknown option '--no-such'"},
      {{"-x", "P"}, "unknown option '-x'"},
      {{"-tx", "P"}, "unknown option '-x'"},
      {{"--t", "P"}, "ambiguous option '--t'"},  // text, tiles, timeout
      {{"--text=yes", "P"}, "--text takes no value"},
      {{"--accept-any=yes", "P"}, "--accept-any takes no value"},
      {{"--list", "--accept-any"}, "--list takes nothing else"},
      {{"--raw"}, "--raw needs a value"},
      {{"P", "-r"}, "-r needs a value"},
      {{"--raw=", "P"}, "--raw needs a file name, or '-' for stdout"},
      {{"--text", "--raw", "-", "P"}, "choose one of --text and --raw"},
      {{"-r", "-", "--cells", "P"}, "choose one of --raw and --cells"},
      {{"-o", "-", "-r", "-", "P"}, "choose one of --output and --raw"},
      {{"-r", "-", "--tiles", "P"}, "--tiles goes with --text or --watch, not with --raw"},
      {{"--watch", "1", "--raw", "-", "P"}, "--watch shows the text rendition; it takes no other output"},
      {{"-o", "", "P"}, "-o needs a file name, or '-' for stdout"},
      {{"--text", "--cells", "P"}, "choose one of --text and --cells"},
      {{"-c", "-t", "P"}, "choose one of --cells and --text"},
      {{"-o", "-", "--text", "P"}, "choose one of --output and --text"},
      {{"-o", "a.png", "--png", "P"}, "choose one of --output and --png"},
      {{"--png", "-o", "-", "P"}, "choose one of --png and --output"},
      {{"-o", "-", "-o", "a.png", "P"}, "choose one of --output and --output"},
      {{"--watch", "1", "--png", "P"}, "--watch shows the text rendition; it takes no other output"},
      {{"--cells", "--tiles", "P"}, "--tiles goes with --text or --watch, not with --cells"},
      {{"--scale", "0", "P"}, "--scale takes a whole number from 1 to 64, not '0'"},
      {{"--scale", "65", "P"}, "--scale takes a whole number from 1 to 64, not '65'"},
      {{"--scale", "2x", "P"}, "--scale takes a whole number from 1 to 64, not '2x'"},
      {{"--scale", "-1", "P"}, "--scale takes a whole number from 1 to 64, not '-1'"},
      {{"--watch", "0", "P"}, "--watch takes a number of seconds from 0.1 to 86400, not '0'"},
      {{"--watch", "0.09", "P"}, "--watch takes a number of seconds from 0.1 to 86400, not '0.09'"},
      {{"--watch", "1e3", "P"}, "--watch takes a number of seconds from 0.1 to 86400, not '1e3'"},
      {{"--watch", "inf", "P"}, "--watch takes a number of seconds from 0.1 to 86400, not 'inf'"},
      {{"--watch", "1", "--cells", "P"}, "--watch shows the text rendition; it takes no other output"},
      {{"--watch", "1", "--raw", "r", "P"}, "--watch shows the text rendition; it takes no other output"},
      {{"--watch", "1", "-o", "-", "P"}, "--watch shows the text rendition; it takes no other output"},
      {{"--timeout", "0", "P"}, "--timeout takes a number of seconds above 0, up to 86400, not '0'"},
      {{"--timeout", ".", "P"}, "--timeout takes a number of seconds above 0, up to 86400, not '.'"},
      {{"--list", "P"}, "--list takes nothing else"},
      {{"--list", "--text"}, "--list takes nothing else"},
      {{"--demo", "--list"}, "--list takes nothing else"},
      {{"-lt"}, "--list takes nothing else"},
      // What the user typed is shown, its control characters escaped.
      {{"-t", "P", "a\x1b[2Jb\n"}, "unexpected argument 'a\\x1B[2Jb\\n'"},
      {{"--demo=\t"}, "unknown demo screen '\\t' (known: " + board::DemoScreenNames() + ")"},
      {{"--wa", "1", "P"}, "ambiguous option '--wa'"},  // watch, wait-for, wait-until
      {{"--wait-for", "X", "P"}, "--wait-for needs --timeout SECONDS, the longest to wait"},
      {{"--wait-until", "e", "P"}, "--wait-until needs --timeout SECONDS, the longest to wait"},
      {{"--wait-for", "", "--timeout", "1", "P"}, "--wait-for needs the text to wait for"},
      {{"--expect", "e", "--wait-for", "X", "--timeout", "1", "P"}, "choose one of --expect and --wait-for"},
      {{"--expect", "e", "--watch", "1", "P"}, "--expect checks one screen; it does not go with --watch"},
      {{"--wildcard", "?", "P"}, "--wildcard goes with --expect or --wait-until"},
      {{"--wildcard", "?", "--wait-for", "X", "--timeout", "1", "P"}, "--wildcard goes with --expect or --wait-until"},
      {{"--wildcard", "ab", "--expect", "e", "P"}, "--wildcard takes one printable character, not 'ab'"},
      {{"--wildcard", "\t", "--expect", "e", "P"}, "--wildcard takes one printable character, not '\\t'"},
      {{"--wildcard", "\xff", "--expect", "e", "P"}, "--wildcard takes one printable character, not '\xff'"},
      {{"--json", "--text", "P"}, "choose one of --json and --text"},
      // One check a run: a repeated one would be a check nobody sees made.
      {{"--expect", "a", "--expect", "b", "P"}, "--expect is given twice; one check a run (run the command again)"},
      {{"--wait-for", "A", "--wait-for", "B", "--timeout", "1", "P"},
       "--wait-for is given twice; one check a run (run the command again)"},
      {{"--wildcard", " ", "--expect", "e", "P"}, "--wildcard cannot be a blank: every blank of the file would match any cell"},
      {{"--update", "P"}, "--update goes with --expect FILE or --wait-until FILE, the file it writes"},
      {{"--update", "--wait-for", "X", "--timeout", "1", "P"},
       "--update goes with --expect FILE or --wait-until FILE, the file it writes"},
      {{"--junit", "r.xml", "P"}, "--junit reports a check: it goes with --expect, --wait-for or --wait-until"},
      {{"--json=full", "P"}, "--json takes cells (the default: every cell) or rows (a string a text line), not 'full'"},
      {{"--json", "--tiles", "P"}, "--tiles goes with --text or --watch, not with --json"},
      {{"--color=yes", "P"}, "--color takes auto, always or never, not 'yes'"},
      {{"--glyphs", "ascii", "P"}, "--glyphs takes font or nearest, not 'ascii'"},
      // The first fault is said: what the options do not go with, then what
      // they need, then the check they go with.
      {{"--wildcard", "?", "--wait-for", "X", "P"}, "--wait-for needs --timeout SECONDS, the longest to wait"},
      {{"--junit", "r", "--wait-until", "e", "--watch", "1", "P"},
       "--wait-until checks one screen; it does not go with --watch"},
      {{"--update", "--junit", "r", "P"},
       "--update goes with --expect FILE or --wait-until FILE, the file it writes"},
      {{"--print-c", "bash"}, "unknown option '--print-c'"},
      {{"--pr", "P"}, "unknown option '--pr'"},
      {{"--print-completion", "zsh"}, "--print-completion takes bash, not 'zsh'"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    // Some rows hold an escape sequence or a line feed, so the trace goes through Printable first.
    // Written raw, ESC [2J would clear the terminal of whoever reads the failure.
    SCOPED_TRACE(Printable(joined));
    const ParseResult p = ParseArguments(c.args);
    // The whole text is compared, not a part of it. No expected text is empty, so a parse that
    // leaves no error fails its row too. EXPECT, unlike ASSERT, lets the remaining rows run.
    EXPECT_EQ(p.usageError, c.error);
  }
}

// Every scale offered can be written whatever screen comes: the refusal happens
// at parsing, before a capture, never after it.
TEST(MaxPictureScale, EveryScaleOfferedFitsPngForTheLargestScreen) {
  // The largest side of a 255 x 255 screen's picture in any mode a header holds,
  // by the pictures' own area; 16x32 cells give at least 255 rows of 18 pixels.
  int largest = 0;
  // The mode is one byte of a reply's header, so 0 to 255 covers each value that can arrive.
  // Measuring them all means that no mode can hide a picture larger than the one the limit is
  // checked against.
  for (int mode = 0; mode <= 255; ++mode) {
    ScreenSnapshot s;
    s.cols = 255;
    s.rows = 255;
    s.tileMode = mode;
    s.words.assign(255u * 255u, std::uint16_t{0x0020});
    const Rect area = SnapshotArea(s);
    // Width and height both count, since either may be the longer side. Subtracting the edges
    // gives the size even where the area does not start at 0.
    largest = std::max({largest, area.right - area.left, area.bottom - area.top});
  }
  // A floor for the measurement itself: 255 x 18 is 4590 pixels. If the areas came out empty,
  // largest would stay 0 and the comparisons after it could hold without proving anything.
  EXPECT_GE(largest, 255 * 18);
  // The program's own figure must equal the one measured over all modes. Were it too small, a
  // scale could pass the limit and still make a picture too large to write.
  EXPECT_EQ(LargestPictureSide(), largest);
  // The product is made in long long, so the check itself cannot overflow an int. For a sense of
  // size, a side of 4590 at scale 64 comes to 293760 pixels.
  EXPECT_LE(static_cast<long long>(LargestPictureSide()) * MaxPictureScale(), kPngMaxSide);
  EXPECT_EQ(MaxPictureScale(), kMaxScale);
}

TEST(UsageText, NamesEveryDemoScreenFromTheTable) {
  const std::string usage = UsageText();
  // The rows have to be taken by reference: the default screen is recognised by its address, and a
  // copy would never be equal to DefaultDemoScreen(), so its mark would not be looked for.
  for (const board::DemoScreen& s : board::DemoScreens()) {
    EXPECT_NE(usage.find(std::string(s.name) + (&s == &board::DefaultDemoScreen() ? " (default)" : "")),
              std::string::npos)
        << s.name;
    // The description must stand in the help in one piece; a line break put inside it to wrap the
    // text would make this search miss.
    EXPECT_NE(usage.find(s.about), std::string::npos) << s.name;
  }
}

// The table of options itself: a row an id, each spelling once, each
// option --help lists there exactly once, and each value the completion offers
// one the parser takes.
TEST(OptionRows, EachOptionOnceAndEveryOfferedValueTaken) {
  const std::string usage = UsageText();
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionRows[i];
    SCOPED_TRACE(row.longName);
    // Addresses are compared, so looking an id up must lead back to this very row. Two rows with
    // the same id would fail here, since Row can return only one of them.
    EXPECT_EQ(&Row(row.id), &row);
    for (std::size_t j = 0; j < i; ++j) {
      // The STR form compares the characters. A plain EXPECT_NE on two char pointers would compare
      // addresses and could pass for equal names.
      EXPECT_STRNE(kOptionRows[j].longName, row.longName);
      // 0 means no short name, and any number of rows may have none; only a real letter has to be
      // unique.
      if (row.shortName != 0) {
        EXPECT_NE(kOptionRows[j].shortName, row.shortName);
      }
    }
    // Both sides must be true or both false: an option that takes a value needs a name for it, and
    // one that takes none must leave the name null.
    EXPECT_EQ(row.arg == Arg::None, row.argName == nullptr);
    // Its line in --help: at a line's start, after its short name if any.
    const std::string spelt = (row.shortName != 0 ? std::string("  -") + row.shortName + ", " : "      ") +
                              LongSpelling(row);
    std::size_t found = 0;
    // The line feed in front lets only the start of a line match, so a mention inside another
    // option's description is not counted. Going on from at + 1 finds the next line and not the
    // same one again.
    for (std::size_t at = usage.find("\n" + spelt); at != std::string::npos;
         at = usage.find("\n" + spelt, at + 1)) {
      // at is the place of the line feed, so the character after the name is one further than the
      // length of spelt. Should the name end the text, the const string gives a null character
      // there, which is not counted.
      const char next = usage[at + 1 + spelt.size()];
      // This keeps out a longer name that begins with this one: after --list in --list-demos comes
      // a hyphen, which is none of the three.
      if (next == ' ' || next == '=' || next == '[') ++found;
    }
    EXPECT_EQ(found, row.section == Section::Hidden ? 0u : 1u);
    if (row.offer == Offer::Words) {
      const std::string words = row.words;
      // Walks a list parted by single blanks. For the words auto always never, at takes the values
      // 0, 5 and 12, then 18, which is past the length of 17 and ends the loop.
      for (std::size_t at = 0; at < words.size();) {
        // After the last word find gives npos, and min turns that into the length. Without it,
        // space + 1 would wrap round to 0 and the loop would start over.
        const std::size_t space = std::min(words.find(' ', at), words.size());
        const std::string word = words.substr(at, space - at);
        at = space + 1;
        // Each word is tried with nothing but a port beside it, so an offered value has to be
        // valid without any further option.
        const ParseResult p = ParseArguments({LongSpelling(row) + "=" + word, "P"});
        EXPECT_TRUE(p.ok()) << word << ": " << p.usageError;
      }
    }
  }
}

// --help, byte for byte as users and the manual page (made from it) have it:
// a change to how the options are described shows here first.
TEST(UsageText, IsTheTextUsersHave) {
  // Q1_TOOLS_FIXTURES has to be a string literal, as it is joined to the path at compile time.
  // Binary mode keeps the bytes as stored, so a changed line ending shows as a difference too.
  std::ifstream golden(Q1_TOOLS_FIXTURES "/help/linux.txt", std::ios::binary);
  // Without this stop, a missing file would read as empty text and be reported as a difference in
  // the whole help.
  ASSERT_TRUE(golden) << "no golden --help";
  std::ostringstream want;
  want << golden.rdbuf();
  EXPECT_EQ(UsageText(), want.str());
}

}  // namespace
}  // namespace quorlen1::grab
