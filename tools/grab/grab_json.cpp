/*
 * Builds the JSON lines for scripts with nlohmann's ordered_json, which keeps keys in the order
 * they are assigned, so moving a statement moves its key in the output. ScreenJson writes the
 * outer document and fills its screen either with text lines and colour runs from RowsJson or with
 * one object per laid-out cell; CheckJson adds the result of a check. RetractionJson makes a
 * separate small document. Both are dumped without indentation and end with a newline.
 */
#include "tools/grab/grab_json.h"

#include <nlohmann/json.hpp>

#include "tools/grab/grab_format.h"
#include "view/layout.h"
#include "view/text_rendition.h"

namespace quorlen1::grab {
namespace {

using Json = nlohmann::ordered_json;

// Code point 0 stands for no character and becomes null, not a string holding a NUL.
Json OrNull(char32_t cp) { return cp == 0 ? Json(nullptr) : Json(EncodeUtf8(cp)); }
Json CodeOrNull(char32_t cp) { return cp == 0 ? Json(nullptr) : Json(static_cast<unsigned>(cp)); }

Json CheckJson(const CheckResult& check) {
  Json result;
  result["kind"] = check.kind;
  result["holds"] = check.holds;
  result["reason"] = check.holds ? Json(nullptr) : Json(check.reason);
  result["difference"] = check.holds ? std::string() : check.difference;
  // failure may be a null pointer, which must not reach the string constructor, hence the test
  // before it.
  result["failure"] = check.holds || check.failure == nullptr ? Json(nullptr) : Json(check.failure);
  // cells and rules are arrays in each result, empty when nothing is listed, so a reader need not
  // test them for null.
  Json cells = Json::array();
  for (const CellDifference& d : check.cells) {
    Json c;
    // A negative row, like a fileLine of 0 below, means there is none and is written as null.
    c["row"] = d.row < 0 ? Json(nullptr) : Json(d.row);
    c["line"] = d.line;
    c["col"] = d.col;
    c["fileLine"] = d.fileLine == 0 ? Json(nullptr) : Json(d.fileLine);
    c["expected"] = OrNull(d.expected);
    c["expectedCodePoint"] = CodeOrNull(d.expected);
    c["captured"] = OrNull(d.captured);
    c["capturedCodePoint"] = CodeOrNull(d.captured);
    c["nearest"] = d.captured == 0 ? Json(nullptr) : Json(EncodeUtf8(Shown(d.captured, Glyphs::Nearest)));
    cells.push_back(std::move(c));
  }
  result["cells"] = std::move(cells);
  Json rules = Json::array();
  for (const RuleDifference& d : check.rules) {
    Json r;
    r["fileLine"] = d.fileLine;
    r["rule"] = d.rule;
    r["outside"] = d.outside;
    r["characters"] = d.characters;
    // A rule outside the screen has no first wrong cell to describe.
    if (d.outside) {
      r["first"] = nullptr;
    } else {
      r["first"] = {{"row", d.row}, {"line", d.line}, {"col", d.col}, {"textColor", HexColor(d.textColor)},
                    {"bkColor", HexColor(d.bkColor)}};
    }
    rules.push_back(std::move(r));
  }
  result["rules"] = std::move(rules);
  result["cellsNotListed"] = check.cellsNotListed;
  result["rulesNotListed"] = check.rulesNotListed;
  return result;
}

// --json=rows: a text line a string, in both spellings, with its runs of colours.
Json RowsJson(const ScreenSnapshot& snap) {
  Json lines = Json::array();
  int index = 0;
  for (const TextLine& line : TextLines(snap, false)) {
    Json l;
    l["line"] = index++;
    l["rows"] = line.tileRows;
    l["text"] = LineText(line, Glyphs::Font);
    l["nearest"] = LineText(line, Glyphs::Nearest);
    Json runs = Json::array();
    for (std::size_t c = 0; c < line.cells.size();) {
      // e starts on cell c itself, which matches its own colours, so each run has at least one
      // cell and the loop advances. Ten white cells and then 70 grey ones on an 80-column line
      // give col 0 length 10 and col 10 length 70.
      std::size_t e = c;
      const GlyphChoice& g = line.cells[c];
      while (e < line.cells.size() && line.cells[e].textColor == g.textColor && line.cells[e].bkColor == g.bkColor) ++e;
      runs.push_back({{"col", c}, {"length", e - c}, {"textColor", HexColor(g.textColor)},
                      {"bkColor", HexColor(g.bkColor)}});
      c = e;
    }
    l["colors"] = std::move(runs);
    lines.push_back(std::move(l));
  }
  return lines;
}

}  // namespace

std::string ScreenJson(const ScreenSnapshot& snap, bool accepted, const std::string& status,
                       const std::string& error, const CheckResult* check, bool rows) {
  Json doc;
  doc["format"] = rows ? "quorlen1-screen-rows" : "quorlen1-screen";
  doc["version"] = kJsonVersion;
  doc["accepted"] = accepted;
  doc["status"] = status;
  // The error text is passed over when the capture is accepted, whatever the caller gave.
  doc["error"] = accepted ? Json(nullptr) : Json(error);
  if (!accepted) {
    doc["screen"] = nullptr;
  } else {
    Json screen;
    const CellSize size = CellSizeFor(snap.tileMode);
    screen["displayType"] = snap.displayType;
    screen["tileMode"] = snap.tileMode;
    screen["cols"] = snap.cols;
    screen["rows"] = snap.rows;
    screen["cellWidth"] = size.cellWidth;
    screen["cellHeight"] = size.cellHeight;
    if (rows) {
      screen["lines"] = RowsJson(snap);
    } else {
      // Each tile row's text line in --text: a 16x16 character's two rows share one.
      std::vector<int> lineOf(static_cast<std::size_t>(std::max(0, snap.rows)), 0);
      int index = 0;
      for (const TextLine& line : TextLines(snap, false)) {
        for (int r : line.tileRows) lineOf[static_cast<std::size_t>(r)] = index;
        ++index;
      }
      Json cells = Json::array();
      LayoutCells(snap, [&](const ScreenCell& c) {
        Json cell;
        cell["index"] = c.index;
        cell["row"] = c.row;
        cell["col"] = c.col;
        cell["kind"] = c.glyph.kind == GlyphKind::PairGlyph ? "PairGlyph" : "Ordinary";
        cell["codePoint"] = static_cast<unsigned>(c.glyph.codePoint);
        cell["char"] = EncodeUtf8(c.glyph.codePoint);
        cell["textColor"] = HexColor(c.glyph.textColor);
        cell["bkColor"] = HexColor(c.glyph.bkColor);
        cell["lowerHalf"] = c.glyph.lowerHalf;
        cell["x"] = c.x;
        cell["yText"] = c.yText;
        cell["clip"] = {c.clipRect.left, c.clipRect.top, c.clipRect.right, c.clipRect.bottom};
        cell["line"] = c.row >= 0 && c.row < snap.rows ? lineOf[static_cast<std::size_t>(c.row)] : 0;
        cell["nearest"] = EncodeUtf8(Shown(c.glyph.codePoint, Glyphs::Nearest));
        cells.push_back(std::move(cell));
      });
      screen["cells"] = std::move(cells);
    }
    doc["screen"] = std::move(screen);
  }
  doc["check"] = check == nullptr ? Json(nullptr) : CheckJson(*check);
  // The status and reasons are ours and ASCII, but a replaced character must not
  // make the document fail: invalid UTF-8 becomes U+FFFD.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string RetractionJson(long long frame, const std::string& reason) {
  Json doc;
  doc["format"] = "quorlen1-retraction";
  // This format has its own version number, separate from kJsonVersion.
  doc["version"] = 1;
  doc["retracts"] = frame;
  doc["reason"] = reason;
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quorlen1::grab
