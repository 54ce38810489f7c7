#!/usr/bin/python3
"""A minimal board on a pseudo-terminal for the end-to-end tests: it answers every
screen request (0xF5 then "Screen") with one fixed reply, and nothing else.

  pty_board.py --link PATH [--mode 16|32] [--mute]

prints the pty's path on stdout once PATH points at it, then serves until killed.
The reply's words are spaces whose colour set follows the column, so every cell
is a solid block of its background colour wherever the layout puts it."""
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


def reply(mode):
    display, tile, cols, rows = GEOMETRIES[mode]
    out = bytearray((display, tile, cols, rows))
    for row in range(rows):
        for col in range(cols):
            pair = (col + row) % 32
            word = (pair << 11) | 0x20  # a space, even member, upper half
            out += bytes((word & 0xFF, word >> 8))
    for colour_set in range(64):
        pair = colour_set // 2
        long_ = background_byte(pair) | (0xFC << 8) | (0xFC << 16)
        out += long_.to_bytes(4, 'little')
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--link', required=True)
    ap.add_argument('--mode', type=int, choices=(16, 32), default=16)
    ap.add_argument('--mute', action='store_true', help='read requests, never answer')
    args = ap.parse_args()
    master, slave = pty.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    if os.path.lexists(args.link):
        os.unlink(args.link)
    os.symlink(name, args.link)
    print(name, flush=True)
    answer = reply(args.mode)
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
