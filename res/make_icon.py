#!/usr/bin/python3
"""Draws the application icon: a small monitor whose screen shows rows of
coloured text cells. Writes quorlen1.ico with nine images: 48, 32 and 16 pixels,
each with 16 colours, 256 colours and 24-bit colour. With --png DIR NAME it
writes the desktop's icon theme sizes instead, as DIR/hicolor/NxN/apps/NAME.png
(RGBA, transparent around the monitor)."""
import struct
import sys
import zlib

# The 16 standard colours; every picture uses only these, so the three depths
# show the same icon.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, GREY, SILVER, WHITE = 0, 8, 7, 15
CELL_COLOURS = [(12, 11), (10, 0), (9, 15), (14, 4), (11, 1), (13, 15), (15, 2)]


def picture(size):
    """Rows of palette indices (None = transparent), top row first."""
    px = [[None] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(size, y1)):
            for x in range(max(0, x0), min(size, x1)):
                px[y][x] = c

    s = size / 48.0
    r = lambda v: int(round(v * s))
    # Stand and foot.
    fill(r(20), r(38), r(28), r(42), GREY)
    fill(r(12), r(42), r(36), r(45), SILVER)
    fill(r(12), r(44), r(36), r(45), GREY)
    # Bezel with a light top-left edge and a dark bottom-right edge.
    fill(r(2), r(4), r(46), r(38), SILVER)
    fill(r(2), r(4), r(46), r(4) + 1, WHITE)
    fill(r(2), r(4), r(2) + 1, r(38), WHITE)
    fill(r(2), r(38) - 1, r(46), r(38), GREY)
    fill(r(46) - 1, r(4), r(46), r(38), GREY)
    # The screen and its text cells.
    sx0, sy0, sx1, sy1 = r(5), r(7), r(43), r(34)
    fill(sx0, sy0, sx1, sy1, BLACK)
    cw = max(2, r(6))
    ch = max(3, r(6))
    gap = 1
    y = sy0 + 1
    row = 0
    while y + ch <= sy1 - 1:
        x = sx0 + 1
        col = 0
        while x + cw <= sx1 - 1:
            bg, fg = CELL_COLOURS[(row * 3 + col) % len(CELL_COLOURS)]
            fill(x, y, x + cw - gap, y + ch - gap, bg)
            # A glyph stroke in the middle of the cell, where it has room.
            if cw >= 4 and ch >= 4:
                mx = x + (cw - gap) // 2
                fill(mx - 1, y + 1, mx, y + ch - gap - 1, fg)
                fill(x + 1, y + 1, x + cw - gap - 1, y + 2, fg)
            x += cw
            col += 1
        y += ch
        row += 1
    # The power light.
    fill(r(40), r(35), r(42), r(37), 10)
    return px


def palette(bits):
    if bits == 4:
        return VGA16
    if bits == 8:
        cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
        pal = VGA16 + cube
        return pal + [(0, 0, 0)] * (256 - len(pal))
    return None


def row_bytes(bits, width):
    return ((width * bits + 31) // 32) * 4


def image(size, bits):
    px = picture(size)
    pal = palette(bits)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bits, 0, 0, 0, 0,
                         len(pal) if pal else 0, 0)
    out = bytearray(header)
    if pal:
        for (r, g, b) in pal:
            out += bytes((b, g, r, 0))
    stride = row_bytes(bits, size)
    for y in reversed(range(size)):  # bottom-up
        line = bytearray(stride)
        for x in range(size):
            c = px[y][x]
            idx = 0 if c is None else c
            if bits == 4:
                line[x // 2] |= idx << (4 if x % 2 == 0 else 0)
            elif bits == 8:
                line[x] = idx
            else:
                r, g, b = (0, 0, 0) if c is None else VGA16[c]
                line[3 * x:3 * x + 3] = bytes((b, g, r))
        out += line
    mstride = row_bytes(1, size)
    for y in reversed(range(size)):
        line = bytearray(mstride)
        for x in range(size):
            if px[y][x] is None:
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return bytes(out)


def main(path):
    images = [(size, bits) for size in (48, 32, 16) for bits in (4, 8, 24)]
    blobs = [image(size, bits) for size, bits in images]
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for (size, bits), blob in zip(images, blobs):
        out += struct.pack('<BBBBHHII', size, size, 16 if bits == 4 else 0, 0, 1, bits,
                           len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    with open(path, 'wb') as f:
        f.write(out)


PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def png(size):
    px = picture(size)
    raw = bytearray()
    for row in px:
        raw.append(0)  # no filter
        for c in row:
            raw += bytes((0, 0, 0, 0)) if c is None else bytes(VGA16[c] + (255,))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def main_png(folder, name):
    import os
    for size in PNG_SIZES:
        d = os.path.join(folder, 'hicolor', '%dx%d' % (size, size), 'apps')
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, name + '.png'), 'wb') as f:
            f.write(png(size))


if __name__ == '__main__':
    if len(sys.argv) > 1 and sys.argv[1] == '--png':
        main_png(sys.argv[2], sys.argv[3])
    else:
        main(sys.argv[1] if len(sys.argv) > 1 else 'quorlen1.ico')
