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
//                  "x", "yText", "clip": [left, top, right, bottom]}, ...]}}
//    "check": null when no check was made of the screen (none asked, or no screen
//      to check), else {"kind": "expect"|"wait-for"|"wait-until",
//      "holds": bool, "reason": null when it holds, else why not as stderr says
//      it, "difference": the differing lines and colour rules as stderr shows
//      them ("" when it holds, and for wait-for)}}
// Cells in layout order, as --cells lists them. A later version only adds members.
#pragma once
#include <string>

#include "screen/snapshot.h"

namespace quorlen1::grab {

constexpr int kJsonVersion = 1;

// What a check made of the screen found.
struct CheckResult {
  const char* kind = "expect";  // as the option is named, without its dashes
  bool holds = false;
  std::string reason;      // why it does not hold
  std::string difference;  // the lines that differ, each ended by '\n'
};

// snap is read only when accepted; check, when not null, is the check's result.
// Ends with '\n'.
std::string ScreenJson(const ScreenSnapshot& snap, bool accepted, const std::string& status,
                       const std::string& error, const CheckResult* check = nullptr);

}  // namespace quorlen1::grab
