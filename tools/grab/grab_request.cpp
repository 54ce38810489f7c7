/*
 * Turns the command line into one Request or one usage error, and builds the usage text from the
 * same table of options. ParseArguments goes through the arguments from left to right, keeps the
 * operands aside and hands each option to Parser::Apply, which checks its value, and for some
 * options what came before, and stores it. When the arguments are used up, Parser::Finish settles
 * what depends on several options or on the operands. The first fault ends the parse, and so do
 * help, version and the completion script, which skip Finish.
 */
#include "tools/grab/grab_request.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "check/expectation.h"
#include "screen/snapshot.h"
#include "session/line_kinds.h"
#include "tools/grab/grab_options.h"
#include "view/layout.h"

namespace quorlen1::grab {
namespace {

using Id = OptionId;

// Lower limit of --watch, itself allowed. The usage errors in Apply spell both limits out as text,
// so a change here needs the same change there.
constexpr double kMinWatchSeconds = 0.1;
constexpr double kMaxSeconds = 86400;

// A plain decimal number of seconds: digits with at most one point, nothing else
// (no sign, exponent, hex, "inf" or spaces, which strtod would take).
bool ParseSeconds(const std::string& text, double& seconds) {
  // Taken are '5', '5.' and '.5'; '.' fails for want of a digit and '1.2.3' at its second point.
  // The range is left to the caller, whose upper limit also refuses the infinity that strtod gives
  // for a very long run of digits.
  bool digit = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  seconds = std::strtod(text.c_str(), nullptr);
  return true;
}

bool ParseWhole(const std::string& text, int lo, int hi, int& value) {
  // Nine digits at most keep the sum within 999999999, which fits a 32-bit long and int, so the
  // loop needs no overflow check. Leading zeros count towards the nine. value is left alone on
  // failure.
  if (text.empty() || text.size() > 9) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  value = static_cast<int>(v);
  return true;
}

std::string Quoted(const std::string& s) { return "'" + Printable(s) + "'"; }

// Folds only the ASCII capitals of s, whatever the locale; lowerEnd must already be in lower case,
// as it is compared unchanged.
bool EndsWithFolded(const std::string& s, const std::string& lowerEnd) {
  if (s.size() <= lowerEnd.size()) return false;  // a name before the extension
  for (std::size_t i = 0; i < lowerEnd.size(); ++i) {
    const char c = s[s.size() - lowerEnd.size() + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lowerEnd[i]) return false;
  }
  return true;
}

// Collects the options as they come; Finish checks how they combine.
class Parser {
 public:
  // Empty when the option was taken; else the usage error. *done is set by
  // --help and --version, which act as soon as they are read.
  std::string Apply(const OptionRow& def, const std::string& shown, const std::string* value,
                    bool* done) {
    // An absent value and an empty one both become "" here; the cases where the two differ
    // (--demo, --json, --color) look at the pointer instead.
    const std::string v = value ? *value : "";
    switch (def.id) {
      case Id::Text: return SetOutput(Output::Text, "--text");
      // Only noted, since --text or --json may still follow; Finish decides what it combines with.
      case Id::Tiles: tiles_ = true; return "";
      case Id::Cells: return SetOutput(Output::Cells, "--cells");
      case Id::Raw:
        if (v.empty()) return shown + " needs a file name, or '-' for stdout";
        // '-' is stdout, as for --output: a file named '-' is written as ./-.
        if (v == "-") {
          // The last --raw wins: going to stdout forgets an earlier file, and naming a file,
          // below, gives stdout free again. A raw file does not occupy stdout, so it can stand
          // beside another output.
          r_.rawPath.clear();
          return SetOutput(Output::RawStdout, "--raw");
        }
        if (r_.output == Output::RawStdout) r_.output = Output::None;
        r_.rawPath = v;
        return "";
      case Id::Output:
        if (v.empty()) return shown + " needs a file name, or '-' for stdout";
        if (v == "-") return SetOutput(Output::PngStdout, "--output");
        return SetPictureFile(v, "--output");
      // No name is given here: pngFile set with an empty pngPath is how the request says so.
      case Id::Png: return SetPictureFile("", "--png");
      case Id::Scale:
        if (!ParseWhole(v, 1, MaxPictureScale(), r_.scale)) {
          return "--scale takes a whole number from 1 to " + std::to_string(MaxPictureScale()) +
                 ", not " + Quoted(v);
        }
        return "";
      case Id::Watch:
        // The number is parsed straight into the request. One that is out of range goes no
        // further, because ParseArguments returns an error without copying the request.
        if (!ParseSeconds(v, r_.watchSeconds) || r_.watchSeconds < kMinWatchSeconds ||
            r_.watchSeconds > kMaxSeconds) {
          return "--watch takes a number of seconds from 0.1 to 86400, not " + Quoted(v);
        }
        watch_ = true;
        return "";
      case Id::Record: {
        if (v.empty()) return shown + " needs a file name";
        if (RecordKindOf(v) == RecordKind::None) {
          return shown + " writes FILE.cast (the text) or FILE.apng or FILE.png (the pictures), not " +
                 Quoted(v);
        }
        r_.recordPath = v;
        return "";
      }
      case Id::Changes: r_.changesOnly = true; return "";
      case Id::Timeout:
        // Unlike --watch this has no floor of 0.1: 0.001 is taken and 0 is refused.
        if (!ParseSeconds(v, r_.timeoutSeconds) || !(r_.timeoutSeconds > 0) ||
            r_.timeoutSeconds > kMaxSeconds) {
          return "--timeout takes a number of seconds above 0, up to 86400, not " + Quoted(v);
        }
        return "";
      case Id::BusyWait:
        if (!ParseSeconds(v, r_.busyWaitSeconds) || !(r_.busyWaitSeconds > 0) ||
            r_.busyWaitSeconds > kMaxSeconds) {
          return "--busy-wait takes a number of seconds above 0, up to 86400, not " + Quoted(v);
        }
        return "";
      case Id::AcceptAny: r_.acceptAny = true; return "";
      case Id::Hold: hold_ = true; return "";
      case Id::Demo:
        // A bare --demo takes the default screen, while '--demo=' has a value, though an empty
        // one, and is looked up as a name.
        r_.demo = value ? board::FindDemoScreen(v) : &board::DefaultDemoScreen();
        if (r_.demo == nullptr) {
          return board::UnknownDemoScreen(v);
        }
        return "";
      case Id::List: list_ = true; return "";
      case Id::ListDemos: listDemos_ = true; return "";
      case Id::Json:
        // A bare --json means cells, but '--json=' is refused, as its empty value is neither word.
        // jsonRows is set anew each time, so the last --json decides.
        if (value != nullptr && v != "rows" && v != "cells") {
          return "--json takes cells (the default: every cell) or rows (a string a text line), not " +
                 Quoted(v);
        }
        r_.jsonRows = value != nullptr && v == "rows";
        return SetOutput(Output::Json, "--json");
      case Id::Update: r_.update = true; return "";
      case Id::Junit:
        if (v.empty()) return shown + " needs a file name";
        r_.junitPath = v;
        return "";
      case Id::Expect: return SetCheck(Check::Expect, shown, v, "a file name");
      case Id::WaitFor: return SetCheck(Check::WaitFor, shown, v, "the text to wait for");
      case Id::WaitUntil: return SetCheck(Check::WaitUntil, shown, v, "a file name");
      case Id::Wildcard: {
        // Counted in code points, not bytes: a precomposed e with an acute accent is two bytes but
        // one character and is taken, while e followed by a combining accent is two and is
        // refused. The blank is tested first because 0x20 would pass the range test below.
        const std::u32string cp = DecodeUtf8(v);
        if (cp.size() == 1 && cp[0] == U' ') {
          return "--wildcard cannot be a blank: every blank of the file would match any cell";
        }
        if (cp.size() != 1 || cp[0] < 0x20 || cp[0] == 0x7F || cp[0] == U'\uFFFD') {
          return "--wildcard takes one printable character, not " + Quoted(v);
        }
        r_.wildcard = cp[0];
        return "";
      }
      case Id::Color:
        // A bare --color means always; an empty value, as in '--color=', matches none of the words
        // and is an error.
        if (!value || v == "always") {
          r_.color = Choice::On;
        } else if (v == "never") {
          r_.color = Choice::Off;
        } else if (v == "auto") {
          r_.color = Choice::Auto;
        } else {
          return "--color takes auto, always or never, not " + Quoted(v);
        }
        return "";
      case Id::Glyphs:
        if (v == "nearest") {
          r_.nearest = Choice::On;
        } else if (v == "font") {
          r_.nearest = Choice::Off;
        } else {
          return "--glyphs takes font or nearest, not " + Quoted(v);
        }
        return "";
      case Id::PrintCompletion:
        if (v != "bash") return shown + " takes bash, not " + Quoted(v);
        // Drops what earlier options stored, so that the request holds only this action; *done
        // then stops the parse before Finish could ask for a PORT.
        r_ = Request{};
        r_.action = Action::PrintCompletion;
        *done = true;
        return "";
      case Id::Help:
      case Id::Version:
        r_ = Request{};
        r_.action = def.id == Id::Help ? Action::Help : Action::Version;
        *done = true;
        return "";
      case Id::Diff:
        if (v.empty()) return shown + " needs a file name, the first screen";
        r_.diffFirst = v;
        diff_ = true;
        return "";
      case Id::DiffPng:
        if (v.empty()) return shown + " needs a file name";
        r_.diffPngPath = v;
        return "";
      case Id::Count: break;
    }
    return "";
  }

  // Runs once, after the last argument, and gives the operands their role: none for the lists, the
  // second file for --diff, otherwise the port. The tests go in a fixed order, so of several
  // faults the first one here is reported. Empty when the request is ready.
  std::string Finish(const std::vector<std::string>& operands) {
    if (list_ || listDemos_) {
      const char* which = list_ ? "--list" : "--list-demos";
      if (list_ && listDemos_) return "--list and --list-demos do not go together";
      // others_ leaves out both list options, so --list given twice passes while --list with
      // --text does not.
      if (!operands.empty() || others_ > 0) return std::string(which) + " takes nothing else";
      r_ = Request{};
      r_.action = list_ ? Action::List : Action::ListDemos;
      return "";
    }
    if (tiles_) {
      // With no output chosen, or with --text, the tiles become the text output. This comes before
      // the --watch test below, which accepts TilesText but has no knowledge of tiles_.
      if (r_.output == Output::None || r_.output == Output::Text) {
        r_.output = Output::TilesText;
      } else {
        return "--tiles goes with --text or --watch, not with " + outputFrom_;
      }
    }
    // How the options given combine, as their rows say.
    const std::string fault = CombinationFault(given_);
    if (!fault.empty()) return fault;
    if (diff_) {
      // --diff A B: B is the one operand, where PORT would be.
      if (operands.empty()) return "--diff A B needs B, the second screen's file, after A";
      if (operands.size() > 1) return "unexpected argument " + Quoted(operands[1]) + " (--diff compares two files)";
      if (operands[0].empty()) return "--diff A B: B is empty";
      r_.action = Action::Diff;
      // For this action port carries the second screen's file, not a line to open; diffFirst has
      // the first.
      r_.port = operands[0];
      return "";
    }
    if (watch_) {
      if (!r_.rawPath.empty() || r_.pngFile ||
          (r_.output != Output::None && r_.output != Output::Text &&
           r_.output != Output::TilesText && r_.output != Output::Json)) {
        return "--watch shows the text rendition; it takes no other output";
      }
      r_.action = Action::Watch;
      // A watch has to show something, so text is filled in here; without --watch the output stays
      // None when none was named.
      if (r_.output == Output::None) r_.output = Output::Text;
    }
    if (r_.demo != nullptr) {
      if (!operands.empty()) {
        const std::string& o = operands[0];
        // A space instead of '=' is forgiven only right after --demo (TakesNext). A screen's name
        // found elsewhere arrives here as an operand, and the error gives the spelling that works.
        if (board::FindDemoScreen(o) != nullptr) {
          return "--demo takes no PORT (for that demo screen, write --demo=" + o + ")";
        }
        return "--demo takes no PORT, and " + Quoted(o) + " is no demo screen (known: " +
               board::DemoScreenNames() + ")";
      }
    } else {
      if (operands.empty()) return "no PORT given";
      if (operands.size() > 1) return "unexpected argument " + Quoted(operands[1]);
      // An empty name (an unset variable in a script) opens nothing on any system.
      if (operands[0].empty()) return "PORT is empty";
      bool unknown = false;
      // PORT may name a demo board too; then demo is set and port stays empty, just as after
      // --demo.
      r_.demo = DemoPort(operands[0], &unknown);
      if (unknown) {
        return "no demo screen " + Quoted(operands[0]) + " (known: " + board::DemoScreenNames() +
               ")";
      }
      if (r_.demo == nullptr) r_.port = operands[0];
    }
    if (hold_) {
      // Tested after PORT is resolved, so that it refuses a demo board named either way.
      if (r_.demo != nullptr) return "--hold keeps a line for other programs; a demo board is never shared";
      r_.action = Action::Hold;
    }
    return "";
  }

  void Counted() { ++others_; }
  void Given(OptionId id) { given_ |= Bit(id); }
  Request& request() { return r_; }

 private:
  // What stdout carries: one output, named once (or again by the same option).
  std::string SetOutput(Output output, const std::string& from) {
    // Compares the option's name, not the kind of output: repeating --json passes, --text with
    // --json does not.
    if (r_.output != Output::None && outputFrom_ != from) {
      return "choose one of " + outputFrom_ + " and " + from;
    }
    // A picture on stdout excludes a picture file. SetPictureFile makes the same test from its
    // side, since either option may come first.
    if (output == Output::PngStdout && r_.pngFile) return "choose one of " + pictureFrom_ + " and " + from;
    r_.output = output;
    outputFrom_ = from;
    return "";
  }

  // One check a run; it goes beside any output, which shows the screen it passed on.
  std::string SetCheck(Check check, const std::string& from, const std::string& v,
                       const char* needs) {
    if (v.empty()) return from + " needs " + needs;
    // Another check option is told to choose; the same one again gets its own message below.
    // Either way the first check is not silently replaced.
    if (r_.check != Check::None && checkFrom_ != from) return "choose one of " + checkFrom_ + " and " + from;
    // One check a run: a second would be a check nobody sees made.
    if (r_.check != Check::None) return from + " is given twice; one check a run (run the command again)";
    r_.check = check;
    r_.checkWith = v;
    checkFrom_ = from;
    return "";
  }

  // One picture file, beside whatever stdout carries; never two pictures.
  std::string SetPictureFile(const std::string& path, const std::string& from) {
    if (r_.output == Output::PngStdout) return "choose one of " + outputFrom_ + " and " + from;
    if (r_.pngFile && pictureFrom_ != from) return "choose one of " + pictureFrom_ + " and " + from;
    r_.pngFile = true;
    r_.pngPath = path;
    pictureFrom_ = from;
    return "";
  }

  Request r_;
  // The option behind each choice, used in messages and to tell a repeat from a conflict. It
  // counts only while the choice itself is set: after '--raw=-' and then '--raw=f' the old name
  // remains here, but output is None again.
  std::string outputFrom_;
  std::string pictureFrom_;
  std::string checkFrom_;
  // Flags kept aside until Finish because options come in any order, and what they mean depends on
  // the rest.
  bool tiles_ = false;
  bool watch_ = false;
  bool diff_ = false;
  bool hold_ = false;
  bool list_ = false;
  bool listDemos_ = false;
  int others_ = 0;  // options other than --list
  OptionSet given_ = 0;  // the options taken
};

const OptionRow* FindShort(char c) {
  for (const OptionRow& s : kOptionRows) {
    // A row without a short form has 0 there, which must not match.
    if (s.shortName != 0 && s.shortName == c) return &s;
  }
  return nullptr;
}

// An exact long name, else the one option the prefix starts. Null with *error.
// An option --help does not list is taken only when spelt in full, so that it
// makes no prefix ambiguous.
const OptionRow* FindLong(const std::string& name, std::string* error) {
  const OptionRow* found = nullptr;
  int matches = 0;
  for (const OptionRow& s : kOptionRows) {
    const std::string full = s.longName;
    // An exact name wins at once, so --list is found although --list-demos starts the same way. An
    // empty name, from '--=x', starts nothing and ends as unknown.
    if (full == name) return &s;
    if (s.section != Section::Hidden && !name.empty() && full.compare(0, name.size(), name) == 0) {
      found = &s;
      ++matches;
    }
  }
  if (matches == 1) return found;
  *error = (matches > 1 ? "ambiguous option " : "unknown option ") + Quoted("--" + name);
  return nullptr;
}

// An optional value may also come as the next argument, but only where that
// argument can mean nothing else: a demo screen's exact name after --demo (which
// takes no PORT, so the name could never have been one), as quorlen1-board
// takes it. Anything else stays an operand.
bool TakesNext(const OptionRow& def, const std::vector<std::string>& args, std::size_t i) {
  if (def.id != Id::Demo || i + 1 >= args.size()) return false;
  // A misspelt name is not taken: it stays an operand, and Finish refuses it with the list of
  // known screens.
  return board::FindDemoScreen(args[i + 1]) != nullptr;
}

}  // namespace

// Options and operands may be mixed. On an error only usageError is filled in and the request
// keeps its defaults; callers must look at usageError first.
ParseResult ParseArguments(const std::vector<std::string>& args) {
  ParseResult result;
  Parser parser;
  std::vector<std::string> operands;
  bool done = false;
  auto fail = [&](const std::string& error) {
    result.usageError = error;
    return result;
  };
  auto apply = [&](const OptionRow& def, const std::string& shown, const std::string* value) {
    if (def.id != Id::List && def.id != Id::ListDemos) parser.Counted();
    std::string error = parser.Apply(def, shown, value, &done);
    // Recorded only once Apply has accepted the option, so CombinationFault sees no refused one.
    if (error.empty()) parser.Given(def.id);
    return error;
  };
  for (std::size_t i = 0; i < args.size() && !done; ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // What follows '--' is taken as it stands, which lets an operand begin with '-'.
      operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // A lone '-' and an empty argument are operands; as PORT, the empty one gets its own error in
    // Finish.
    if (a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    if (a[1] == '-') {
      // Only the first '=' divides: '--raw=a=b' has the name raw and the value 'a=b'.
      const std::size_t eq = a.find('=');
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::string error;
      const OptionRow* def = FindLong(name, &error);
      if (def == nullptr) return fail(error);
      const std::string shown = std::string("--") + def->longName;
      std::string value;
      const bool hasValue = eq != std::string::npos;
      if (hasValue) value = a.substr(eq + 1);
      if (def->arg == Arg::None && hasValue) return fail(shown + " takes no value");
      bool given = hasValue;
      if (def->arg == Arg::Required && !hasValue) {
        if (i + 1 >= args.size()) return fail(shown + " needs a value");
        // A required value is the next argument whatever it looks like, even '--text' or '--'; the
        // ++i keeps the loop from reading it again as an option.
        value = args[++i];
        given = true;
      }
      if (def->arg == Arg::Optional && !hasValue && TakesNext(*def, args, i)) {
        value = args[++i];
        given = true;
      }
      // Null says that no value was given, which Apply tells apart from an empty one.
      error = apply(*def, shown, def->arg == Arg::None || !given ? nullptr : &value);
      if (!error.empty()) return fail(error);
      continue;
    }
    // A bundle of short options; one that takes a value takes the rest of the
    // bundle, or (required only) the next argument.
    for (std::size_t j = 1; j < a.size() && !done; ++j) {
      const OptionRow* def = FindShort(a[j]);
      if (def == nullptr) return fail("unknown option " + Quoted(std::string("-") + a[j]));
      const std::string shown = std::string("-") + a[j];
      std::string error;
      if (def->arg == Arg::None) {
        error = apply(*def, shown, nullptr);
      } else {
        // For an option x that takes a value, '-x5' gives '5' and '-x=5' gives '=5', as no '=' is
        // split off here. Nothing after the letter means no value yet.
        std::string value = a.substr(j + 1);
        bool given = !value.empty();
        if (!given && def->arg == Arg::Required) {
          if (i + 1 >= args.size()) return fail(shown + " needs a value");
          value = args[++i];
          given = true;
        }
        if (!given && TakesNext(*def, args, i)) {
          value = args[++i];
          given = true;
        }
        error = apply(*def, shown, given ? &value : nullptr);
        // The rest of the bundle was the value, so its characters must not be read as options. a
        // still refers to the bundle even where ++i has moved on.
        j = a.size();
      }
      if (!error.empty()) return fail(error);
    }
  }
  // Finish is skipped, so --help works without a PORT and in spite of options that would not
  // combine. A fault met before it has already ended the parse.
  if (done) {
    result.request = parser.request();
    return result;
  }
  const std::string error = parser.Finish(operands);
  if (!error.empty()) return fail(error);
  result.request = parser.request();
  return result;
}

// Has three outcomes: a screen; null with *unknown false, when port is some other kind of line;
// and null with *unknown true, when it has the demo board's form but names no known screen.
const board::DemoScreen* DemoPort(const std::string& port, bool* unknown) {
  *unknown = false;
  const LineKind& kind = LineKindOf(port);
  if (kind.connector != ConnectorKind::DemoBoard) return nullptr;
  const board::DemoScreen* screen = board::FindDemoScreen(AfterPrefix(kind, port));
  *unknown = screen == nullptr;
  return screen;
}

// The network rows of the line kinds, two lines each: the form and its words,
// then an example.
static std::string NetworkLineUsage() {
  std::string text;
  for (const LineKind& kind : LineKinds()) {
    if (!kind.network) continue;
    std::string form = "  " + std::string(kind.form);
    // Pads the form to column 22, where the help begins; a form that reaches it still gets one
    // space. A width of 12 becomes 22, and one of 25 becomes 26.
    form.resize(std::max<std::size_t>(form.size() + 1, 22), ' ');
    text += form + kind.help + "\n" + std::string(22, ' ') + "(quorlen1-grab " + kind.example +
            " --text)\n";
  }
  return text;
}

// Lays the text out from kOptionRows and the line kinds, so a new row shows up under its section
// without a change here. words brings the parts that differ between systems.
std::string UsageText(const UsageWords& words) {
  const auto options = [&words](Section section) {
    std::string text;
    for (const OptionRow& row : kOptionRows) {
      if (row.section != section) continue;
      // A row without help of its own takes the system's words: hold for --hold, raw for any other
      // such row. A new row without help would therefore show the words for raw.
      std::string about = row.help != nullptr ? row.help : row.id == Id::Hold ? words.hold : words.raw;
      if (about.empty()) continue;  // an option this system does not offer
      const std::string max = "{max-scale}";
      const std::size_t at = about.find(max);
      // Fills in the limit that Apply checks --scale against, so help and check agree. Only the
      // first {max-scale} in a row's text is replaced.
      if (at != std::string::npos) about.replace(at, max.size(), std::to_string(MaxPictureScale()));
      text += OptionHelp(row, about);
      if (row.id == Id::Demo) {
        text +=
         board::DemoScreenUsage("                        ", 15);
      }
    }
    return text;
  };
  return std::string(
             "Usage: quorlen1-grab [OPTION]... PORT\n"
             "       quorlen1-grab --demo[=SCREEN] [OPTION]...\n"
             "       quorlen1-grab --list | --list-demos\n"
             "       quorlen1-grab --diff A B [--diff-png FILE]\n") +
         words.intro +
         "\n"
         "Output on stdout (one of):\n" +
         options(Section::Output) +
         "A picture, beside that output (one of):\n" +
         options(Section::Picture) +
         "Beside it:\n" +
         options(Section::Beside) +
         "\n"
         "PORT may also be a serial line on the network, for a board behind ser2net or a\n"
         "device server:\n" +
         NetworkLineUsage() +
         "HOST is a name, an IPv4 address or an IPv6 address in brackets.\n"
         "\n"
         "Checking the screen (a golden file; README: \"Checking a board's screen\"):\n" +
         options(Section::Check) +
         "With --color, the difference names each differing cell's colours.\n"
         "A check's exit status: 0 it holds, 1 the screen differs, 2 bad usage, 3 no\n"
         "screen was captured (the line failed, the reply was refused, or the time ran\n"
         "out), 4 the file could not be read or is not a valid expectation (said before\n"
         "any capture).\n"
         "\n"
         "Comparing two screens kept in files (nothing is captured):\n" +
         options(Section::Compare) +
         "\n" +
         words.files + "\n" + words.exit;
}

// Both the check of --record and Recording::Create ask here, so a name that was accepted opens as
// the same kind. The two picture endings need a test each: the last four characters of 'x.apng'
// are 'apng', not '.png'.
RecordKind RecordKindOf(const std::string& path) {
  if (EndsWithFolded(path, ".cast")) return RecordKind::Cast;
  if (EndsWithFolded(path, ".apng") || EndsWithFolded(path, ".png")) return RecordKind::Pictures;
  return RecordKind::None;
}

}  // namespace quorlen1::grab
