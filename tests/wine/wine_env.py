"""Runs Windows programs under Wine in a private, throw-away prefix.

Use from Python (run with /usr/bin/python3):

    from wine_env import WineEnv, open_pty

    with WineEnv(display=True) as wine:        # fresh prefix, booted once; Xvfb if asked
        pty = open_pty()                        # our end of a new pty
        wine.link_port("com3", pty.slave_path)  # "COM3" in Windows is that pty
        proc = wine.start(["build/win64/app/quorlen1.exe"])
        ...
        wine.run([exe, "COM3"], timeout=60)     # start and wait, CompletedProcess
    # leaving the block ends every process it started (by pid), then
    # `wineserver -k` for this prefix only, stops Xvfb and removes the folder.

Or from the shell, one program in a fresh prefix, exit status passed on:

    /usr/bin/python3 tests/wine/wine_env.py [--display] [--arch win32] [--port com3=/dev/pts/N] -- prog.exe args

Each architecture has its own loader, and a prefix of its own: wine64's
/usr/lib/wine/wine64 runs the x86_64 build in a win64 prefix, wine32:i386's
/usr/lib/wine/wine the i686 build in a win32 prefix. The loaders are called
directly (the /usr/bin/wine wrapper guesses). QUORLEN1_WINE_ARCH (win64, the
default, or win32) picks the architecture for a test, and with it the build
folder it runs: QUORLEN1_WIN64 or QUORLEN1_WIN32.
"""

import argparse
import io
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from time_margin import bound, margin, slowdown  # noqa: E402,F401  (for the tests that use this)

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
# Debian's loader comes without Wine's preloader, the piece that reserves Wine's
# fixed addresses before anything else is mapped. The loader is linked at
# 0x7d000000, and the kernel starts its heap up to 1 GB above that at random:
# now and then (about one start in a thousand) the heap covers the page Wine
# must map at 0x7ffe0000, and the program ends at once with status 1
# ("failed to map the shared user data", silent under WINEDEBUG=-all). Without
# address randomisation the heap always starts right after the loader.
# Children inherit the setting, so every Windows program of the prefix has it.
NO_RANDOM_LAYOUT = ["setarch", "x86_64", "--addr-no-randomize"]


class Arch:
    """One Windows architecture as Wine runs it here."""

    def __init__(self, name, machine, loader, server, build_var, package, setarch):
        self.name, self.machine = name, machine
        self.loader, self.server = loader, server
        self.build_var, self.package = build_var, package
        self.no_random_layout = ["setarch", setarch, "--addr-no-randomize"]


ARCHES = {
    "win64": Arch("win64", "x86_64", WINE64, WINESERVER, "QUORLEN1_WIN64", "wine64", "x86_64"),
    # The 32-bit loader is linked at 0x7d000000 too: the same reason holds.
    "win32": Arch("win32", "i686", "/usr/lib/wine/wine", "/usr/lib/wine/wineserver32",
                  "QUORLEN1_WIN32", "wine32:i386", "i386"),
}


def wine_arch():
    """The architecture this test runs (QUORLEN1_WINE_ARCH; win64 unless set)."""
    name = os.environ.get("QUORLEN1_WINE_ARCH") or "win64"
    if name not in ARCHES:
        raise WineError(f"QUORLEN1_WINE_ARCH={name}: not one of {', '.join(ARCHES)}")
    return ARCHES[name]


def windows_build():
    """The Windows build folder this test runs (QUORLEN1_WIN64 or QUORLEN1_WIN32,
    as the architecture asks), or "" when none is named."""
    return os.environ.get(wine_arch().build_var, "")


class WineError(RuntimeError):
    pass


class Pty:
    """Both ends of a pseudo-terminal; the test keeps the master and holds the
    slave open too, so the master never sees a hang-up between two opens.

    raw: a binary line, as a board's serial port is set up: no echo, no
    line editing, no CR/LF mapping and no XON/XOFF flow control. A fresh pty
    has all of these on, and Wine leaves flow control as it finds it, so a
    cooked pty would swallow the bytes 0x11 and 0x13 of a reply.
    """

    def __init__(self, raw=True):
        self.master, self.slave = os.openpty()
        self.slave_path = os.ttyname(self.slave)
        if raw:
            tty.setraw(self.slave)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def open_pty(raw=True):
    return Pty(raw)


SKIP = 77  # ctest's skip status for the Wine runners


def built_test_program(name):
    """The cross-built test program tests/win32/NAME of this architecture's
    build, or the status a runner ends with instead: SKIP when no build is
    named, 1 when the program was not built."""
    arch = wine_arch()
    build = windows_build()
    if not build:
        print(f"SKIPPED: {arch.build_var} is not set; `make test` sets it to the "
              f"{arch.machine} Windows build after building it")
        return None, SKIP
    exe = os.path.join(build, "tests", "win32", name)
    if not os.path.isfile(exe):
        print(f"FAILED: {exe} not built (run `make windows`)")
        return None, 1
    return exe, 0


def to_windows_path(unix_path):
    """The path a Windows program sees for a file of ours (drive Z: is /)."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


class WineEnv:
    """A private WINEPREFIX under a temporary folder, booted once.

    display: start an Xvfb of our own (found with -displayfd, so parallel
    tests never share one) and set DISPLAY for every program started here.
    screen: the Xvfb screen, WIDTHxHEIGHTxDEPTH.
    managed: False has Wine draw every window's frame and caption itself, as
    they are on Windows: the bare Xvfb has no window manager to draw them.
    env: extra variables for the programs started here.
    """

    def __init__(self, display=False, env=None, screen="1280x1024x24", managed=True,
                 arch=None):
        self.arch = ARCHES[arch] if arch else wine_arch()
        self._want_display = display
        self._screen = screen
        self._managed = managed
        self._extra_env = dict(env or {})
        self._procs = []
        self._ports = set()
        self._xvfb = None
        self._server = None
        self.boot_seconds = None
        self.root = None
        self.prefix = None
        self.display = None
        self.env = None

    # -- lifecycle --------------------------------------------------------
    def __enter__(self):
        try:
            self.open()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def open(self):
        for tool in (self.arch.loader, self.arch.server):
            if not os.access(tool, os.X_OK):
                raise WineError(f"{tool} missing: install Debian's {self.arch.package} "
                                "(scripts/bootstrap wine)")
        if not shutil.which(self.arch.no_random_layout[0]):
            raise WineError("setarch missing: install Debian's util-linux")
        started = time.monotonic()
        self.root = tempfile.mkdtemp(prefix="q1wine-")
        self.prefix = os.path.join(self.root, "prefix")
        os.mkdir(self.prefix)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update({
            "WINEPREFIX": self.prefix,
            "WINELOADER": self.arch.loader,
            "WINESERVER": self.arch.server,
            "WINEDEBUG": "-all",
            "WINEARCH": self.arch.name,
            "HOME": self.root,  # nothing of the user's own Wine set-up leaks in
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d",  # no desktop menu entries
            # A Windows test program cannot read the load: it is given the
            # factor as the prefix opens.
            "QUORLEN1_TEST_SLOWDOWN": "%.2f" % slowdown(),
        })
        if self._want_display:
            self._start_xvfb()
            env["DISPLAY"] = self.display
        env.update(self._extra_env)
        self.env = env
        # One server for the whole life of the prefix, kept by us: every program
        # after the boot starts in well under a second, and the server is ours
        # to end by pid.
        self._server = subprocess.Popen([self.arch.server, "--foreground", "--persistent"], env=env,
                                        stdin=subprocess.DEVNULL, start_new_session=True)
        # No Mono or Gecko on this machine: keep the boot from offering them.
        boot_env = dict(env, WINEDLLOVERRIDES=env["WINEDLLOVERRIDES"] + ";mscoree,mshtml=")
        subprocess.run(self.command(["wineboot.exe", "-i"]), env=boot_env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=240)
        if not self._managed:
            self.run(["reg.exe", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                      "/d", "N", "/f"], timeout=60, check=True,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.boot_seconds = time.monotonic() - started

    def close(self):
        self.stop_all()
        if self._server is not None:
            # Ends every Wine process of this prefix, then its server; no other prefix.
            subprocess.run([self.arch.server, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
            try:
                self._server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                _end(self._server)
            self._server = None
        if self._xvfb is not None:
            _end(self._xvfb)
            self._xvfb = None
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    # -- set-up -----------------------------------------------------------
    def link_port(self, dos_name, unix_path):
        """Makes the Windows device dos_name ("com3", or any name opened as
        \\\\.\\name) open unix_path.

        A comN name is set both as the dosdevices link and as the prefix's port
        setting, so the mount manager keeps our choice when it looks for serial
        devices.
        """
        dos_name = dos_name.lower()
        link = os.path.join(self.prefix, "dosdevices", dos_name)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(unix_path, link)
        if re.fullmatch(r"com[0-9]+", dos_name):
            self.run(["reg.exe", "add", r"HKLM\Software\Wine\Ports", "/v", dos_name.upper(),
                      "/t", "REG_SZ", "/d", unix_path, "/f"], timeout=60, check=True,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._ports.add(dos_name)

    def unlink_port(self, dos_name):
        """Undoes link_port: the device name opens nothing of ours any more."""
        dos_name = dos_name.lower()
        link = os.path.join(self.prefix, "dosdevices", dos_name)
        if os.path.lexists(link):
            os.unlink(link)
        if dos_name in self._ports:
            # Left in the port setting, the name would come back on the next device scan.
            self.run(["reg.exe", "delete", r"HKLM\Software\Wine\Ports", "/v", dos_name.upper(),
                      "/f"], timeout=60, check=True,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._ports.discard(dos_name)

    # -- running ----------------------------------------------------------
    def command(self, args):
        """The command line that runs a Windows program (path or builtin name)."""
        return self.arch.no_random_layout + [self.arch.loader] + list(args)

    def start(self, args, **popen):
        """Starts a Windows program; it is ended by pid when the prefix closes."""
        popen.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(self.command(args), env=self.env, start_new_session=True, **popen)
        self._procs.append(proc)
        return proc

    def stop(self, proc):
        """Ends one program that start began (and its session), by its id."""
        _end(proc)
        for pipe in (proc.stdin, proc.stdout, proc.stderr):
            if pipe:
                pipe.close()
        if proc in self._procs:
            self._procs.remove(proc)

    def running(self):
        """The programs start began that have not been stopped yet."""
        return list(self._procs)

    def stop_all(self):
        for proc in reversed(list(self._procs)):
            self.stop(proc)

    def run(self, args, timeout=120, check=False, capture_output=False, **popen):
        """Runs a Windows program to its end; output as asked (default: inherited).

        Output asked for as PIPE is collected in files, and the run ends when
        the program does. A program that is the first to need the desktop
        starts explorer.exe, which inherits its stdout and stderr and lives on
        while any window is open: read from pipes, the output would not reach
        its end until then."""
        popen.setdefault("stdin", subprocess.DEVNULL)
        if capture_output:
            popen["stdout"] = popen["stderr"] = subprocess.PIPE
        text = bool(popen.pop("text", False)) | bool(popen.pop("universal_newlines", False))
        text = text or "encoding" in popen or "errors" in popen
        encoding = popen.pop("encoding", None) or "utf-8"
        errors = popen.pop("errors", None) or "strict"
        files = {}
        for stream in ("stdout", "stderr"):
            if popen.get(stream) == subprocess.PIPE:
                files[stream] = popen[stream] = tempfile.TemporaryFile()

        def collected(stream):
            f = files.get(stream)
            if f is None:
                return None
            f.seek(0)
            data = f.read()
            if not text:
                return data
            # Line ends translated as a text pipe would.
            return io.TextIOWrapper(io.BytesIO(data), encoding=encoding, errors=errors).read()

        try:
            proc = subprocess.Popen(self.command(args), env=self.env, **popen)
            try:
                code = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                raise subprocess.TimeoutExpired(proc.args, timeout, output=collected("stdout"),
                                                stderr=collected("stderr"))
            result = subprocess.CompletedProcess(proc.args, code, collected("stdout"),
                                                 collected("stderr"))
        finally:
            for f in files.values():
                f.close()
        if check and result.returncode != 0:
            raise WineError(f"{args[0]} ended with {result.returncode}")
        return result

    def screenshot(self, png_path):
        """Saves the whole Xvfb screen as a PNG (needs display=True)."""
        if not self.display:
            raise WineError("no display: open the WineEnv with display=True")
        subprocess.run(["import", "-display", self.display, "-window", "root", png_path],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        return png_path

    def _start_xvfb(self):
        if not shutil.which("Xvfb"):
            raise WineError("Xvfb missing: install Debian's xvfb")
        rfd, wfd = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", self._screen, "-nolisten", "tcp"],
            pass_fds=(wfd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(wfd)
        number = b""
        deadline = time.monotonic() + margin(30)
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([rfd], [], [], left)[0]:
                break
            chunk = os.read(rfd, 16)
            if not chunk:
                break
            number += chunk
        os.close(rfd)
        if not number.strip():
            raise WineError("Xvfb did not report a display")
        self.display = ":" + number.strip().decode()


def _end(proc):
    """Ends one process we started, and its session, by its id."""
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=5)


def main(argv):
    parser = argparse.ArgumentParser(description="Run a Windows program in a fresh Wine prefix.")
    parser.add_argument("--display", action="store_true", help="start a private Xvfb")
    parser.add_argument("--port", action="append", default=[], metavar="comN=PATH",
                        help="make the Windows port comN open PATH")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--arch", choices=sorted(ARCHES), default=None,
                        help="win64 or win32 (default: QUORLEN1_WINE_ARCH, else win64)")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    opts = parser.parse_args(argv)
    program = opts.program[1:] if opts.program[:1] == ["--"] else opts.program
    if not program:
        parser.error("no program given")
    with WineEnv(display=opts.display, arch=opts.arch) as wine:
        for link in opts.port:
            name, _, path = link.partition("=")
            wine.link_port(name, path)
        return wine.run(program, timeout=opts.timeout).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
