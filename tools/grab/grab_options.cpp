/*
 * Holds the table of command-line options and derives from it the help text, the check of which
 * options go together, and the bash completion script. Each row gives an option's names, how it
 * takes a value, its help, what completion may offer for the value and its rules about other
 * options. OptionHelp lays out one row, CombinationFault tests a set of given options against the
 * rules, and BashCompletion walks the rows several times to build parts of the script before
 * joining them. The table is constant, so the functions share no changing state.
 */
#include "tools/grab/grab_options.h"

namespace quorlen1::grab {
namespace {

using C = Combination;
constexpr OptionSet kChecks = SetOf(OptionId::Expect, OptionId::WaitFor, OptionId::WaitUntil);
// The checks that read a file. --wait-for takes plain text and is left out, so --wildcard and
// --update are refused with it alone.
constexpr OptionSet kFileChecks = SetOf(OptionId::Expect, OptionId::WaitUntil);

// Starts a row for an option without a value; Help, Offers and Rule are then chained onto it. A
// shortName of 0 means there is only the long name.
constexpr OptionRow Flag(OptionId id, char shortName, const char* longName) {
  return OptionRow{id, shortName, longName, Arg::None};
}
// As Flag, for an option with a value. argName is what the help prints for it: after a space or
// '=' when required, as [=NAME] when optional.
constexpr OptionRow Takes(OptionId id, char shortName, const char* longName, Arg arg,
                          const char* argName) {
  return OptionRow{id, shortName, longName, arg, argName};
}

}  // namespace

// Row order shows: completion lists options in it, and among broken rules of one kind the earlier
// row is reported. A conflict between two options need stand in only one of their rows, since
// CombinationFault sees the whole set whatever order the user typed. OptionHelp copies the text it
// is given as it stands, so a placeholder such as {max-scale} has to be replaced before it is
// passed in.
const OptionRow kOptionRows[] = {
    Flag(OptionId::Text, 't', "text")
        .Help(Section::Output,
              "print the screen as UTF-8 text, one line per text line\n"
              "(a 16x16 character's two tile rows make one line)"),
    Flag(OptionId::Tiles, 'T', "tiles").Help(Section::Output, "the same, one line per tile row"),
    Flag(OptionId::Cells, 'c', "cells").Help(Section::Output, "print every cell as a tab-separated table"),
    Takes(OptionId::Json, 'j', "json", Arg::Optional, "FORM")
        .Help(Section::Output,
              "print the capture as one JSON document (version 1: the\n"
              "status, the geometry, every cell; --json=rows: a string\n"
              "a text line and its colour runs); with --watch one a line")
        .Offers(Offer::Words, "cells rows"),
    Takes(OptionId::Output, 'o', "output", Arg::Required, "FILE")
        .Help(Section::Picture,
              "paint the screen into a PNG file ('-': stdout, in place\n"
              "of the output above)")
        .Offers(Offer::Pictures),
    Flag(OptionId::Png, 'p', "png")
        .Help(Section::Picture,
              "the same, into quorlen1-YYYYMMDD-HHMMSS.png here\n"
              "(-2, -3 ... added rather than overwrite a picture)"),
    // What it says of the replay differs by system: UsageWords::raw.
    Takes(OptionId::Raw, 'r', "raw", Arg::Required, "FILE").Help(Section::Beside, nullptr).Offers(Offer::Files),
    Takes(OptionId::Scale, 's', "scale", Arg::Required, "N")
        .Help(Section::Beside,
              "enlarge the picture N times, whole pixels (default 1, up\n"
              "to {max-scale})"),
    Takes(OptionId::Watch, 'w', "watch", Arg::Required, "SECONDS")
        .Help(Section::Beside,
              "capture again every SECONDS (0.1 or more) and redraw the\n"
              "text in place, until interrupted; an Error shows its\n"
              "reason and goes on")
        .Snug(),
    // What a watch keeps and gives.
    Takes(OptionId::Record, 0, "record", Arg::Required, "FILE")
        .Help(Section::Beside,
              "record the watch into FILE, made new, a frame each time\n"
              "the screen changes, until interrupted: FILE.cast the\n"
              "text in colour (asciicast v2), FILE.apng or FILE.png the\n"
              "pictures (an animated PNG, each frame shown until the\n"
              "next)")
        .Offers(Offer::Files)
        .Rule(C::NeedsAll, Bit(OptionId::Watch), "records a watch: it needs --watch SECONDS"),
    Flag(OptionId::Changes, 0, "changes")
        .Help(Section::Beside,
              "with --watch, give a frame (a redraw, a JSON line) only\n"
              "when a cell or the status line has changed")
        .Rule(C::NeedsAll, Bit(OptionId::Watch), "goes with --watch SECONDS"),
    Takes(OptionId::Timeout, 0, "timeout", Arg::Required, "SECONDS")
        .Help(Section::Beside,
              "give up on a capture that takes longer than this\n"
              "(default: only the line's own time-outs)"),
    Takes(OptionId::BusyWait, 0, "busy-wait", Arg::Required, "SECONDS")
        .Help(Section::Beside,
              "wait up to SECONDS for a line another program holds,\n"
              "trying it again, instead of failing at once as busy\n"
              "(within the --timeout, when one is given)"),
    // Where lines are shared: UsageWords::hold (a system that shares none lists it not).
    Flag(OptionId::Hold, 0, "hold")
        .Help(Section::Beside, nullptr)
        .Rule(C::NotWith,
              SetOf(OptionId::Text, OptionId::Tiles, OptionId::Cells, OptionId::Json, OptionId::Output,
                    OptionId::Png, OptionId::Raw, OptionId::Scale, OptionId::Watch, OptionId::Timeout,
                    OptionId::Color, OptionId::Glyphs, OptionId::Expect, OptionId::Wildcard,
                    OptionId::WaitFor, OptionId::WaitUntil, OptionId::Update, OptionId::Junit),
              "only holds the line for others: it takes no output, check, --watch or --timeout"),
    Flag(OptionId::AcceptAny, 0, "accept-any")
        .Help(Section::Beside,
              "accept a whole reply of a board of another kind: any\n"
              "display type, tile mode and size (nothing may follow it)"),
    Takes(OptionId::Color, 0, "color", Arg::Optional, "WHEN")
        .Help(Section::Beside,
              "paint each cell's colours on the text (24-bit colour):\n"
              "auto (default: on a terminal, unless NO_COLOR is set),\n"
              "always (also --color alone), never; none to a console\n"
              "that would show the sequences as text")
        .Offers(Offer::Words, "auto always never"),
    Takes(OptionId::Glyphs, 0, "glyphs", Arg::Required, "KIND")
        .Help(Section::Beside,
              "the special glyphs as the device font's code points\n"
              "(font) or as the nearest standard characters (nearest);\n"
              "default nearest on a terminal, font in files and pipes")
        .Offers(Offer::Words, "font nearest")
        .ShownWithEquals(),
    // --help lists the demo screens below this row.
    Takes(OptionId::Demo, 'd', "demo", Arg::Optional, "SCREEN")
        .Help(Section::Beside,
              "capture a built-in emulated board instead of PORT; a\n"
              "screen's name may also be the next argument (--demo\n"
              "vga32), as --demo takes no PORT; PORT demo:SCREEN is\n"
              "the same:")
        .Offers(Offer::DemoScreens)
        .Snug(),
    Flag(OptionId::List, 'l', "list").Help(Section::Beside, "list the serial ports of this machine"),
    Flag(OptionId::ListDemos, 0, "list-demos").Help(Section::Beside, "list the demo screens' names, one a line"),
    Flag(OptionId::Help, 'h', "help").Help(Section::Beside, "this text"),
    Flag(OptionId::Version, 'V', "version").Help(Section::Beside, "the version"),
    Takes(OptionId::Expect, 0, "expect", Arg::Required, "FILE")
        .Help(Section::Check,
              "compare the screen with FILE, written as --text (or\n"
              "--tiles) prints it; \u2591 matches any cell, blanks at the\n"
              "ends of lines do not count; sections after the screen:\n"
              "\"\u00a7 mask ROWS COLS\" (any character there) and\n"
              "\"\u00a7 colours\", then rules ROWS COLS TEXT [on] BACKGROUND\n"
              "such as 0-1 * #FFFFFF on #0000AA (rows are tile rows, as\n"
              "--cells counts them; N, N-M or *; colours #RRGGBB or *);\n"
              "a first section \"\u00a7 expect\" holds settings (rows: text\n"
              "or tiles, wildcard: CHAR), then \"\u00a7 screen\"")
        .Offers(Offer::Files)
        .Rule(C::NotWith, Bit(OptionId::Watch), "checks one screen; it does not go with --watch"),
    Takes(OptionId::Wildcard, 0, "wildcard", Arg::Required, "CHAR")
        .Help(Section::Check, "the character that matches any cell instead of \u2591")
        .Rule(C::NeedsOneOf, kFileChecks, "goes with --expect or --wait-until"),
    Takes(OptionId::WaitFor, 0, "wait-for", Arg::Required, "TEXT")
        .Help(Section::Check, "capture again until a line of the screen holds TEXT")
        .Rule(C::NotWith, Bit(OptionId::Watch), "checks one screen; it does not go with --watch")
        .Rule(C::NeedsAll, Bit(OptionId::Timeout), "needs --timeout SECONDS, the longest to wait"),
    Takes(OptionId::WaitUntil, 0, "wait-until", Arg::Required, "FILE")
        .Help(Section::Check,
              "capture again until the screen matches FILE\n"
              "(both need --timeout, the longest to wait; errors on the\n"
              "line are retried until then)")
        .Offers(Offer::Files)
        .Rule(C::NotWith, Bit(OptionId::Watch), "checks one screen; it does not go with --watch")
        .Rule(C::NeedsAll, Bit(OptionId::Timeout), "needs --timeout SECONDS, the longest to wait"),
    Flag(OptionId::Update, 0, "update")
        .Help(Section::Check,
              "write the captured screen into the FILE of --expect or\n"
              "--wait-until (made if new), keeping its masks, wildcards,\n"
              "colour rules and settings; exit 0 when it then holds, 1\n"
              "(the file left as it was) when what it keeps does not")
        .Rule(C::NeedsOneOf, kFileChecks, "goes with --expect FILE or --wait-until FILE, the file it writes"),
    Takes(OptionId::Junit, 0, "junit", Arg::Required, "FILE")
        .Help(Section::Check, "write the check's result as a JUnit XML report")
        .Offers(Offer::Files)
        .Rule(C::NeedsOneOf, kChecks, "reports a check: it goes with --expect, --wait-for or --wait-until"),
    // Two screens compared: no capture, and no PORT (B takes its place).
    Takes(OptionId::Diff, 0, "diff", Arg::Required, "A")
        .Help(Section::Compare,
              "compare screen A with screen B, the argument after it\n"
              "(each a --json document, a --raw reply or a golden\n"
              "file) and print the cells that differ; exit 0 the same,\n"
              "1 they differ, 2 a file that cannot be read or used")
        .Offers(Offer::Files)
        .Rule(C::NotWith,
              kChecks | SetOf(OptionId::Text, OptionId::Tiles, OptionId::Cells, OptionId::Json, OptionId::Output,
                              OptionId::Png, OptionId::Raw, OptionId::Watch, OptionId::Demo, OptionId::BusyWait,
                              OptionId::Update, OptionId::Junit),
              "compares two files and prints their difference; it captures nothing, and takes no other output"),
    Takes(OptionId::DiffPng, 0, "diff-png", Arg::Required, "FILE")
        .Help(Section::Compare,
              "paint B with a frame round each cell that differs, into\n"
              "FILE (a new name: -2, -3 ... added rather than overwrite)")
        .Offers(Offer::Pictures)
        .Rule(C::NeedsAll, Bit(OptionId::Diff), "goes with --diff A B, whose B it paints"),
    // For the build: the completion script installed beside the program.
    Takes(OptionId::PrintCompletion, 0, "print-completion", Arg::Required, "SHELL"),
};
// Only the number of rows is compared. Row also needs each id to have its own row, so a new option
// takes a new id and a new row together.
static_assert(sizeof kOptionRows / sizeof kOptionRows[0] == kOptionCount, "a row for every option");

const OptionRow& Row(OptionId id) {
  for (const OptionRow& row : kOptionRows) {
    if (row.id == id) return row;
  }
  return kOptionRows[0];  // unreachable: the static_assert and the test hold a row an id
}

std::string LongSpelling(const OptionRow& row) { return std::string("--") + row.longName; }

// about is the description to print, its lines parted by newlines. It is passed in rather than
// taken from the row, where --raw and --hold have a null text. Later lines are indented to the
// description column, and the result ends with a newline.
std::string OptionHelp(const OptionRow& row, const std::string& about) {
  constexpr std::size_t kColumn = 22;  // where the descriptions start
  // Without a short name six blanks stand in for the width of "-t, " and its indent, so the long
  // names line up.
  std::string line = row.shortName != 0 ? std::string("  -") + row.shortName + ", " : std::string(6, ' ');
  line += LongSpelling(row);
  if (row.arg == Arg::Required) line += (row.equalsInHelp ? "=" : " ") + std::string(row.argName);
  if (row.arg == Arg::Optional) line += "[=" + std::string(row.argName) + "]";
  // A spelling that reaches the column is parted from its description by two
  // spaces, as help2man reads an option's line.
  if (line.size() + 1 < kColumn || (row.snug && line.size() < kColumn)) {
    // At least two blanks normally remain: --output FILE with its short name and indent is 19 long
    // and gets three. A snug row may make do with one: --watch SECONDS comes to 21 and still fits.
    line.resize(kColumn, ' ');
  } else {
    // --timeout SECONDS with its indent is 23 long, already past the column, so its first
    // description line starts at 25 while the later ones start at 22.
    line += "  ";
  }
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t end = about.find('\n', start);
    if (!first) line += std::string(kColumn, ' ');
    line += about.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
    // A newline at the very end of about ends the loop rather than adding an empty indented line;
    // an empty about still gives one line.
    if (end == std::string::npos || end + 1 == about.size()) break;
    start = end + 1;
  }
  return line;
}

// Returns the message for the first broken rule, or an empty string when none is. One kind is
// tried over all rows before the next, so a conflict is reported ahead of a missing companion:
// --wait-for with --watch and no --timeout gets the complaint about --watch, not the one about
// --timeout.
std::string CombinationFault(OptionSet given) {
  for (const C::Kind kind : {C::NotWith, C::NeedsAll, C::NeedsOneOf}) {
    for (const OptionRow& row : kOptionRows) {
      if ((given & Bit(row.id)) == 0) continue;
      for (const Combination& rule : row.rules) {
        if (rule.kind != kind) continue;
        // NotWith breaks on any shared bit, NeedsAll when a single wanted bit is missing,
        // NeedsOneOf when none is there. --junit with --expect shares one bit with kChecks and
        // passes; --junit alone shares none and fails.
        const bool broken = kind == C::NotWith    ? (given & rule.others) != 0
                            : kind == C::NeedsAll ? (given & rule.others) != rule.others
                                                  : (given & rule.others) == 0;
        if (broken) return LongSpelling(row) + " " + rule.why;
      }
    }
  }
  return "";
}

namespace {

// "-r|--raw".
std::string Pattern(const OptionRow& row) {
  // The bar separates alternatives in a bash case pattern, so either spelling picks the same arm.
  return (row.shortName != 0 ? std::string("-") + row.shortName + "|" : std::string()) + LongSpelling(row);
}

// The case arm for the options of one offer that take the next word as their value.
std::string PrevArm(Offer offer, const std::string& body) {
  std::string patterns;
  for (const OptionRow& row : kOptionRows) {
    // An optional value comes after '=' in the same word, so only a required one is sure to be the
    // word after the option. Hidden rows never reach the script.
    if (row.section == Section::Hidden || row.offer != offer || row.arg != Arg::Required) continue;
    patterns += (patterns.empty() ? "" : "|") + Pattern(row);
  }
  // With no matching option there must be no arm at all: an empty pattern before the parenthesis
  // is a bash syntax error. body is added as it is and has to bring its own ;; to close the arm.
  return patterns.empty() ? "" : "        " + patterns + ")\n" + body;
}

}  // namespace

// Builds the script in pieces, each from its own pass over the table: the option words, the values
// offered after '=', and the case arms for a value in the next word. The pieces are then set into
// a fixed shell text. A new kind of Offer needs its own arm here, or its option gets no completion
// for the value.
std::string BashCompletion() {
  // Every option, --NAME= beside those whose value may only follow an '='.
  std::string opts;
  // Length of the line being built, not counting what stands before its first word; 0 means no
  // word is on it yet, so no blank goes before the next.
  std::size_t width = 0;
  for (const OptionRow& row : kOptionRows) {
    if (row.section == Section::Hidden) continue;
    std::string words = LongSpelling(row);
    // --json is listed twice, as --json and --json=, because both are valid to type.
    if (row.arg == Arg::Optional) words += " " + LongSpelling(row) + "=";
    for (std::size_t at = 0; at < words.size();) {
      const std::size_t space = words.find(' ', at);
      const std::string word = words.substr(at, space == std::string::npos ? std::string::npos : space - at);
      at = space == std::string::npos ? words.size() : space + 1;
      // The 1 is the blank before the word: at width 80, --text would make 87, so it goes on a new
      // line. compgen -W splits at newlines as it does at blanks, so the breaks do not change the
      // list.
      if (width > 0 && width + 1 + word.size() > 84) {
        opts += "\n                ";
        width = 0;
      } else if (width > 0) {
        opts += " ";
        ++width;
      }
      opts += word;
      width += word.size();
    }
  }
  std::string values;  // [--NAME]=WORDS: the values each option offers
  for (const OptionRow& row : kOptionRows) {
    if (row.section == Section::Hidden) continue;
    // Each entry starts with a blank, and the first one is cut off when the script is put
    // together. The words go between single quotes, so they must not hold one.
    if (row.offer == Offer::Words) values += " [" + LongSpelling(row) + "]='" + row.words + "'";
    if (row.offer == Offer::DemoScreens) values += " [" + LongSpelling(row) + "]=$screens";
  }
  std::string words;  // required values from a list, as the next word
  for (const OptionRow& row : kOptionRows) {
    // --glyphs is the one row in the table that passes; --json and --color offer words too, but
    // their value is optional and is completed after '=' through values.
    if (row.section == Section::Hidden || row.offer != Offer::Words || row.arg != Arg::Required) continue;
    // Where bash splits at '=', the word after the option may be a lone '='. The arm then does
    // nothing, and the code after the case offers the values.
    words += "        " + Pattern(row) +
             ")\n"
             "            if [[ $cur != = ]]; then\n"
             "                COMPREPLY=($(compgen -W '" + row.words + "' -- \"$cur\")); return\n"
             "            fi ;;\n";
  }
  std::string screens;  // an optional demo screen, which may be the next word
  for (const OptionRow& row : kOptionRows) {
    // No test for a required value here: --demo has an optional one, yet a screen's name may also
    // stand as the next word. A word starting with '-' passes by and is completed as an option.
    if (row.section == Section::Hidden || row.offer != Offer::DemoScreens) continue;
    screens += "        " + Pattern(row) +
               ")\n"
               "            # A screen's name may follow as its own word (it is never a PORT).\n"
               "            if [[ $cur != -* && $cur != = ]]; then\n"
               "                COMPREPLY=($(compgen -W \"$screens\" -- \"$cur\")); return\n"
               "            fi ;;\n";
  }
  // Order matters in the script. screens is set before values and demos, which use it. The case on
  // $prev comes first, and an arm that applies returns; what it lets through is tried as a value
  // after '=', then as an option, and last as a port, a demo board or a file. The Nothing arm
  // returns an empty list, so an option that wants a number is not followed by port names. substr
  // drops the blank before the first entry of values.
  return std::string(
             "# bash completion for quorlen1-grab                              -*- shell-script -*-\n"
             "# Made by quorlen1-grab --print-completion bash from its table of options.\n"
             "_quorlen1_grab()\n"
             "{\n"
             "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
             "    # The demo screens' names, as the program itself lists them.\n"
             "    local screens=$(\"${COMP_WORDS[0]}\" --list-demos 2>/dev/null || quorlen1-grab --list-demos 2>/dev/null)\n"
             "    local opts='") +
         opts +
         "'\n"
         "    COMPREPLY=()\n"
         "    case $prev in\n" +
         PrevArm(Offer::Files,
                 "            COMPREPLY=($(compgen -f -- \"$cur\")); compopt -o filenames 2>/dev/null; return ;;\n") +
         PrevArm(Offer::Pictures,
                 "            COMPREPLY=($(compgen -f -X '!*.png' -- \"$cur\") $(compgen -d -- \"$cur\"))\n"
                 "            [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)  # stdout\n"
                 "            compopt -o filenames 2>/dev/null; return ;;\n") +
         words +
         PrevArm(Offer::Nothing, "            return ;;  # a number, the text or the character\n") + screens +
         "    esac\n"
         "    # bash splits --demo=SCREEN at the '=' (COMP_WORDBREAKS): --demo, =, SCREEN;\n"
         "    # the same for --color=WHEN and --glyphs=KIND.\n"
         "    local -A values=(" +
         values.substr(values.empty() ? 0 : 1) +
         ")\n"
         "    if [[ $cur == = && -n ${values[$prev]-} ]]; then\n"
         "        COMPREPLY=($(compgen -W \"${values[$prev]}\" -- ''))\n"
         "        return\n"
         "    fi\n"
         "    if [[ $prev == = && $COMP_CWORD -ge 2 && -n ${values[${COMP_WORDS[COMP_CWORD-2]}]-} ]]; then\n"
         "        COMPREPLY=($(compgen -W \"${values[${COMP_WORDS[COMP_CWORD-2]}]}\" -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    if [[ $cur == --*=* && -n ${values[${cur%%=*}]-} ]]; then  # where '=' does not break words\n"
         "        COMPREPLY=($(compgen -W \"${values[${cur%%=*}]}\" -- \"${cur#*=}\"))\n"
         "        return\n"
         "    fi\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == --*= ]] && compopt -o nospace 2>/dev/null\n"
         "        return\n"
         "    fi\n"
         "    # PORT: the serial devices of this machine, by their stable names first;\n"
         "    # USB adapters, then the built-in ports of a PC and of a Raspberry Pi; and the\n"
         "    # two network forms (HOST and PORT are the user's to type), and the demo boards.\n"
         "    local ports=$(compgen -G '/dev/serial/by-id/*'; compgen -G '/dev/ttyUSB*'\n"
         "                  compgen -G '/dev/ttyACM*'; compgen -G '/dev/ttyS[0-9]*'\n"
         "                  compgen -G '/dev/ttyAMA[0-9]*')\n"
         "    local demos=$(for s in $screens; do printf 'demo:%s ' \"$s\"; done)\n"
         "    COMPREPLY=($(compgen -W \"$ports tcp: rfc2217:// $demos\" -- \"$cur\") $(compgen -f -- \"$cur\"))\n"
         "    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == @(tcp:|rfc2217://) ]]; then\n"
         "        compopt -o nospace 2>/dev/null\n"
         "    else\n"
         "        compopt -o filenames 2>/dev/null\n"
         "    fi\n"
         "} &&\n"
         "    complete -F _quorlen1_grab quorlen1-grab\n"
         "\n"
         "# ex: filetype=sh\n";
}

}  // namespace quorlen1::grab
