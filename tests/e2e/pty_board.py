#!/usr/bin/python3
"""A minimal board on a pseudo-terminal for the end-to-end tests: it answers every
screen request (0xF5 then "Screen") with one fixed reply, and nothing else.

  pty_board.py --link PATH [--mode 16|32] [--mute] [--text]

prints the pty's path on stdout once PATH points at it, then serves until killed.
The reply's words are spaces whose colour set follows the column, so every cell
is a solid block of its background colour wherever the layout puts it. With
--text the cells show the letters A to Z in black instead of spaces."""
import argparse
import os
import pty
import select
import sys
import tty

REQUEST = b'\xf5Screen'

# (display type, tile mode, cols, rows) of the two geometries.
GEOMETRIES = {16: (86, 16, 40, 30), 32: (88, 32, 32, 10)}


def background_byte(pair):
    """Colour byte %RRGGBBxx of colour pair `pair`'s background; never black, so
    a painted cell always differs from an unpainted black screen."""
    return (((pair * 37) % 63) + 1) << 2


TEXT_COLOUR_BYTE = 0x00  # black, unlike every background


def letter(col):
    return 0x41 + col % 26


def reply(mode, text=False):
    display, tile, cols, rows = GEOMETRIES[mode]
    out = bytearray((display, tile, cols, rows))
    for row in range(rows):
        for col in range(cols):
            pair = (col + row) % 32
            # A space (or a letter), even member, upper half. The member bit is
            # the code's low bit, bits 7..1 the pair.
            code = letter(col) if text else 0x20
            word = (pair << 11) | ((code & 1) << 10) | (code & 0xFE)
            out += bytes((word & 0xFF, word >> 8))
    for colour_set in range(64):
        pair = colour_set // 2
        long_ = background_byte(pair) | (TEXT_COLOUR_BYTE << 8) | (0xFC << 16)
        out += long_.to_bytes(4, 'little')
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--link', required=True)
    ap.add_argument('--mode', type=int, choices=(16, 32), default=16)
    ap.add_argument('--mute', action='store_true', help='read requests, never answer')
    ap.add_argument('--text', action='store_true', help='letters instead of spaces')
    args = ap.parse_args()
    master, slave = pty.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    if os.path.lexists(args.link):
        os.unlink(args.link)
    os.symlink(name, args.link)
    print(name, flush=True)
    answer = reply(args.mode, args.text)
    pending = b''
    while True:
        ready, _, _ = select.select([master], [], [], 1.0)
        if not ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            continue
        pending += data
        while REQUEST in pending and not args.mute:
            pending = pending[pending.index(REQUEST) + len(REQUEST):]
            os.write(master, answer)
        pending = pending[-len(REQUEST):]


if __name__ == '__main__':
    sys.exit(main())
