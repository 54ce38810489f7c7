#include "tools/grab/grab_json.h"

#include <nlohmann/json.hpp>

#include "tools/grab/grab_format.h"
#include "view/layout.h"

namespace quorlen1::grab {

std::string ScreenJson(const ScreenSnapshot& snap, bool accepted, const std::string& status,
                       const std::string& error, const CheckResult* check) {
  nlohmann::ordered_json doc;
  doc["format"] = "quorlen1-screen";
  doc["version"] = kJsonVersion;
  doc["accepted"] = accepted;
  doc["status"] = status;
  doc["error"] = accepted ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(error);
  if (!accepted) {
    doc["screen"] = nullptr;
  } else {
    nlohmann::ordered_json screen;
    const CellSize size = CellSizeFor(snap.tileMode);
    screen["displayType"] = snap.displayType;
    screen["tileMode"] = snap.tileMode;
    screen["cols"] = snap.cols;
    screen["rows"] = snap.rows;
    screen["cellWidth"] = size.cellWidth;
    screen["cellHeight"] = size.cellHeight;
    nlohmann::ordered_json cells = nlohmann::ordered_json::array();
    LayoutCells(snap, [&](const ScreenCell& c) {
      nlohmann::ordered_json cell;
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
      cells.push_back(std::move(cell));
    });
    screen["cells"] = std::move(cells);
    doc["screen"] = std::move(screen);
  }
  if (check == nullptr) {
    doc["check"] = nullptr;
  } else {
    nlohmann::ordered_json result;
    result["kind"] = check->kind;
    result["holds"] = check->holds;
    result["reason"] = check->holds ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(check->reason);
    result["difference"] = check->holds ? std::string() : check->difference;
    doc["check"] = std::move(result);
  }
  // The status and reasons are ours and ASCII, but a replaced character must not
  // make the document fail: invalid UTF-8 becomes U+FFFD.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace quorlen1::grab
