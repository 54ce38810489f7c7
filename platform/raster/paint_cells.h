// A whole snapshot painted at once: the pixels DrawScreen gives on a RasterSurface,
// bit for bit, at a fraction of the cost. Every cell keeps to its own clip
// rectangle and those never overlap, so cells are painted in any order, rows of
// them on several threads; a cell is a mask made once per kind of word (glyph
// coverage, where its background lies) coloured in, or a copy of the same word
// painted earlier.
#pragma once
#include "platform/raster/raster_font.h"
#include "platform/raster/raster_surface.h"
#include "screen/snapshot.h"
#include "view/layout.h"

namespace quorlen1 {

// Paints snap into image, which covers area (SnapshotArea) exactly at scale 1.
// Every pixel is written, the dialog face colour where no cell paints, so image
// may hold anything before. Glyphs come from font, which must be sized for the
// snapshot's tile kind; they are rasterised on this thread only. False, with
// image untouched, for a layout whose cells reach past their row's band, which
// only DrawScreen paints.
bool PaintCells(const ScreenSnapshot& snap, ScreenFont& font, const Rect& area, RgbImage& image);

}  // namespace quorlen1
