"""The far end of the line for the Win32 port contract program.

It sits on the master side of a pty (the Windows program's COM3) and takes its
orders over a separate control channel: a TCP socket on 127.0.0.1 whose port
number the program gets in QUORLEN1_LINE_CONTROL. The line itself carries only
what the test means it to carry.

One command a line, one answer a line; bytes travel as hex:
  reset                    wait for pending sends, drop everything queued on the
                           line both ways, forget what was received and any armed
                           answer; the line is left raw at 9600 baud, 2 stop bits
  send P:HEX P:HEX ...     send each piece after a pause of P ms; answers at once
  received N MS            all bytes received since the reset, waiting up to MS
                           ms for N of them
  answer HEX1 HEX2         once the bytes received end with HEX1, send HEX2
  flow R X                 set RTS/CTS (R) and XON/XOFF (X) flow control, 0 or 1
  getflow                  "R X" as the line has them now
  line                     "baud=B bits=N parity=0|1 stop=1|2" as the line is set
Faults are logged to stderr and counted, so a failing case is explained from
both ends.
"""

import os
import select
import socket
import sys
import termios
import threading
import time
import tty

SPEEDS = {getattr(termios, f"B{b}"): b for b in (1200, 2400, 4800, 9600, 19200, 38400,
                                                  57600, 115200, 230400)}


class PortPeer:
    def __init__(self, pty):
        self._pty = pty
        self._stop = threading.Event()
        self._lock = threading.Condition()
        self._received = bytearray()
        self._armed = None  # (expected tail, reply)
        self._senders = []
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(1)
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self.faults = []
        self._threads = [threading.Thread(target=self._read_line, daemon=True),
                         threading.Thread(target=self._serve, daemon=True)]

    def __enter__(self):
        self._reset()
        for t in self._threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        for t in self._threads + self._senders:
            t.join(timeout=5)
        self._listener.close()
        return False

    def _fault(self, text):
        self.faults.append(text)
        print(f"peer: {text}", file=sys.stderr, flush=True)

    # -- the line ---------------------------------------------------------
    def _read_line(self):
        while not self._stop.is_set():
            if not select.select([self._pty.master], [], [], 0.05)[0]:
                continue
            try:
                chunk = os.read(self._pty.master, 4096)
            except OSError:
                time.sleep(0.01)
                continue
            with self._lock:
                self._received += chunk
                if self._armed and self._received.endswith(self._armed[0]):
                    reply = self._armed[1]
                    self._armed = None
                    self._start_sending([(0, reply)])
                self._lock.notify_all()

    def _write(self, data):
        view = memoryview(data)
        while view and not self._stop.is_set():
            if not select.select([], [self._pty.master], [], 2)[1]:
                self._fault(f"line stayed full; {len(view)} bytes not sent")
                return
            view = view[os.write(self._pty.master, view):]

    def _start_sending(self, pieces):
        def run():
            for pause_ms, data in pieces:
                time.sleep(pause_ms / 1000)
                self._write(data)
        t = threading.Thread(target=run, daemon=True)
        with self._lock:
            self._senders.append(t)
        t.start()

    def _reset(self):
        with self._lock:
            senders = list(self._senders)
        for t in senders:
            t.join(timeout=5)
        with self._lock:
            self._senders = [t for t in self._senders if t.is_alive()]
        if self._senders:
            self._fault("a send was still running at reset")
        tty.setraw(self._pty.slave)
        attrs = termios.tcgetattr(self._pty.slave)
        attrs[2] |= termios.CSTOPB
        attrs[2] &= ~termios.CRTSCTS
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self._pty.slave, termios.TCSANOW, attrs)
        termios.tcflush(self._pty.slave, termios.TCIOFLUSH)
        time.sleep(0.02)  # whatever the reader was holding has landed
        with self._lock:
            self._received.clear()
            self._armed = None

    # -- the control channel ----------------------------------------------
    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            with conn:
                conn.settimeout(None)
                self._converse(conn.makefile("rwb", buffering=0))

    def _converse(self, stream):
        for raw in stream:
            words = raw.decode("ascii").split()
            try:
                answer = self._command(words)
            except Exception as e:  # a malformed command is the test's fault; say so
                self._fault(f"command {words!r} failed: {e}")
                answer = "error"
            stream.write(answer.encode("ascii") + b"\n")

    def _command(self, words):
        cmd, args = words[0], words[1:]
        if cmd == "reset":
            self._reset()
            return "ok"
        if cmd == "send":
            pieces = []
            for piece in args:
                pause, _, data = piece.partition(":")
                pieces.append((int(pause), bytes.fromhex(data)))
            self._start_sending(pieces)
            return "ok"
        if cmd == "received":
            at_least, wait_ms = int(args[0]), int(args[1])
            deadline = time.monotonic() + wait_ms / 1000
            with self._lock:
                while len(self._received) < at_least:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self._lock.wait(left)
                return self._received.hex()
        if cmd == "answer":
            with self._lock:
                self._armed = (bytes.fromhex(args[0]), bytes.fromhex(args[1]))
            return "ok"
        attrs = termios.tcgetattr(self._pty.slave)
        soft = termios.IXON | termios.IXOFF
        if cmd == "flow":
            attrs[2] = attrs[2] | termios.CRTSCTS if args[0] == "1" else attrs[2] & ~termios.CRTSCTS
            attrs[0] = attrs[0] | soft if args[1] == "1" else attrs[0] & ~soft
            termios.tcsetattr(self._pty.slave, termios.TCSANOW, attrs)
            return "ok"
        if cmd == "getflow":
            rtscts = 1 if attrs[2] & termios.CRTSCTS else 0
            xonxoff = 1 if attrs[0] & soft == soft else 0
            return f"{rtscts} {xonxoff}"
        if cmd == "line":
            bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}
            baud = SPEEDS.get(attrs[5], attrs[5]) if attrs[4] == attrs[5] else "mixed"
            return (f"baud={baud} bits={bits[attrs[2] & termios.CSIZE]} "
                    f"parity={1 if attrs[2] & termios.PARENB else 0} "
                    f"stop={2 if attrs[2] & termios.CSTOPB else 1}")
        raise ValueError("unknown command")
