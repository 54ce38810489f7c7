"""The end-to-end harness: a private Xvfb display and Wine prefix per test group,
the dialog tool started fresh for each case, the probe to drive it, and
screenshots of the display. Everything started here is ended here, by process id
(and wineserver -k for this prefix only).

One group by hand:  QUORLEN1_WIN64=build/win64 /usr/bin/python3 tests/e2e/test_capture.py
(QUORLEN1_E2E_ARTIFACTS=DIR keeps the screenshots there)."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PTY_BOARD = os.path.join(HERE, 'pty_board.py')
PYTHON = '/usr/bin/python3'
SKIP = 77


def win64_dir():
    d = os.environ.get('QUORLEN1_WIN64', '')
    return d if d and os.path.isfile(os.path.join(d, 'quorlen1.exe')) else ''


class Session:
    """Xvfb + a fresh Wine prefix, shared by the cases of one test group."""

    def __init__(self, name):
        self.win64 = win64_dir()
        self.tmp = tempfile.mkdtemp(prefix='q1e2e-%s-' % name)
        self.artifacts = os.path.join(os.environ.get('QUORLEN1_E2E_ARTIFACTS', self.tmp), name)
        os.makedirs(self.artifacts, exist_ok=True)
        self.prefix = os.path.join(self.tmp, 'prefix')
        self.procs = []
        rfd, wfd = os.pipe()
        self.xvfb = subprocess.Popen(
            ['Xvfb', '-displayfd', str(wfd), '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        with os.fdopen(rfd) as f:
            self.display = ':' + f.readline().strip()
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG='-all',
                        DISPLAY=self.display, WINEDLLOVERRIDES='winemenubuilder.exe=d')
        try:
            self._prepare()
        except BaseException:
            self.close()
            raise

    def _prepare(self):
        subprocess.run(['wineboot', '-i'], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=240, check=True)
        # Wine draws the caption bar itself: there is no window manager on the display.
        self.wine(['reg', 'add', r'HKCU\Software\Wine\X11 Driver', '/v', 'Managed', '/d', 'N',
                   '/f'])
        self.drive_c = os.path.join(self.prefix, 'drive_c')
        self.com3 = os.path.join(self.prefix, 'dosdevices', 'com3')
        # The probe and its hook library run from this session's own folder, so
        # that parallel groups keep separate hook logs.
        self.probe_dir = os.path.join(self.tmp, 'probe')
        os.makedirs(self.probe_dir)
        for f in ('q1_probe.exe', 'q1_probe_hook.dll'):
            shutil.copy(os.path.join(self.win64, f), self.probe_dir)
        self.hook_log = os.path.join(self.probe_dir, 'q1_probe_hook.dll.log')

    def wine(self, args, timeout=60, check=False):
        return subprocess.run(['wine'] + args, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=timeout, check=check,
                              universal_newlines=True)

    def spawn(self, args):
        p = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, universal_newlines=True)
        self.procs.append(p)
        return p

    def end(self, p, wait=5):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(wait)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if p.stdout:
            p.stdout.close()
        if p in self.procs:
            self.procs.remove(p)

    def close(self):
        for p in list(self.procs):
            self.end(p)
        subprocess.run(['wineserver', '-k'], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.end(self.xvfb)
        shutil.rmtree(self.prefix, ignore_errors=True)
        shutil.rmtree(os.path.join(self.tmp, 'probe'), ignore_errors=True)
        if not self.artifacts.startswith(self.tmp):
            shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- the probe ----

    def probe(self, *args, timeout=60):
        exe = os.path.join(self.probe_dir, 'q1_probe.exe')
        r = self.wine([exe] + [str(a) for a in args], timeout=timeout)
        return r.returncode, r.stdout

    def values(self, *args):
        """The probe's key=value lines as a dict (the last of each key wins)."""
        _, out = self.probe(*args)
        d = {}
        for line in out.splitlines():
            if '=' in line:
                k, v = line.split('=', 1)
                d[k.strip()] = v
        return d

    def records(self, *args):
        """Lines of space-separated key=value fields, text= last (it may hold spaces)."""
        _, out = self.probe(*args)
        rows = []
        for line in out.splitlines():
            head, _, text = line.partition(' text=')
            row = dict(f.split('=', 1) for f in head.split() if '=' in f)
            row['text'] = text.replace('\\n', '\n').replace('\\\\', '\\')
            rows.append(row)
        return rows

    # ---- board on COM3 ----

    def link_board(self, mode=16, mute=False, text=False):
        """The fixture board of this folder on a pty that com3 names: its reply's
        cells are solid colour blocks whose colours the tests know."""
        args = [PYTHON, PTY_BOARD, '--link', self.com3, '--mode', str(mode)]
        if mute:
            args.append('--mute')
        if text:
            args.append('--text')
        p = self.spawn(args)
        p.stdout.readline()  # the pty's path: the link is in place
        return p

    def unlink_board(self):
        if os.path.lexists(self.com3):
            os.unlink(self.com3)

    # ---- the tool ----

    def start_tool(self, exe=None):
        exe = exe or os.path.join(self.win64, 'quorlen1.exe')
        p = self.spawn(['wine', exe])
        code, _ = self.probe('find', 'Quorlen1', 30000)
        if code != 0:
            self.end(p)
            raise AssertionError('the dialog did not appear')
        time.sleep(0.5)  # let the first paint land
        return p

    def watch(self, caption='Quorlen1'):
        """Hooks the tool's thread so that the commands its dialogs receive are logged."""
        if os.path.exists(self.hook_log):
            os.unlink(self.hook_log)
        p = self.spawn(['wine', os.path.join(self.probe_dir, 'q1_probe.exe'), 'watch', caption])
        assert p.stdout.readline().strip() == 'hooked=1'
        return p

    def hook_lines(self, prefix):
        if not os.path.exists(self.hook_log):
            return []
        with open(self.hook_log, encoding='utf-8', errors='replace') as f:
            return [l.rstrip('\n') for l in f if l.startswith(prefix)]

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
        png = os.path.join(self.tmp, 'shot.png')
        subprocess.run(['import', '-display', self.display, '-window', 'root', png], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.copy(png, os.path.join(self.artifacts, name + '.png'))
        raw = subprocess.run(['convert', png, '-depth', '8', 'rgb:-'], check=True,
                             stdout=subprocess.PIPE).stdout
        size = subprocess.run(['identify', '-format', '%w %h', png], check=True,
                              stdout=subprocess.PIPE, universal_newlines=True).stdout.split()
        return int(size[0]), int(size[1]), raw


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
            raise unittest.SkipTest('QUORLEN1_WIN64 does not name a folder with quorlen1.exe')
        cls.session = Session(cls.__name__)

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.close()

    def setUp(self):
        self.s = self.session
        self.tool = None

    def tearDown(self):
        for p in list(self.s.procs):
            self.s.end(p)
        self.s.unlink_board()

    def start(self, exe=None):
        self.tool = self.s.start_tool(exe)
        return self.tool

    def eventually(self, check, seconds=15):
        """Runs check until it passes or the time is up: the tool answers input
        and paints between its messages, on its own schedule."""
        deadline = time.monotonic() + seconds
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
        print('skipped: QUORLEN1_WIN64 does not name a folder with quorlen1.exe')
        sys.exit(SKIP)
    prog = unittest.main(module='__main__', exit=False, verbosity=2)
    r = prog.result
    if r.testsRun == len(r.skipped):
        sys.exit(SKIP)
    sys.exit(0 if r.wasSuccessful() else 1)
