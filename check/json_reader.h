// A --json document read back into the screen it shows, so that a capture kept
// as a job's artefact can be compared, painted or checked again. Only the cells
// form (format "quorlen1-screen") holds every tile: each cell's glyph, colours
// and half; the rows form keeps text and colour runs, and is refused.
//
// The document is read as a stream of events, never built as a tree, so its
// memory is the snapshot's whatever the document holds: a member nobody wrote
// is skipped, a nesting deeper than any document has, a number or a name out
// of range, a cell given twice or missing end the read with the reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "screen/snapshot.h"

namespace quorlen1 {

// The largest document read: a 255 x 255 screen's cells take about 17 MB, a
// check's lists beside them less than 1 MB.
constexpr std::size_t kMaxJsonDocumentBytes = 32 * 1024 * 1024;

enum class JsonScreenRead : std::uint8_t {
  Screen,    // *snap holds the screen, *status its status line
  NoScreen,  // a document of a capture that was an Error: *why is its error
  Invalid,   // not a screen document Quorlen1 wrote: *why says why
};

// Whether the bytes look like a JSON document at all: after blanks a '{',
// then a member's name or the object's end (a screen line "{ABC" is no such
// start). What else a file may be is then not guessed: a document cut short
// is a damaged document, never read as something else.
bool LooksLikeJson(const std::string& bytes);

// The tile words and colour sets are made anew from the cells: the same
// glyph, colours and half in every cell (a board's own words may differ in
// bits nobody sees, such as which member of a pair glyph a tile names).
JsonScreenRead ReadScreenJson(const std::string& bytes, ScreenSnapshot* snap, std::string* status,
                              std::string* why);

}  // namespace quorlen1
