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
// Cells in layout order, as --cells lists them. A later version only adds members.
#pragma once
#include <string>

#include "screen/snapshot.h"

namespace quorlen1::grab {

constexpr int kJsonVersion = 1;

// snap is read only when accepted. Ends with '\n'.
std::string ScreenJson(const ScreenSnapshot& snap, bool accepted, const std::string& status,
                       const std::string& error);

}  // namespace quorlen1::grab
