"""The end-to-end harness: a private Wine prefix and Xvfb display per test group
(tests/wine/wine_env.py), the dialog tool started fresh for each case, the probe
to drive it, and screenshots of the display as pixels. Everything started here
is ended when the group ends.

One group by hand:  QUORLEN1_WIN64=build/win64 /usr/bin/python3 tests/e2e/test_capture.py
(QUORLEN1_E2E_ARTIFACTS=DIR keeps the screenshots there)."""
import os
import shutil
import subprocess
import sys
import termios
import time
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'wine'))
from pty_board import Board  # noqa: E402
from wine_env import WineEnv, margin, open_pty, wine_arch, windows_build  # noqa: E402

SKIP = 77


def win64_dir():
    """The Windows build under test: QUORLEN1_WIN64's, or QUORLEN1_WIN32's when
    QUORLEN1_WINE_ARCH=win32 (the name stays for the callers it has)."""
    d = windows_build()
    return d if d and os.path.isfile(os.path.join(d, 'quorlen1.exe')) else ''


class Session:
    """One Wine prefix with its display, shared by the cases of one test group."""

    def __init__(self, name):
        self.win64 = win64_dir()
        self.board = None
        self.pty = None
        # Wine draws the caption bar itself: there is no window manager on the display.
        self.wine = WineEnv(display=True, screen='1024x768x24', managed=False)
        try:
            self.wine.open()
            self._prepare(name)
        except BaseException:
            self.close()
            raise

    def _prepare(self, name):
        root = self.wine.root
        kept = os.environ.get('QUORLEN1_E2E_ARTIFACTS')
        self.artifacts = os.path.join(kept or root, name)
        os.makedirs(self.artifacts, exist_ok=True)
        self.drive_c = os.path.join(self.wine.prefix, 'drive_c')
        # The probe and its hook library run from this session's own folder, so
        # that parallel groups keep separate hook logs.
        self.probe_dir = os.path.join(root, 'probe')
        os.makedirs(self.probe_dir)
        for f in ('q1_probe.exe', 'q1_probe_hook.dll'):
            shutil.copy(os.path.join(self.win64, f), self.probe_dir)
        self.hook_log = os.path.join(self.probe_dir, 'q1_probe_hook.dll.log')
        self.shot = os.path.join(root, 'shot.png')

    def spawn(self, args):
        """Starts a Windows program; its output is ours to read."""
        return self.wine.start(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               universal_newlines=True)

    # Every top-level window the tool can leave behind.
    TOOL_WINDOWS = 'Quorlen1|About Quorlen1|Quorlen1 Help|quorlen1'

    def end_all(self):
        tool_ran = bool(self.wine.running())
        self.wine.stop_all()
        self.unlink_board()
        if tool_ran:
            # A killed program's windows go when the wineserver gets to them;
            # the next case must not find the last one's dialog or viewer.
            code, _ = self.probe('gone', self.TOOL_WINDOWS, 15000)
            if code != 0:
                raise AssertionError('the last case left windows behind:\n' + self.probe('windows')[1])

    def close(self):
        self.end_all()
        self.wine.close()
        if self.pty:
            self.pty.close()

    # ---- the probe ----

    # The probe commands whose exit status is their answer (found or not).
    ANSWER_BY_STATUS = ('find', 'gone')

    def probe(self, *args, timeout=60):
        """Runs the probe once: (exit status, what it printed on stdout). A run
        that fails, other than a find or gone that says no, is an assertion
        failure that says what the probe printed, so that eventually() retries it."""
        r = self._run_probe(args, timeout)
        if r.returncode != 0 and args[0] not in self.ANSWER_BY_STATUS:
            raise AssertionError('probe %s failed (exit %d)\nstdout: %s\nstderr: %s'
                                 % (_words(args), r.returncode, r.stdout.strip(),
                                    r.stderr.strip()))
        if args[0] == 'key' and 'foreground=1' not in r.stdout:
            # Keys that went to another window would fail the case later, and less clearly.
            raise AssertionError('%s did not come to the foreground for a key:\n%s'
                                 % (args[1], self.probe('windows')[1]))
        return r.returncode, r.stdout

    def _run_probe(self, args, timeout):
        exe = os.path.join(self.probe_dir, 'q1_probe.exe')
        try:
            return self.wine.run([exe] + [str(a) for a in args], timeout=timeout,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 universal_newlines=True, errors='replace')
        except subprocess.TimeoutExpired as stuck:
            # A probe stuck on a busy machine is a failed look, to be retried like one.
            raise AssertionError('probe %s did not end within %d s\nstdout: %s\nstderr: %s'
                                 % (_words(args), timeout, _text(stuck.stdout),
                                    _text(stuck.stderr)))

    def answer(self, *args):
        return self.probe(*args)[1]

    def values(self, *args):
        """The probe's key=value lines as a dict (the last of each key wins); a
        key it did not print fails as an assertion naming what it did print."""
        out = self.answer(*args)
        d = ProbeValues(_words(args), out)
        for line in out.splitlines():
            if '=' in line:
                k, v = line.split('=', 1)
                d[k.strip()] = v
        return d

    def records(self, *args):
        """Lines of space-separated key=value fields, text= last (it may hold spaces)."""
        out = self.answer(*args)
        rows = []
        for line in out.splitlines():
            head, _, text = line.partition(' text=')
            row = dict(f.split('=', 1) for f in head.split() if '=' in f)
            row['text'] = text.replace('\\n', '\n').replace('\\\\', '\\')
            rows.append(row)
        return rows

    # ---- board on COM3 ----

    def link_board(self, mode=16, mute=False, text=False, short_words=0, name='com3'):
        """The fixture board of this folder on a pty that name (com3) names: its
        reply's cells are solid colour blocks whose colours the tests know.

        One pty serves the whole group: the wineserver takes it as its
        controlling terminal, so closing it while the server runs would hang
        the server up."""
        self.unlink_board()
        if not self.pty:
            self.pty = open_pty()
        termios.tcflush(self.pty.slave, termios.TCIOFLUSH)  # nothing of an earlier case
        self.board = Board(self.pty, mode, mute, text, short_words).start()
        self.board_name = name
        self.wine.link_port(name, self.pty.slave_path)

    def unlink_board(self):
        if self.board:
            self.wine.unlink_port(self.board_name)
            self.board.stop()
            self.board = None

    # ---- the tool ----

    def start_tool(self, exe=None):
        exe = exe or os.path.join(self.win64, 'quorlen1.exe')
        p = self.spawn([exe])
        code, _ = self.probe('find', 'Quorlen1', 30000)
        if code != 0:
            self.wine.stop(p)
            raise AssertionError('the dialog did not appear')
        time.sleep(0.5)  # let the first paint land
        return p

    def watch(self, caption='Quorlen1'):
        """Hooks the tool's thread so that the commands its dialogs receive are logged."""
        if os.path.exists(self.hook_log):
            os.unlink(self.hook_log)
        p = self.spawn([os.path.join(self.probe_dir, 'q1_probe.exe'), 'watch', caption])
        got = p.stdout.readline().strip()
        if got != 'hooked=1':
            raise AssertionError('the probe did not hook the tool (said %r, exit %s):\n%s'
                                 % (got, p.poll(), self.probe('windows')[1]))
        return p

    def hook_lines(self, prefix):
        if not os.path.exists(self.hook_log):
            return []
        with open(self.hook_log, encoding='utf-8', errors='replace') as f:
            return [l.rstrip('\n') for l in f if l.startswith(prefix)]

    def hook_wait(self, prefix, seconds=15):
        """The hook's lines that start with prefix, once there is at least one."""
        deadline = time.monotonic() + margin(seconds)
        while True:
            lines = self.hook_lines(prefix)
            if lines:
                return lines
            if time.monotonic() > deadline:
                raise AssertionError('the hook logged no %r; it logged:\n%s'
                                     % (prefix, '\n'.join(self.hook_lines(''))))
            time.sleep(0.1)

    def wait_exit(self, p, seconds=15):
        try:
            p.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    # ---- the screen ----

    def screenshot(self, name):
        """Saves the whole display as PNG and gives (width, height, rgb bytes)."""
        # Taken into this session's own folder, then kept among the artifacts.
        png = self.wine.screenshot(self.shot)
        shutil.copy(png, os.path.join(self.artifacts, name + '.png'))
        raw = subprocess.run(['convert', png, '-depth', '8', 'rgb:-'], check=True,
                             stdout=subprocess.PIPE).stdout
        size = subprocess.run(['identify', '-format', '%w %h', png], check=True,
                              stdout=subprocess.PIPE, universal_newlines=True).stdout.split()
        return int(size[0]), int(size[1]), raw


def _words(args):
    return ' '.join(str(a) for a in args)


def _text(output):
    """What a killed run had printed (bytes or text, or None)."""
    if isinstance(output, bytes):
        output = output.decode('utf-8', 'replace')
    return (output or '').strip()


class ProbeValues(dict):
    """A probe's answer: a missing key is an assertion failure, not a KeyError."""

    def __init__(self, command, output):
        super().__init__()
        self.command = command
        self.output = output

    def __missing__(self, key):
        raise AssertionError('probe %s printed no %s=; it printed:\n%s'
                             % (self.command, key, self.output))


def pixel(shot, x, y):
    w, _, raw = shot
    i = 3 * (y * w + x)
    return tuple(raw[i:i + 3])


class GroupCase(unittest.TestCase):
    """One Session for all cases of the class; a fresh tool for each case."""
    session = None

    @classmethod
    def setUpClass(cls):
        if not win64_dir():
            raise unittest.SkipTest(wine_arch().build_var + ' does not name a folder with quorlen1.exe')
        cls.session = Session(cls.__name__)

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.close()

    def setUp(self):
        self.s = self.session
        self.tool = None

    def tearDown(self):
        self.s.end_all()

    def start(self, exe=None):
        self.tool = self.s.start_tool(exe)
        return self.tool

    def eventually(self, check, seconds=15):
        """Runs check until it passes or the time is up: the tool answers input
        and paints between its messages, on its own schedule."""
        deadline = time.monotonic() + margin(seconds)
        while True:
            try:
                return check()
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.3)


def main():
    import sys
    if not win64_dir():
        print('skipped: ' + wine_arch().build_var + ' does not name a folder with quorlen1.exe')
        sys.exit(SKIP)
    prog = unittest.main(module='__main__', exit=False, verbosity=2)
    r = prog.result
    if r.testsRun == len(r.skipped):
        sys.exit(SKIP)
    sys.exit(0 if r.wasSuccessful() else 1)
