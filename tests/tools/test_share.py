"""One line, many programs: a line held by a Quorlen1 program (a quorlen1-grab
--hold keeper, a --watch) serves the others of the same user through its socket.
Against real processes on the emulated board's pty: every output of the command,
the Python module and a pytest run is byte for byte a direct capture's; clients
killed mid-request, one that never reads, 50 at once, a holder killed or ended
while it serves, a holder that lies, and a client of another user refused."""
import ctypes
import hashlib
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from time_margin import bound, margin  # noqa: E402

BUILD = os.environ["Q1_BUILD"]
GRAB = os.path.join(BUILD, "tools/grab/quorlen1-grab")
VIEW = os.path.join(BUILD, "viewer/quorlen1-view")  # built where Qt 6 is
BOARD = os.path.join(BUILD, "tools/board/quorlen1-board")
PYTHON_PACKAGE = os.path.join(BUILD, "python")
HAVE_MODULE = os.path.isdir(os.path.join(PYTHON_PACKAGE, "quorlen1"))
PYTHON = "/usr/bin/python3"  # Debian's, which the module is built for and has pytest
STATUS = "Cols= 64, Rows= 48, BytesRead=6400, Type=XGA, Mode=16x16"


def digest(data):
    return hashlib.sha256(data).hexdigest()


def fnv1a(text):
    h = 14695981039346656037
    for b in text.encode():
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def frame(kind, payload, magic=b"Q1SH", version=1):
    return magic + bytes([version, kind, 0, 0]) + struct.pack("<I", len(payload)) + payload


def text_payload(text):
    data = text.encode()
    return struct.pack("<I", len(data)) + data


def read_frame(sock):
    """(kind, payload) of the next frame, or None at the end of the stream."""
    header = b""
    while len(header) < 12:
        more = sock.recv(12 - len(header))
        if not more:
            return None
        header += more
    length = struct.unpack("<I", header[8:12])[0]
    payload = b""
    while len(payload) < length:
        more = sock.recv(length - len(payload))
        if not more:
            return None
        payload += more
    return header[5], payload


class Shared(unittest.TestCase):
    """A board on a pty reached through a link (the clients' name for it; the
    holder opens the pty by its own), a runtime folder of the test's own."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="q1-share-")
        os.chmod(self.tmp, 0o700)
        self.runtime = os.path.join(self.tmp, "run")
        os.mkdir(self.runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime,
                        QUORLEN1_STATE_DIR=os.path.join(self.tmp, "state"),
                        PYTHONPATH=PYTHON_PACKAGE, PYTHONDONTWRITEBYTECODE="1")
        self.procs = []
        self.boards = 0
        self.start_board()

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait(10)
            for f in (p.stdout, p.stderr):
                if f is not None:
                    f.close()
        subprocess.run(["rm", "-rf", self.tmp], check=False)

    def start_board(self, *args):
        self.boards += 1
        self.link = os.path.join(self.tmp, "board%d" % self.boards)
        board = self.spawn([BOARD, "--demo", "xga16", "--link", self.link, *args])
        self.pty = board.stdout.readline().strip()
        while not os.path.exists(self.link):
            time.sleep(0.01)
        self.socket_path = os.path.join(self.runtime, "quorlen1-lines",
                                        "line-" + fnv1a("serial:" + os.path.realpath(self.pty)))

    def spawn(self, args, env_extra=None, **kw):
        p = subprocess.Popen(args, env=dict(self.env, **(env_extra or {})), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, **kw)
        self.procs.append(p)
        return p

    def run_grab(self, *args, timeout=60):
        r = subprocess.run([GRAB, *args], env=self.env, capture_output=True, timeout=margin(timeout))
        return r.returncode, r.stdout, r.stderr.decode()

    def hold(self, *args):
        """A keeper holding the board's line, once its socket is there."""
        keeper = self.spawn([GRAB, "--hold", self.pty, *args])
        self.assertIn("holding", keeper.stderr.readline())
        self.assertTrue(os.path.exists(self.socket_path))
        return keeper

    def watch(self):
        watch = self.spawn([GRAB, "--watch", "1", "--text", self.pty])
        self.assertTrue(watch.stdout.readline().startswith(STATUS + "   [1,"))
        # Its frames are read as they come, so that it never waits on its stdout.
        threading.Thread(target=watch.stdout.read, daemon=True).start()
        deadline = time.monotonic() + bound(5, 5)
        while not os.path.exists(self.socket_path):
            self.assertLess(time.monotonic(), deadline, "the watch offers no socket")
            time.sleep(0.02)
        return watch

    def view(self):
        """The viewer live on the line (Qt's offscreen platform), once it offers it."""
        viewer = self.spawn([VIEW, self.pty], env_extra={"QT_QPA_PLATFORM": "offscreen"})
        deadline = time.monotonic() + bound(10, 10)
        while not os.path.exists(self.socket_path):
            self.assertIsNone(viewer.poll(), "the viewer ended")
            self.assertLess(time.monotonic() - deadline, 0, "the viewer offers no socket")
            time.sleep(0.05)
        return viewer

    def line_locked(self):
        import errno
        import fcntl
        try:
            fd = os.open(self.pty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError as e:
            # Marked exclusive, the line opens only to root.
            if e.errno == errno.EBUSY and os.geteuid() != 0:
                return True
            raise
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.flock(fd, fcntl.LOCK_UN)
            return False
        except BlockingIOError:
            return True
        finally:
            os.close(fd)

    def end(self, holder, sig=signal.SIGINT):
        holder.send_signal(sig)
        holder.wait(bound(5, 10))
        return holder.returncode, holder.stderr.read()


class ServedOutputs(Shared):

    # Every output of a capture, as the clients' digests: the command's
    # outputs, the Python module's screen, bytes and status, and a pytest run.
    def outputs(self, together):
        """Each client's outputs; together: all at once (served by a holder),
        else one after another (a direct capture each)."""
        results = {}
        files = os.path.join(self.tmp, "out")
        os.makedirs(files, exist_ok=True)
        with open(os.path.join(files, "nothing"), "w", encoding="utf-8") as f:
            f.write("nothing like the screen\n")
        runs = {
            "cells": ([GRAB, "--cells", self.link], {}),
            "json": ([GRAB, "--json", self.link], {}),
            "text": ([GRAB, "--text", "--color=always", self.link], {}),
            "raw+png": ([GRAB, "--raw", os.path.join(files, "raw"), "-o", os.path.join(files, "png"), self.link],
                        {}),
            "expect-differs": ([GRAB, "--expect", os.path.join(files, "nothing"), self.link], {}),
        }
        if HAVE_MODULE:
            script = ("import hashlib, quorlen1, sys\n"
                      "c = quorlen1.capture(sys.argv[1])\n"
                      "print(c.status, hashlib.sha256(c.screen.to_json().encode()).hexdigest(),\n"
                      "      hashlib.sha256(c.raw).hexdigest(), hashlib.sha256(c.screen.png()).hexdigest())\n")
            runs["module"] = ([PYTHON, "-c", script, self.link], {})
            suite = os.path.join(self.tmp, "suite")
            os.makedirs(suite, exist_ok=True)
            with open(os.path.join(suite, "test_board.py"), "w", encoding="utf-8") as f:
                f.write(textwrap.dedent("""\
                    import hashlib, os
                    def test_screen(q1):
                        s = q1.screen()
                        assert s.cols == 64
                        with open(os.environ["Q1_SHARE_OUT"], "w") as out:
                            out.write(hashlib.sha256(s.to_json().encode()).hexdigest())
                    """))
            runs["pytest"] = ([PYTHON, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--q1-port", self.link,
                               "test_board.py"],
                              {"cwd": suite, "env": dict(self.env, Q1_SHARE_OUT=os.path.join(files, "suite"))})
        procs, ended = {}, {}
        for name, (args, kw) in runs.items():
            kw = dict({"env": self.env}, **kw)
            procs[name] = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
            if not together:
                ended[name] = procs[name].communicate(timeout=margin(120))
        for name, p in procs.items():
            out, err = ended[name] if name in ended else p.communicate(timeout=margin(120))
            if name in ("raw+png", "pytest"):
                self.assertEqual(p.returncode, 0, (out + err).decode())
            if name == "pytest":
                with open(os.path.join(files, "suite"), encoding="utf-8") as f:
                    results[name] = f.read()
                continue
            results[name] = (p.returncode, digest(out), err.decode())
        for name in ("raw", "png"):
            with open(os.path.join(files, name), "rb") as f:
                results[name] = digest(f.read())
        return results

    def test_each_output_is_a_direct_captures(self):
        direct = self.outputs(together=False)
        self.assertEqual(direct["cells"][0], 0, direct["cells"][2])
        self.assertEqual(direct["expect-differs"][0], 1)
        holders = {"keeper": self.hold, "watch": self.watch}
        if os.path.exists(VIEW):
            holders["viewer"] = self.view
        for holder, start in holders.items():
            with self.subTest(holder=holder):
                held = start()
                self.assertTrue(self.line_locked(), "the holder does not hold the line")
                served = self.outputs(together=True)
                self.assertTrue(self.line_locked(), "the holder let the line go")
                code, err = self.end(held, signal.SIGTERM if holder == "viewer" else signal.SIGINT)
                self.assertEqual(served, direct)
                if holder != "viewer":
                    self.assertEqual(code, 128 + signal.SIGINT)
                if holder == "keeper":
                    # Each client was served (the line was the keeper's throughout).
                    clients = 5 + (2 if HAVE_MODULE else 0)
                    counted = [int(w) for w in err.split() if w.isdigit()]
                    self.assertIn("served ", err)
                    self.assertGreaterEqual(counted[-1], clients, err)
                self.assertFalse(os.path.exists(self.socket_path), "the socket outlived its holder")

    def test_fifty_clients_at_once_get_the_screen(self):
        direct = self.run_grab("--cells", self.link)
        self.assertEqual(direct[0], 0, direct[2])
        keeper = self.hold()
        clients = [subprocess.Popen([GRAB, "--cells", self.link], env=self.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE) for _ in range(50)]
        got = []
        for c in clients:
            out, err = c.communicate(timeout=margin(120))
            got.append((c.returncode, out, err.decode()))
        self.assertEqual(got, [(0, direct[1], direct[2])] * 50)
        code, err = self.end(keeper, signal.SIGTERM)
        self.assertEqual(code, 128 + signal.SIGTERM)
        self.assertIn("served 50 captures", err)


class HostileClients(Shared):

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.socket_path)
        return s

    def request(self):
        name = "serial:" + os.path.realpath(self.pty)
        return frame(2, text_payload(name) + b"\x00")

    def test_clients_that_die_stall_or_never_read_slow_no_other(self):
        direct = self.run_grab("--cells", self.link)
        keeper = self.hold()
        bad = []
        # Killed at each point of a request: before it, half through it, and
        # after it, before its answer.
        req = self.request()
        for cut in (0, 5, len(req) // 2, len(req)):
            child = subprocess.Popen(
                [sys.executable, "-c",
                 "import os, socket, sys, time\n"
                 "s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\n"
                 "s.sendall(bytes.fromhex(sys.argv[2]))\n"
                 "print('sent', flush=True); time.sleep(60)\n", self.socket_path, req[:cut].hex()],
                stdout=subprocess.PIPE, text=True)
            child.stdout.readline()
            child.kill()
            child.wait()
            child.stdout.close()
        # One that never reads its answer, with the smallest buffer there is.
        never = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        never.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
        never.connect(self.socket_path)
        never.sendall(req)
        bad.append(never)
        # One that sends a request and more after it, and one that sends no
        # frame of ours at all.
        for junk in (req + b"more", b"GET / HTTP/1.0\r\n\r\n" * 10):
            s = self.connect()
            s.sendall(junk)
            bad.append(s)
        # One that connects and says nothing.
        bad.append(self.connect())
        started = time.monotonic()
        for _ in range(5):
            self.assertEqual(self.run_grab("--cells", self.link), direct)
        self.assertLess(time.monotonic() - started, bound(0, 10), "the others were slowed")
        # The silent and the stuck ones are dropped by their own deadlines.
        for s in bad[1:]:
            s.settimeout(margin(15))
            data = b""
            while True:
                more = s.recv(65536)
                if not more:
                    break
                data += more
            self.assertLessEqual(len(data), 12 + 4 + 200, "a bad client got more than a greeting")
        never.settimeout(margin(20))
        data = b""
        deadline = time.monotonic() + margin(20)
        while time.monotonic() < deadline:
            more = never.recv(512)
            if not more:
                break
            data += more
            time.sleep(0.5)  # reads slowly after the holder has given up on it
        self.assertEqual(more, b"", "a client that never read was never dropped")
        self.assertEqual(keeper.poll(), None)
        self.assertEqual(self.run_grab("--cells", self.link), direct)
        for s in bad:
            s.close()
        self.end(keeper)

    def test_another_user_is_refused(self):
        keeper = self.hold()
        # Another user meets the folder first: it is the user's own, and no one
        # else's to enter.
        folder = os.stat(os.path.dirname(self.socket_path))
        self.assertEqual((folder.st_uid, folder.st_mode & 0o777), (os.geteuid(), 0o700))
        if os.geteuid() != 0:
            # Only root can act as another user: past the folder, the holder's
            # check of its peer is tried where the suite runs as root.
            self.end(keeper)
            return
        script = textwrap.dedent("""\
            import ctypes, os, socket, struct, sys
            libc = ctypes.CDLL(None, use_errno=True)
            keep_caps = sys.argv[2] == "keep"
            if keep_caps:
                assert libc.prctl(8, 1, 0, 0, 0) == 0  # PR_SET_KEEPCAPS
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            if keep_caps:
                # Past the folder's mode (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), as
                # a user with the rights to reach the socket would be: only the
                # holder's check of its peer is left.
                header = struct.pack("II", 0x20080522, 0)
                data = struct.pack("IIIIII", 6, 6, 0, 0, 0, 0)
                assert libc.syscall(126, header, data) == 0, ctypes.get_errno()  # capset
            s = socket.socket(socket.AF_UNIX)
            try:
                s.connect(sys.argv[1])
            except PermissionError:
                print("folder refused"); sys.exit(0)
            data = b""
            s.settimeout(10)
            while True:
                more = s.recv(4096)
                if not more: break
                data += more
            print("kind %d %s" % (data[5], data[16:].decode()) if len(data) >= 16 else "closed")
            """)
        results = {}
        for mode in ("plain", "keep"):
            r = subprocess.run([sys.executable, "-c", script, self.socket_path, mode], capture_output=True,
                               text=True, timeout=margin(30))
            self.assertEqual(r.returncode, 0, r.stderr)
            results[mode] = r.stdout.strip()
        self.assertEqual(results, {"plain": "folder refused",
                                   "keep": "kind 5 it serves only its own user"})
        # The holder goes on serving its own user.
        self.assertEqual(self.run_grab("--cells", self.link)[0], 0)
        code, err = self.end(keeper)
        self.assertIn("served 1 capture\n", err)


class HoldersThatGo(Shared):

    def test_a_holder_that_ends_or_dies_leaves_its_clients_the_line(self):
        # A slow line: a capture lasts about a second, so the holder goes while
        # it serves.
        self.procs[0].kill()
        self.start_board("--baud", "57600")
        direct = self.run_grab("--cells", self.link)
        self.assertEqual(direct[0], 0, direct[2])
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig):
                keeper = self.hold()
                clients = [subprocess.Popen([GRAB, "--cells", self.link], env=self.env,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                           for _ in range(3)]
                time.sleep(margin(0.3))
                keeper.send_signal(sig)
                keeper.wait(bound(3, 10))
                for c in clients:
                    out, err = c.communicate(timeout=margin(60))
                    if sig == signal.SIGKILL and os.geteuid() != 0:
                        # A holder killed outright cannot lift its exclusive mark,
                        # and the board still has the line open, so the mark stays:
                        # only root may open the line then, and a client says so.
                        self.assertEqual(c.returncode, 1, err.decode())
                        self.assertIn("left marked exclusive by a program that ended", err.decode())
                        continue
                    self.assertEqual((c.returncode, err.decode()), (0, direct[2]))
                    self.assertEqual(out, direct[1])
                if sig == signal.SIGTERM:
                    self.assertFalse(os.path.exists(self.socket_path))

    def test_a_holder_that_lies_ends_its_client_with_a_reason(self):
        import fcntl
        # The line held by a program that does not share it, and a socket in its
        # name that answers as each case says.
        fd = os.open(self.pty, os.O_RDWR | os.O_NOCTTY)
        fcntl.flock(fd, fcntl.LOCK_EX)
        self.addCleanup(os.close, fd)
        name = "serial:" + os.path.realpath(self.pty)
        good_greeting = frame(1, text_payload(name))
        cases = [
            ("another mark", frame(1, text_payload(name), magic=b"XXXX"), None, "another mark"),
            ("another version", frame(1, text_payload(name), version=9), None, "sharing version 9"),
            ("a frame past every bound", good_greeting, b"Q1SH\x01\x03\x00\x00\xff\xff\xff\x7f", "more than the"),
            ("a result that ends early", good_greeting, b"Q1SH\x01\x03\x00\x00" + struct.pack("<I", 100) + b"\x09" * 10,
             None),
            ("a result of nonsense", good_greeting, frame(3, b"\x09" * 40), "an unknown open failure (9)"),
            ("a screen its status line denies", good_greeting, None, "do not match"),
            ("a refusal", good_greeting, frame(5, text_payload("no\x1b[2J")), "refused this program: no\\x1B[2J"),
        ]
        folder = os.path.dirname(self.socket_path)
        os.makedirs(folder, mode=0o700, exist_ok=True)
        for what, greeting, answer, why in cases:
            with self.subTest(what):
                if what == "a screen its status line denies":
                    answer = self.lying_result()
                server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                if os.path.exists(self.socket_path):
                    os.unlink(self.socket_path)
                server.bind(self.socket_path)
                server.listen(4)

                server.settimeout(margin(10))  # a client that never asks leaves no thread behind

                def serve():
                    try:
                        conn, _ = server.accept()
                    except socket.timeout:
                        return
                    conn.sendall(greeting)
                    if answer is not None:
                        conn.recv(4096)
                        conn.sendall(answer)
                    time.sleep(0.2)
                    conn.close()
                t = threading.Thread(target=serve)
                t.start()
                started = time.monotonic()
                code, out, err = self.run_grab("--cells", "--timeout", "5", self.link)
                t.join()
                server.close()
                self.assertEqual((code, out), (1, b""), err)
                self.assertLess(time.monotonic() - started, bound(5, 5))
                self.assertTrue(err.startswith("Error\n"), err)
                if why is None:
                    # Cut off: the holder is taken as gone, and the line (still
                    # held) is tried until the --timeout.
                    self.assertRegex(err, "busy|no whole reply within the --timeout of 5 s")
                else:
                    self.assertIn("the program holding the line shares it, but it", err)
                    self.assertIn(why, err)
        # A holder that never answers: the client's own --timeout ends it.
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        os.unlink(self.socket_path)
        server.bind(self.socket_path)
        server.listen(4)
        started = time.monotonic()
        code, out, err = self.run_grab("--cells", "--timeout", "1.5", self.link)
        self.assertEqual(code, 1, err)
        self.assertIn("no whole reply within the --timeout of 1.5 s", err)
        self.assertLess(time.monotonic() - started, bound(1.5, 5))
        server.close()

    def lying_result(self):
        # A whole result whose status line names another screen than its words.
        status = STATUS.replace("64", "65", 1).encode()
        p = bytes([9, 0]) + struct.pack("<I", 0) + b"\x00" + struct.pack("<III", 0, 0, 4)
        p += struct.pack("<I", len(status)) + status
        p += struct.pack("<I", 0) * 2 + struct.pack("<II", 50, 1) + b"\x00\x00" + struct.pack("<I", 0)
        p += bytes([1, 1, 86, 16]) + b"\x41\x00" + b"\x00" * 256
        log = b"\x01\x01\x56\x10" + b"\x41\x00" + b"\x00" * 256
        p += struct.pack("<I", len(log)) + log + bytes([3, 1]) + struct.pack("<IIII", 0, 0, 0, 50) + b"\x00"
        return frame(3, p)


if __name__ == "__main__":
    unittest.main(verbosity=2)
