"""The far end of the line for the Win32 port contract program.

It answers the command bytes that tests/win32/port_contract_win32.cpp sends
(see the table there) on the master side of a pty, and logs every fault it sees
to stderr, so a failing case is explained from both ends.
"""

import os
import select
import sys
import termios
import threading
import time

ALL_BYTES = bytes(range(256))
REQUEST = b"\xf5"
REQUEST_TEXT = b"Screen"
# A 3 x 2 VGA screen in 16x16 tiles; the words and colours hold 0x11 and 0x13
# on purpose, so a line with software flow control would lose them.
SCREEN_REPLY = (bytes([86, 16, 3, 2])
                + b"".join((0x1311 + 0x0101 * k).to_bytes(2, "little") for k in range(6))
                + bytes((7 * j + 0x11) & 0xFF for j in range(256)))
FIRST_RUN = b"abcdefgh"
SECOND_RUN = b"ijklmnop"


class PortPeer:
    def __init__(self, pty):
        self._pty = pty
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self.faults = []
        self.commands = []

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=5)
        return False

    def _fault(self, text):
        self.faults.append(text)
        print(f"peer: {text}", file=sys.stderr, flush=True)

    def _read(self, n, seconds):
        """Up to n bytes, waiting at most `seconds` in all."""
        got = b""
        deadline = time.monotonic() + seconds
        while len(got) < n and not self._stop.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                break
            if not select.select([self._pty.master], [], [], min(left, 0.1))[0]:
                continue
            try:
                chunk = os.read(self._pty.master, n - len(got))
            except OSError:  # no slave open just now
                time.sleep(0.01)
                continue
            got += chunk
        return got

    def _send(self, data):
        os.write(self._pty.master, data)

    def _line_is_115200_8n1(self):
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(self._pty.slave)
        problems = []
        if ispeed != termios.B115200 or ospeed != termios.B115200:
            problems.append(f"speed {ispeed}/{ospeed}")
        if cflag & termios.CSIZE != termios.CS8:
            problems.append("not 8 data bits")
        if cflag & termios.PARENB:
            problems.append("parity on")
        if cflag & termios.CSTOPB:
            problems.append("two stop bits")
        for p in problems:
            self._fault("line settings: " + p)
        return not problems

    def _serve(self):
        while not self._stop.is_set():
            cmd = self._read(1, 0.2)
            if not cmd:
                continue
            self.commands.append(cmd)
            if cmd == b"S":
                self._send(b"K" if self._line_is_115200_8n1() else b"N")
            elif cmd == b"R":
                self._send(ALL_BYTES)
            elif cmd == b"W":
                got = self._read(len(ALL_BYTES), 5)
                ok = got == ALL_BYTES
                if not ok:
                    self._fault(f"received {len(got)} bytes, not 0..255 in order: {got[:32]!r}...")
                self._send(b"K" if ok else b"N")
            elif cmd == REQUEST:
                text = self._read(len(REQUEST_TEXT), 2)
                if text == REQUEST_TEXT:
                    self._send(SCREEN_REPLY)
                else:
                    self._fault(f"screen request followed by {text!r}, not {REQUEST_TEXT!r}")
            elif cmd in (b"G", b"L"):
                self._send(FIRST_RUN)
                time.sleep(0.02 if cmd == b"G" else 0.3)
                self._send(SECOND_RUN)
            else:
                self._fault(f"unknown command {cmd!r}")
