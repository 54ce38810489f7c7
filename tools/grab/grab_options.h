// quorlen1-grab's options as one table: a row an option, holding how it is
// spelt, what value it takes, its --help lines, what the shell offers for its
// value and how it may combine with the others. The parser (grab_request.cpp),
// --help (and the manual page help2man makes from it) and the bash completion
// (--print-completion bash, made at build time) all read it, so an option is
// its row, its Request field and what it does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorlen1::grab {

enum class Arg : std::uint8_t { None, Required, Optional };

enum class OptionId : std::uint8_t {
  Text, Tiles, Cells, Json, Output, Png, Raw, Scale, Watch, Timeout, AcceptAny, Color, Glyphs,
  Demo, List, ListDemos, Help, Version, Expect, Wildcard, WaitFor, WaitUntil, Update, Junit,
  PrintCompletion, BusyWait,
  Record, Changes,
  Diff, DiffPng,
  Hold,
  Count,
};

// A set of options, a bit an id.
using OptionSet = std::uint64_t;
static_assert(static_cast<int>(OptionId::Count) <= 64, "OptionSet holds a bit an option");
constexpr OptionSet Bit(OptionId id) { return OptionSet{1} << static_cast<int>(id); }
template <typename... Ids>
constexpr OptionSet SetOf(Ids... ids) {
  return (OptionSet{0} | ... | Bit(ids));
}

// Where --help lists an option (Hidden: nowhere, nor the completion).
enum class Section : std::uint8_t { Hidden, Output, Picture, Beside, Check, Compare };

// What TAB offers for an option's value.
enum class Offer : std::uint8_t {
  Nothing,      // a number, a text or a character: the user's to type
  Files,
  Pictures,     // PNG files and folders, and '-' (stdout)
  Words,        // the row's words
  DemoScreens,  // the demo screens' names, as --list-demos gives them
};

// How an option combines with the others, checked once every option is read:
// all NotWith rules first, then NeedsAll, then NeedsOneOf, each in the table's
// order (so the first fault a command line has is the one said).
struct Combination {
  enum Kind : std::uint8_t { None, NotWith, NeedsAll, NeedsOneOf };
  Kind kind = None;
  OptionSet others = 0;
  const char* why = nullptr;  // the usage error, after "--NAME "
};

struct OptionRow {
  OptionId id;
  char shortName = 0;  // 0: long only
  const char* longName = nullptr;
  Arg arg = Arg::None;
  const char* argName = nullptr;  // FILE, SECONDS...; null when it takes none
  Section section = Section::Hidden;
  // The --help description, a line a '\n', each set in the description column.
  // Null: the system's words (UsageWords).
  const char* help = nullptr;
  Offer offer = Offer::Nothing;
  const char* words = nullptr;  // Offer::Words: the values, one space between
  Combination rules[2] = {};
  // --help's layout as it has always been: a value shown --glyphs=KIND rather
  // than --glyphs KIND, and a spelling that ends one column short of the
  // descriptions followed by one space rather than two.
  bool equalsInHelp = false;
  bool snug = false;

  constexpr OptionRow Help(Section s, const char* text) const {
    OptionRow r = *this;
    r.section = s;
    r.help = text;
    return r;
  }
  constexpr OptionRow Offers(Offer o, const char* w = nullptr) const {
    OptionRow r = *this;
    r.offer = o;
    r.words = w;
    return r;
  }
  constexpr OptionRow Rule(Combination::Kind kind, OptionSet others, const char* why) const {
    OptionRow r = *this;
    r.rules[r.rules[0].kind == Combination::None ? 0 : 1] = Combination{kind, others, why};
    return r;
  }
  constexpr OptionRow ShownWithEquals() const {
    OptionRow r = *this;
    r.equalsInHelp = true;
    return r;
  }
  constexpr OptionRow Snug() const {
    OptionRow r = *this;
    r.snug = true;
    return r;
  }
};

// Every option, in --help's order (a row an id: the definition's size must match).
constexpr std::size_t kOptionCount = static_cast<std::size_t>(OptionId::Count);
extern const OptionRow kOptionRows[kOptionCount];

const OptionRow& Row(OptionId id);

// "--name".
std::string LongSpelling(const OptionRow& row);

// A row's --help lines: "  -r, --raw FILE      " and the first line of about,
// then its other lines in the description column; each ends in '\n'.
std::string OptionHelp(const OptionRow& row, const std::string& about);

// The first rule of the table that the given options break, as a usage error;
// empty when none is.
std::string CombinationFault(OptionSet given);

// The bash completion of quorlen1-grab, made from the table.
std::string BashCompletion();

}  // namespace quorlen1::grab
