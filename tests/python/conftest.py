"""Shared by the Python tests: the build's programs, emulated boards on
pseudo-terminals (quorlen1-board, with its fault modes), ser2net in front of
one, and the command's answer for the same port to compare with."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest

pytest_plugins = ["pytester"]

BUILD = os.environ.get("Q1_BUILD", "")
GRAB = os.path.join(BUILD, "tools", "grab", "quorlen1-grab")
BOARD = os.path.join(BUILD, "tools", "board", "quorlen1-board")
SER2NET = os.environ.get("Q1_SER2NET", "/usr/sbin/ser2net")
# A loaded machine runs everything slower: bounds in the tests scale by this.
SLOWDOWN = float(os.environ.get("QUORLEN1_TEST_SLOWDOWN", "1") or "1")


class Board:
    """quorlen1-board on a pseudo-terminal, stopped by its process id."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([BOARD, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.path = self.proc.stdout.readline().decode().strip()
        assert self.path.startswith("/dev/"), "the board printed no terminal"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10 * SLOWDOWN)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


@pytest.fixture
def board_factory():
    boards = []

    def make(*args):
        b = Board(*args)
        boards.append(b)
        return b
    yield make
    for b in boards:
        b.stop()


@pytest.fixture
def board(board_factory):
    return board_factory()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Ser2net:
    """Debian's ser2net bridging device to loopback: raw TCP and Telnet with
    COM-PORT (rfc2217), as tests/network/ser2net.h configures it."""

    def __init__(self, device, directory):
        self.raw_port, self.rfc_port = free_port(), free_port()
        config = os.path.join(directory, "ser2net.yaml")
        with open(config, "w") as f:
            for name, accepter, port in (("raw", "tcp", self.raw_port),
                                         ("comport", "telnet(rfc2217),tcp", self.rfc_port)):
                f.write("connection: &%s\n  accepter: %s,127.0.0.1,%d\n"
                        "  connector: serialdev,%s,115200n81,local\n" % (name, accepter, port, device))
        self.proc = subprocess.Popen([SER2NET, "-n", "-c", config], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10 * SLOWDOWN
        while not (self._listens(self.raw_port) and self._listens(self.rfc_port)):
            assert self.proc.poll() is None and time.monotonic() < end, "ser2net did not start"
            time.sleep(0.02)
        # A probe connection counts as a client: let the line go again.
        time.sleep(0.3)

    @staticmethod
    def _listens(port):
        with open("/proc/net/tcp") as f:
            return any(line.split()[1].endswith(":%04X" % port) and line.split()[3] == "0A"
                       for line in f.readlines()[1:])

    @property
    def raw(self):
        return "tcp:127.0.0.1:%d" % self.raw_port

    @property
    def rfc2217(self):
        return "rfc2217://127.0.0.1:%d" % self.rfc_port

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def ser2net(board, tmp_path):
    server = Ser2net(board.path, str(tmp_path))
    yield server
    server.stop()


def hold_unshared(path):
    """A program that holds the line locked and shares it with nobody, as a
    program other than Quorlen1's does (a Quorlen1 holder would serve the
    capture); it has the line once this returns, until it is terminated."""
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import fcntl, os, sys, time\n"
         "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
         "fcntl.flock(fd, fcntl.LOCK_EX)\n"
         "print('held', flush=True)\n"
         "time.sleep(3600)\n", path],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    holder.stdout.readline()
    return holder


def let_the_line_go():
    """ser2net closes the device a moment after a client goes; one that comes in
    between is turned away as busy."""
    time.sleep(0.3)


def grab(*args, env=None):
    """The command's exit status, stdout (bytes) and stderr (text)."""
    r = subprocess.run([GRAB, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60 * SLOWDOWN, env=env)
    return r.returncode, r.stdout, r.stderr.decode()


def grab_reason(*args):
    """The reason the command gives for an Error: its last line on stderr."""
    status, _, err = grab(*args)
    assert status == 1, err
    return err.rstrip("\n").split("\n")[-1]
