#!/usr/bin/python3
"""Builds the device font Tarnwick.ttf.

Standard characters come from DejaVu Sans Mono (hinting kept). Box drawing, the
private-use characters and the pair glyphs are drawn here on the pixel grid of the
two cell sizes the screen asks for: 10 x 30 and 12 x 18 pixels.

The code points to cover are read from screen/glyph.cpp, so the font follows the
glyph map whenever it changes. The output is byte-for-byte reproducible: fixed
timestamps, no randomness, sorted inputs.

    /usr/bin/python3 res/font/build_font.py [--output PATH] [--source DejaVuSansMono.ttf]
"""

import argparse
import os
import re
import sys

from fontTools import subset
from fontTools.misc.timeTools import timestampFromString
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables import ttProgram
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
DEFAULT_OUTPUT = os.path.join(ROOT, "res", "Tarnwick.ttf")
GLYPH_MAP_SOURCE = os.path.join(ROOT, "screen", "glyph.cpp")

FAMILY = "Tarnwick"
VERSION = "Version 1.000"
TIMESTAMP = timestampFromString("Thu Jan  1 00:00:00 2026")

# Vertical metrics. Cell = ascent + descent. The ascent is 5/6 of the cell, so the
# baseline falls on a whole pixel at both 30 px (25) and 18 px (15) cells, and
# DejaVu's descenders (-440 at most for the characters used) nearly fit.
ASCENT = 2100
DESCENT = 420
CELL = ASCENT + DESCENT
ADVANCE = 1233  # DejaVu Sans Mono's advance; also the average width GDI scales by

# The four pair glyphs: drawn for both codes of the pairs 0/1, 8/9, 10/11, 12/13.
PAIR_GLYPHS = (0xF001, 0xF009, 0xF00B, 0xF00D)

# Box drawing: arms (up, down, left, right) and weight of each character used.
LIGHT, HEAVY = "light", "heavy"
BOX = {
    0x2500: ("..LR", LIGHT), 0x2502: ("UD..", LIGHT), 0x253C: ("UDLR", LIGHT),
    0x254B: ("UDLR", HEAVY), 0x2524: ("UDL.", LIGHT), 0x251C: ("UD.R", LIGHT),
    0x2534: ("U.LR", LIGHT), 0x252C: (".DLR", LIGHT), 0x252B: ("UDL.", HEAVY),
    0x2523: ("UD.R", HEAVY), 0x253B: ("U.LR", HEAVY), 0x2533: (".DLR", HEAVY),
    0x2518: ("U.L.", LIGHT), 0x2514: ("U..R", LIGHT), 0x2510: (".DL.", LIGHT),
    0x250C: (".D.R", LIGHT),
}

# Stroke bands as fractions of the cell: horizontal bands from the top, vertical
# bands from the left. Chosen to land on whole pixels in the 10 x 30 cell and as
# near as one outline allows in the 12 x 18 cell.
H_BAND = {LIGHT: (15 / 30, 17 / 30), HEAVY: (13 / 30, 17 / 30)}
V_BAND = {LIGHT: (4 / 10, 6 / 10), HEAVY: (3 / 10, 7 / 10)}
# Lines run a little past the cell so that they still join where a renderer rounds
# the scale; the character cell clips them.
OVER_X = 40
OVER_Y = 80

# Hex digits, 3 x 5 dots, for the private-use glyphs.
DIGITS = {
    "0": ("###", "#.#", "#.#", "#.#", "###"), "1": (".#.", "##.", ".#.", ".#.", "###"),
    "2": ("###", "..#", "###", "#..", "###"), "3": ("###", "..#", "###", "..#", "###"),
    "4": ("#.#", "#.#", "###", "..#", "..#"), "5": ("###", "#..", "###", "..#", "###"),
    "6": ("###", "#..", "###", "#.#", "###"), "7": ("###", "..#", "..#", "..#", "..#"),
    "8": ("###", "#.#", "###", "#.#", "###"), "9": ("###", "#.#", "###", "..#", "###"),
    "A": ("###", "#.#", "###", "#.#", "#.#"), "B": ("##.", "#.#", "##.", "#.#", "##."),
    "C": ("###", "#..", "#..", "#..", "###"), "D": ("##.", "#.#", "#.#", "#.#", "##."),
    "E": ("###", "#..", "###", "#..", "###"), "F": ("###", "#..", "###", "#..", "#.."),
}
# Where the two digits sit, in fractions of the cell: three dot columns from the
# left, five dot rows of each digit from the top. In the 16-line geometry each half
# of the cell is one tile, so the upper digit and the lower digit each fill a tile.
DOT_COLS = (2 / 10, 4 / 10, 6 / 10, 8 / 10)
DOT_ROWS = ((3 / 30, 5 / 30, 7 / 30, 9 / 30, 11 / 30, 13 / 30),
            (17 / 30, 19 / 30, 21 / 30, 23 / 30, 25 / 30, 27 / 30))
FRAME_X = (0 / 10, 1 / 10)  # left stroke; the right one mirrors it
FRAME_Y = (0 / 30, 1 / 30)  # top stroke; the bottom one mirrors it


def read_glyph_map(path):
    text = open(path, encoding="utf-8").read()
    body = re.search(r"GlyphMap\s*=\s*\{\{(.*?)\}\};", text, re.S)
    if not body:
        sys.exit("build_font: no GlyphMap table in " + path)
    code_points = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{4})\b", body.group(1))]
    if len(code_points) != 256:
        sys.exit("build_font: GlyphMap has %d entries, not 256" % len(code_points))
    return code_points


def fx(f):
    return round(f * ADVANCE)


def fy(f):
    """Font y of a fraction of the cell measured from its top."""
    return round(ASCENT - f * CELL)


def rect(pen, x0, y0, x1, y1, hole=False):
    """Axis-aligned box in font units; y0 < y1. Clockwise fills, counter-clockwise cuts."""
    points = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    if hole:
        points.reverse()
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def box_glyph(pen, arms, weight):
    top, bottom = ASCENT + OVER_Y, -DESCENT - OVER_Y
    left, right = -OVER_X, ADVANCE + OVER_X
    hb = (fy(H_BAND[weight][1]), fy(H_BAND[weight][0]))  # low, high font y
    vb = (fx(V_BAND[weight][0]), fx(V_BAND[weight][1]))
    # Boxes that abut but never overlap: an anti-aliasing rasteriser adds up the
    # coverage of overlapping contours, which shows as dark knots on thin lines.
    # The horizontal band runs across the centre square, so corners close fully.
    if "L" in arms or "R" in arms:
        rect(pen, left if "L" in arms else vb[0], hb[0], right if "R" in arms else vb[1], hb[1])
    else:
        rect(pen, vb[0], hb[0], vb[1], hb[1])
    if "U" in arms:
        rect(pen, vb[0], hb[1], vb[1], top)
    if "D" in arms:
        rect(pen, vb[0], bottom, vb[1], hb[0])


def digit_dots(pen, digit, rows, hole):
    """Draws a 3 x 5 digit as one box per run of dots in a row (boxes never overlap,
    so cut-outs stay cut under the non-zero fill rule)."""
    for r, line in enumerate(DIGITS[digit]):
        for m in re.finditer(r"#+", line):
            rect(pen, fx(DOT_COLS[m.start()]), fy(rows[r + 1]),
                 fx(DOT_COLS[m.end()]), fy(rows[r]), hole)


def hex_box_glyph(pen, code):
    """A thin frame holding the character code as two stacked hex digits."""
    digits = "%02X" % (code & 0xFF)
    x0, x1 = fx(FRAME_X[0]), fx(FRAME_X[1])
    y_top, y_in = fy(FRAME_Y[0]), fy(FRAME_Y[1])
    rect(pen, x0, fy(1 - FRAME_Y[0]), x1, y_top)                          # left
    rect(pen, ADVANCE - x1, fy(1 - FRAME_Y[0]), ADVANCE - x0, y_top)      # right
    rect(pen, x1, y_in, ADVANCE - x1, y_top)                              # top
    rect(pen, x1, fy(1 - FRAME_Y[0]), ADVANCE - x1, fy(1 - FRAME_Y[1]))   # bottom
    digit_dots(pen, digits[0], DOT_ROWS[0], hole=False)
    digit_dots(pen, digits[1], DOT_ROWS[1], hole=False)


def pair_glyph(pen, code):
    """A solid block, edge to edge so the two tiles of a pair read as one, with the
    pair's two codes (even above, odd below) cut out."""
    odd = code & 0xFF
    rect(pen, -OVER_X, -DESCENT - OVER_Y, ADVANCE + OVER_X, ASCENT + OVER_Y)
    digit_dots(pen, "%X" % ((odd - 1) & 0xF), DOT_ROWS[0], hole=True)
    digit_dots(pen, "%X" % (odd & 0xF), DOT_ROWS[1], hole=True)


def drawn_glyph(code_point):
    pen = TTGlyphPen(None)
    if code_point in BOX:
        box_glyph(pen, *BOX[code_point])
    elif code_point in PAIR_GLYPHS:
        pair_glyph(pen, code_point)
    else:
        hex_box_glyph(pen, code_point)
    glyph = pen.glyph()
    glyph.program = ttProgram.Program()
    glyph.program.fromBytecode(grid_fit_program(len(glyph.coordinates)))
    return glyph


def grid_fit_program(points):
    """TrueType instructions that round every point to the pixel grid, first in y,
    then in x. The drawn glyphs are all upright boxes, so this keeps every edge
    sharp at any size (a dot one and a fifth pixels tall becomes one pixel) while
    lines still reach the cell edges, which lie on whole pixels."""
    code = bytearray()
    for axis in (0x00, 0x01):  # SVTCA[y], SVTCA[x]
        code.append(axis)
        for start in range(0, points, 255):
            batch = list(range(start, min(points, start + 255)))
            if any(i > 255 for i in batch):
                code += bytes([0x41, len(batch)])  # NPUSHW
                for i in batch:
                    code += i.to_bytes(2, "big")
            else:
                code += bytes([0x40, len(batch)]) + bytes(batch)  # NPUSHB
            code += bytes([0x2F]) * len(batch)  # MDAP[round]
    return bytes(code)


def set_names(font, source):
    # The source's copyright and licence travel with the outlines; every name that
    # identifies the font is ours, as that licence asks.
    copyright_text = source["name"].getDebugName(0) + "\nTarnwick additions are in the public domain."
    licence = source["name"].getDebugName(13)
    names = {
        0: copyright_text,
        1: FAMILY,
        2: "Regular",
        3: "%s Regular %s" % (FAMILY, VERSION),
        4: FAMILY,
        5: VERSION,
        6: FAMILY + "-Regular",
        13: licence,
    }
    table = newTable("name")
    table.names = []
    for name_id in sorted(names):
        table.setName(names[name_id], name_id, 3, 1, 0x409)
        table.setName(names[name_id], name_id, 1, 0, 0)
    font["name"] = table


def build(source_path, glyph_map_path, output_path):
    glyph_map = read_glyph_map(glyph_map_path)
    drawn = sorted({cp for cp in glyph_map if cp in BOX or 0xF000 <= cp <= 0xF0FF} | set(PAIR_GLYPHS))
    standard = sorted(set(glyph_map) - set(drawn))
    # Code page 1252 as well, so that an ANSI request finds the font honestly.
    cp1252 = {ord(bytes([b]).decode("cp1252")) for b in list(range(0x20, 0x7F)) + list(range(0x80, 0x100))
              if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)}
    keep = sorted((set(standard) | cp1252) - set(BOX))

    source = TTFont(source_path)
    font = TTFont(source_path, recalcTimestamp=False)
    missing = [cp for cp in keep if cp not in font.getBestCmap()]
    if missing:
        sys.exit("build_font: the source font lacks " + ", ".join("U+%04X" % c for c in missing))

    options = subset.Options()
    options.layout_features = []
    options.drop_tables += ["FFTM", "GPOS", "GSUB", "GDEF"]
    options.hinting = True
    options.notdef_outline = True
    options.glyph_names = True
    options.name_IDs = []
    options.recalc_timestamp = False
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=keep)
    subsetter.subset(font)

    order = list(font.getGlyphOrder())
    cmap = {cp: name for cp, name in font.getBestCmap().items()}
    glyf, hmtx = font["glyf"], font["hmtx"]
    for cp in drawn:
        name = "uni%04X" % cp
        glyph = drawn_glyph(cp)
        glyph.recalcBounds(glyf)
        glyf.glyphs[name] = glyph
        hmtx.metrics[name] = (ADVANCE, glyph.xMin)
        order.append(name)
        cmap[cp] = name
    maxp = font["maxp"]
    longest = max(len(glyf.glyphs["uni%04X" % cp].program.getBytecode()) for cp in drawn)
    maxp.maxSizeOfInstructions = max(maxp.maxSizeOfInstructions, longest)
    maxp.maxStackElements = max(maxp.maxStackElements, 256)
    font.setGlyphOrder(order)
    glyf.glyphOrder = order
    for name in order:  # strict monospace: the average is the advance
        hmtx.metrics[name] = (ADVANCE, hmtx.metrics[name][1])

    table = cmap_format_4(4)
    table.platformID, table.platEncID, table.language = 3, 1, 0
    table.cmap = dict(sorted(cmap.items()))
    unicode_table = cmap_format_4(4)
    unicode_table.platformID, unicode_table.platEncID, unicode_table.language = 0, 3, 0
    unicode_table.cmap = dict(table.cmap)
    font["cmap"].tables = [unicode_table, table]

    head = font["head"]
    head.created = head.modified = TIMESTAMP
    head.fontRevision = 1.0
    head.flags &= ~(1 << 3)  # the renderer may scale by fractional pixels per em

    hhea = font["hhea"]
    hhea.ascent, hhea.descent, hhea.lineGap = ASCENT, -DESCENT, 0

    os2 = font["OS/2"]
    os2.version = 4
    os2.achVendID = "QRLN"
    os2.usWinAscent, os2.usWinDescent = ASCENT, DESCENT
    os2.sTypoAscender, os2.sTypoDescender, os2.sTypoLineGap = ASCENT, -DESCENT, 0
    os2.xAvgCharWidth = ADVANCE
    os2.fsSelection = (1 << 6) | (1 << 7)  # REGULAR, USE_TYPO_METRICS
    os2.sxHeight = glyf["x"].yMax
    os2.sCapHeight = glyf["H"].yMax
    os2.usDefaultChar, os2.usBreakChar, os2.usMaxContext = 0, 0x20, 0
    os2.ulCodePageRange1, os2.ulCodePageRange2 = 1, 0  # Latin 1
    os2.recalcUnicodeRanges(font)
    os2.updateFirstAndLastCharIndex(font)

    font["post"].isFixedPitch = 1
    set_names(font, source)

    os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
    font.save(output_path)
    return len(drawn), len(standard)


def main():
    parser = argparse.ArgumentParser(description="Build the Tarnwick device font.")
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    parser.add_argument("--glyph-map", default=GLYPH_MAP_SOURCE)
    args = parser.parse_args()
    drawn, standard = build(args.source, args.glyph_map, args.output)
    print("build_font: %s: %d standard and %d drawn glyphs" % (args.output, standard, drawn))


if __name__ == "__main__":
    main()
