#!/usr/bin/python3
"""A minimal board on a pseudo-terminal for the end-to-end tests: it answers every
screen request (0xF5 then "Screen") with one fixed reply, and nothing else.

In a test: Board(pty, mode=16, mute=False, text=False, short_words=0) serves the master end of
a pty from wine_env.open_pty on a thread until stop(). From the shell:

  pty_board.py --link PATH [--mode 16|32] [--mute] [--text]

prints the pty's path on stdout once PATH points at it, then serves until killed.
The reply's words are spaces whose colour set follows the column, so every cell
is a solid block of its background colour wherever the layout puts it. With
--text the cells show the letters A to Z in black instead of spaces."""
import argparse
import os
import select
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'wine'))
from wine_env import open_pty  # noqa: E402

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


class Board:
    """Answers the screen requests that reach the master end of `pty`."""

    def __init__(self, pty, mode=16, mute=False, text=False, short_words=0):
        self._master = pty.master
        self._answer = None if mute else reply(mode, text)
        if self._answer is not None and short_words:
            # Ends the answer that many bytes before the word block's end.
            _, _, cols, rows = GEOMETRIES[mode]
            self._answer = self._answer[:4 + 2 * cols * rows - short_words]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self.serve, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)

    def serve(self):
        pending = b''
        while not self._stop.is_set():
            if not select.select([self._master], [], [], 0.2)[0]:
                continue
            try:
                data = os.read(self._master, 4096)
            except OSError:
                continue
            pending += data
            while REQUEST in pending and self._answer is not None:
                pending = pending[pending.index(REQUEST) + len(REQUEST):]
                os.write(self._master, self._answer)
            pending = pending[-len(REQUEST):]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--link', required=True)
    ap.add_argument('--mode', type=int, choices=(16, 32), default=16)
    ap.add_argument('--mute', action='store_true', help='read requests, never answer')
    ap.add_argument('--text', action='store_true', help='letters instead of spaces')
    args = ap.parse_args()
    pty = open_pty()
    if os.path.lexists(args.link):
        os.unlink(args.link)
    os.symlink(pty.slave_path, args.link)
    print(pty.slave_path, flush=True)
    Board(pty, args.mode, args.mute, args.text).serve()


if __name__ == '__main__':
    sys.exit(main())
