"""quorlen1-grab.exe's network lines under Wine (Winsock), against Debian's ser2net
bridging the native emulated board's pty to loopback ports: the same cells as the
Linux command gets over the pty, and the reasons when a server cannot serve.

    QUORLEN1_WIN64=build/win64 /usr/bin/python3 tests/wine/test_grab_network.py \\
        BOARD GRAB [unittest args]

Exit status 77 when no Windows build is named."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_grab_exe  # noqa: E402
from wine_env import bound, margin  # noqa: E402

SER2NET = shutil.which("ser2net") or "/usr/sbin/ser2net"


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    want = ":%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[1].endswith(want):
                    return True
    return False


class Ser2net:
    """ser2net bridging device as raw TCP, Telnet with COM-PORT, and plain Telnet;
    started and stopped by its process id."""

    def __init__(self, device):
        self.ports = {k: free_loopback_port() for k in ("raw", "comport", "plain")}
        self.dir = tempfile.mkdtemp(prefix="q1-ser2net-")
        config = os.path.join(self.dir, "ser2net.yaml")
        accepters = {"raw": "tcp", "comport": "telnet(rfc2217),tcp", "plain": "telnet,tcp"}
        with open(config, "w") as f:
            for name, port in self.ports.items():
                f.write("connection: &%s\n  accepter: %s,127.0.0.1,%d\n"
                        "  connector: serialdev,%s,115200n81,local\n"
                        % (name, accepters[name], port, device))
        self.proc = subprocess.Popen([SER2NET, "-n", "-c", config], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + margin(10)
        while not all(listening(p) for p in self.ports.values()):
            if time.monotonic() > end or self.proc.poll() is not None:
                self.stop()
                raise AssertionError("ser2net did not start")
            time.sleep(0.02)

    def name(self, kind):
        scheme = "tcp:" if kind == "raw" else "rfc2217://"
        return "%s127.0.0.1:%d" % (scheme, self.ports[kind])

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class BusyServer:
    """A raw TCP server whose line is in use: it accepts each client, says so in
    words and closes, as long as it runs."""

    def __init__(self, words):
        self.words = words
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.name = "tcp:127.0.0.1:%d" % self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # stopped
            with client:
                client.sendall(self.words)

    def stop(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join(timeout=10)


class FloodServer:
    """A raw TCP server that sends to each client as fast as it can, for as long
    as the client stays; connected is set once one has."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.name = "tcp:127.0.0.1:%d" % self.listener.getsockname()[1]
        self.connected = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # stopped
            self.connected.set()
            threading.Thread(target=self.flood, args=(client,), daemon=True).start()

    @staticmethod
    def flood(client):
        chunk = bytes(range(256)) * 256
        with client:
            try:
                while True:
                    client.sendall(chunk)
            except OSError:
                return  # the client has gone

    def stop(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join(timeout=10)


def let_the_line_go():
    """ser2net lets the device go a moment after a client leaves."""
    time.sleep(0.3)


class Network(test_grab_exe.Case):
    def test_cells_are_the_same_as_linux_over_the_pty(self):
        for screen in ("vga16", "xga32"):
            code, linux_out, linux_err = self.linux(["--demo", screen], "--cells")
            self.assertEqual(code, 0, linux_err)
            server = Ser2net(self.start_board("--demo", screen))
            try:
                for kind in ("raw", "comport"):
                    with self.subTest(screen=screen, line=kind):
                        code, out, err = self.win(server.name(kind), "--cells")
                        self.assertEqual((code, err), (0, linux_err))
                        self.assertEqual(out, linux_out)
                        let_the_line_go()
            finally:
                server.stop()

    def test_servers_that_cannot_serve_give_a_reason(self):
        server = Ser2net(self.start_board("--demo", "vga16"))
        refused = free_loopback_port()
        try:
            cases = [
                ("tcp:127.0.0.1:%d" % refused, "connection refused: nothing listens on 127.0.0.1:"),
                ("rfc2217://[::1]:%d" % refused, "connection refused: nothing listens on [::1]:"),
                (server.name("plain"), "declined the COM-PORT option"),
                ("tcp:127.0.0.1", "no :PORT after the host (expected tcp:HOST:PORT)"),
            ]
            for port, reason in cases:
                with self.subTest(port=port):
                    code, out, err = self.win(port, "--cells")
                    self.assertEqual(code, 1, err)
                    self.assertEqual(out, b"")
                    self.assertEqual(err.splitlines()[:1], ["Error"])
                    self.assertIn("cannot open " + port + ": " , err)
                    self.assertIn(reason, err)
        finally:
            server.stop()

    def test_a_busy_raw_server_says_why_as_on_linux(self):
        """A server that says its line is in use and hangs up: its words are in
        the reason, as the Linux command gives it."""
        server = BusyServer(b"Port already in use\r\n")
        try:
            code, out, err = self.win(server.name, "--cells")
            linux = subprocess.run([test_grab_exe.GRAB, server.name, "--cells"],
                                   capture_output=True, timeout=60)
        finally:
            server.stop()
        self.assertEqual(code, 1, err)
        self.assertEqual(out, b"")
        self.assertIn("cannot open " + server.name + ": busy, the server said "
                      "\"Port already in use\" and closed the connection", err)
        self.assertEqual((linux.returncode, err), (1, linux.stderr.decode("utf-8", "replace")))

    def test_a_flooding_server_ends_at_the_timeout_and_at_ctrl_c(self):
        """Bytes coming faster than they can be dropped: --timeout, and Ctrl+C
        before the quiet wait gives up, still end the capture, as on Linux."""
        server = FloodServer()
        try:
            linux = subprocess.run([test_grab_exe.GRAB, server.name, "--cells", "--timeout", "3"],
                                   capture_output=True, timeout=60)
            for more, interrupt, status in ((["--timeout", "3"], False, 1), ([], True, 130)):
                with self.subTest(more=more, interrupt=interrupt):
                    server.connected.clear()
                    start = time.monotonic()
                    proc = self.wine.start([self.exe, server.name, "--cells"] + more,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    try:
                        if interrupt:
                            self.assertTrue(server.connected.wait(margin(30)), "never connected")
                            time.sleep(0.3)  # into the drain, well before its 2 s are up
                            os.kill(proc.pid, signal.SIGINT)
                        code = proc.wait(timeout=margin(30))
                        took = time.monotonic() - start
                        err = proc.stderr.read().decode("utf-8", "replace")
                    finally:
                        self.wine.stop(proc)
                    self.assertEqual(code, status, err)
                    if not interrupt:
                        self.assertLess(took, bound(3, 7))
                        self.assertEqual((linux.returncode, err),
                                         (1, linux.stderr.decode("utf-8", "replace")))
        finally:
            server.stop()

    def test_a_stalled_connect_ends_at_the_timeout(self):
        """A listener whose backlog is full drops the handshake: only --timeout
        (or the connect's own 5 s) ends the wait."""
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(0)
            port = listener.getsockname()[1]
            filling = []
            try:
                for _ in range(4):
                    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    s.setblocking(False)
                    s.connect_ex(("127.0.0.1", port))
                    filling.append(s)
                time.sleep(0.1)
                # Its own time-out, and a margin for starting a Windows program.
                for name, more, reason, limit in (
                        ("tcp:127.0.0.1:%d" % port, ["--timeout", "1"],
                         "no whole reply within the --timeout of 1 s", 1),
                        ("rfc2217://127.0.0.1:%d" % port, [], "connect timed out after 5 s", 5)):
                    with self.subTest(port=name):
                        start = time.monotonic()
                        code, out, err = self.win(name, "--cells", *more)
                        took = time.monotonic() - start
                        self.assertEqual(code, 1, err)
                        self.assertIn(reason, err)
                        self.assertLess(took, bound(limit, 7))
            finally:
                for s in filling:
                    s.close()


def main():
    win64 = test_grab_exe.windows_build()  # this architecture's build (QUORLEN1_WINE_ARCH)
    if not win64 or not os.path.isfile(os.path.join(win64, "quorlen1-grab.exe")):
        print(f"SKIPPED: {test_grab_exe.wine_arch().build_var} does not name a Windows build "
              "with quorlen1-grab.exe")
        return test_grab_exe.SKIP
    test_grab_exe.WIN64 = win64
    test_grab_exe.BOARD, test_grab_exe.GRAB = sys.argv[1], sys.argv[2]
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
