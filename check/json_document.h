// The capture as one JSON document for scripts (--json), one line long so that
// --watch --json writes JSON Lines. Its shape, version 1:
//   {"format": "quorlen1-screen", "version": 1,
//    "accepted": true|false, "status": the status line as read ("" when none),
//    "error": null, or the reason the capture is an Error,
//    "screen": null when not accepted, else
//      {"displayType", "tileMode", "cols", "rows", "cellWidth", "cellHeight",
//       "cells": [{"index", "row", "col", "kind": "Ordinary"|"PairGlyph",
//                  "codePoint": number, "char": the glyph as a string,
//                  "textColor": "#RRGGBB", "bkColor": "#RRGGBB", "lowerHalf": bool,
//                  "x", "yText", "clip": [left, top, right, bottom],
//                  "line": its text line in --text, "nearest": the standard
//                  character shown for it}, ...]}}
//    "check": null when no check was made of the screen (none asked, or no screen
//      to check), else {"kind": "expect"|"wait-for"|"wait-until",
//      "holds": bool, "reason": null when it holds, else why not as stderr says
//      it, "difference": the differing lines and colour rules as stderr shows
//      them ("" when it holds, and for wait-for), "failure": null when it holds,
//      else "differs"|"no-screen"|"invalid-expectation", "cells": each differing
//      cell {"row" (null: off the screen), "line", "col", "fileLine", "expected",
//      "expectedCodePoint", "captured", "capturedCodePoint", "nearest"}, "rules":
//      each colour rule that does not hold {"fileLine", "rule", "outside",
//      "characters", "first": {"row", "line", "col", "textColor", "bkColor"}},
//      "cellsNotListed", "rulesNotListed": how many more differ than are listed
//      (the first 16 lines that differ, the first 64 rules)}}
// The schemas are docs/schema/quorlen1-screen.json and quorlen1-screen-rows.json.
// Cells in layout order, as --cells lists them. A later version only adds members.
#pragma once
#include <string>

#include "check/expectation.h"
#include "screen/snapshot.h"

namespace quorlen1 {

constexpr int kJsonVersion = 1;

// What a check made of the screen found.
struct CheckResult {
  const char* kind = "expect";  // as the option is named, without its dashes
  bool holds = false;
  std::string reason;      // why it does not hold
  std::string difference;  // the lines that differ, each ended by '\n'
  // Why it does not hold, as a word: "differs" (the screen is not as expected),
  // "no-screen" (none was captured: the line failed, the reply was refused or
  // the time ran out), "invalid-expectation" (the file could not be used).
  const char* failure = nullptr;
  // The differing cells and the colour rules that do not hold (expect,
  // wait-until), as many as a difference lists (expectation.h), then how many
  // more; cut: the comparison was stopped before its end.
  std::vector<CellDifference> cells;
  std::vector<RuleDifference> rules;
  int cellsNotListed = 0, rulesNotListed = 0;
  bool cut = false;
};

// snap is read only when accepted; check, when not null, is the check's result.
// Ends with '\n'.
// rows: the compact form (--json=rows), format "quorlen1-screen-rows": in place
// of "cells", "lines", each {"line", "rows": its tile rows, "text", "nearest",
// "colors": [{"col", "length", "textColor", "bkColor"}, ...]}.
std::string ScreenJson(const ScreenSnapshot& snap, bool accepted, const std::string& status,
                       const std::string& error, const CheckResult* check = nullptr,
                       bool rows = false);

// The line of --watch --json that withdraws an earlier one: the frame
// (counted from 1, every document a frame) was found misframed afterwards.
//   {"format": "quorlen1-retraction", "version": 1, "retracts": frame,
//    "reason": why}
std::string RetractionJson(long long frame, const std::string& reason);

}  // namespace quorlen1
