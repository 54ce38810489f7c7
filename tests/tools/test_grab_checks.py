"""quorlen1-grab's screen checks as a firmware test suite runs them, against the
emulated board on a pty: --expect (match, difference, wildcard, colours),
--wait-for/--wait-until through a board that is silent or faulty at first, --json
read back by a JSON parser, and the colour rendition in a real terminal (tmux)."""
import json
import os
import shutil
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from time_margin import bound, margin  # noqa: E402
sys.path.insert(0, "/usr/lib/python3/dist-packages")
import jsonschema  # noqa: E402  (Debian's python3-jsonschema)

BUILD = os.environ["Q1_BUILD"]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(SOURCE, "docs/schema/quorlen1-screen.json"), encoding="utf-8") as _f:
    SCHEMA = json.load(_f)


def document(text):
    """A --json document, read and checked against its schema."""
    doc = json.loads(text)
    jsonschema.Draft202012Validator(SCHEMA).validate(doc)
    return doc
GRAB = os.path.join(BUILD, "tools/grab/quorlen1-grab")
BOARD = os.path.join(BUILD, "tools/board/quorlen1-board")
STATUS = "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16"
WILDCARD = "\u2591"
COLOURS = "\u00a7 colours"


class Board:
    """quorlen1-board on a pty reached through a link, so that a test can restart
    it (another pty under the same name), as a board that reboots."""

    def __init__(self, link, *args):
        self.link = link
        self.proc = None
        self.start(*args)

    def start(self, *args):
        self.stop()
        self.proc = subprocess.Popen([BOARD, "--link", self.link, *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.proc.stdout.readline()  # the terminal's path: it is answering now
        for _ in range(100):
            if os.path.exists(self.link):
                return
            time.sleep(0.02)
        raise RuntimeError("the board made no link")

    def stop(self):
        if self.proc is not None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
            self.proc = None


def grab(*args, timeout=60):
    run = subprocess.run([GRAB, *args], capture_output=True, timeout=timeout)
    return run.returncode, run.stdout.decode(), run.stderr.decode()


class Checks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="q1-checks-")
        self.link = os.path.join(self.dir, "board")
        self.board = Board(self.link)

    def tearDown(self):
        self.board.stop()
        shutil.rmtree(self.dir)

    def file(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def screen(self):
        code, out, err = grab(self.link, "--text")
        self.assertEqual(code, 0, err)
        return out

    def test_expect_matches_its_own_text_and_names_one_changed_character(self):
        text = self.screen()
        self.assertEqual(grab(self.link, "--expect", self.file("same.txt", text))[0], 0)
        lines = text.split("\n")
        row = next(i for i, l in enumerate(lines) if "READY" in l)
        col = lines[row].index("READY") + 1
        lines[row] = lines[row].replace("READY", "RXADY")
        changed = self.file("changed.txt", "\n".join(lines))
        code, out, err = grab(self.link, "--expect", changed)
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        shown = lines[row].replace("RXADY", "READY")
        self.assertEqual(err, f"{STATUS}\nquorlen1-grab: the screen does not match {changed}:\n"
                              f"row {2 * row} (text line {row}, {changed} line {row + 1}), column {col}:\n"
                              f"  expected: {lines[row].rstrip()}\n"
                              f"  captured: {shown.rstrip()}\n"
                              f"            {' ' * col}^\n")
        # The output beside it shows the screen that was compared.
        code, out, _ = grab(self.link, "--expect", changed, "--text")
        self.assertEqual((code, out), (1, text))

    def test_wildcards_and_colour_rules(self):
        lines = self.screen().split("\n")
        lines[1] = lines[1][:4] + WILDCARD * 8 + lines[1][12:]  # the uptime, which changes
        blurred = "\n".join(lines)
        self.assertEqual(grab(self.link, "--expect", self.file("w.txt", blurred))[0], 0)
        own = blurred.replace(WILDCARD, "?")
        self.assertEqual(grab(self.link, "--expect", self.file("q.txt", own), "--wildcard", "?")[0], 0)
        self.assertEqual(grab(self.link, "--expect", self.file("q2.txt", own))[0], 1)

        _, cells, _ = grab(self.link, "--cells")
        head, *rows = [r.split("\t") for r in cells.splitlines()]
        cell = {(int(r[1]), int(r[2])): dict(zip(head, r)) for r in rows}
        top_left = cell[(0, 0)]
        holds = f"{blurred}{COLOURS}\n# the frame's corner\n0 0 {top_left['textColor']} on {top_left['bkColor']}\n"
        self.assertEqual(grab(self.link, "--expect", self.file("c.txt", holds))[0], 0)
        rule = f"0-1 0-1 {top_left['textColor']} #123456"
        wrong = self.file("c2.txt", f"{blurred}{COLOURS}\n{rule}\n")
        code, _, err = grab(self.link, "--expect", wrong)
        self.assertEqual(code, 1)
        # Tile rows 0 and 1 are one line of characters: two characters, not four cells.
        self.assertEqual(err.splitlines()[2:], [
            f"{wrong} line {len(lines) + 1} ({rule}): 2 characters differ, first row 0 (text line 0), column 0 is "
            f"{top_left['textColor']} on {top_left['bkColor']}"])
        self.assertEqual(grab(self.link, "--expect", self.file("c3.txt", f"x\n{COLOURS}\nrow 0\n"))[:3:2],
                         (4, f"quorlen1-grab: cannot read {self.dir}/c3.txt: line 3: colour rule 'row 0': a colour "
                             "rule is ROWS COLS TEXT [on] BACKGROUND, four words (five with 'on'); 'row 0' has 2\n"))

    def test_an_expectation_that_cannot_be_read_is_an_error_with_its_reason(self):
        for path, reason in ((os.path.join(self.dir, "none.txt"), "No such file or directory"),
                             (self.dir, "Is a directory")):
            with self.subTest(path=path):
                for check in (["--expect", path], ["--wait-until", path, "--timeout", "1"]):
                    self.assertEqual(grab(self.link, *check),
                                     (4, "", f"quorlen1-grab: cannot read {path}: {reason}\n"))

    def test_with_color_the_difference_names_the_cells_colours(self):
        lines = self.screen().split("\n")
        lines[0] = "X" + lines[0][1:]
        code, _, err = grab(self.link, "--expect", self.file("x.txt", "\n".join(lines)), "--color")
        self.assertEqual(code, 1)
        self.assertEqual(err.splitlines()[-1], "    column 0: '\u250c' #00AAFF on #000055")

    def test_waits_through_a_silent_then_a_faulty_board_until_it_answers(self):
        for fault in (["--silent"], ["--short-header"], ["--short-words", "100"]):
            with self.subTest(fault=fault):
                self.board.start(*fault)
                started = time.monotonic()
                proc = subprocess.Popen([GRAB, self.link, "--wait-for", "READY", "--timeout", "20"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                time.sleep(2.5)
                self.assertIsNone(proc.poll(), "still waiting")
                self.board.start()  # rebooted: another pty under the same name
                out, err = proc.communicate(timeout=30)
                self.assertEqual((proc.returncode, out, err), (0, "", STATUS + "\n"))
                # Below the --timeout of 20 s, which must not be what ended it.
                self.assertLess(time.monotonic() - started, min(bound(2.5, 12.5), 19))

    def test_wait_until_a_file_matches(self):
        expected = self.file("e.txt", self.screen())
        code, out, err = grab(self.link, "--wait-until", expected, "--timeout", "5", "--tiles")
        self.assertEqual(code, 1, "with --tiles the folded file does not match")
        code, out, err = grab(self.link, "--wait-until", expected, "--timeout", "5", "--text")
        self.assertEqual((code, err), (0, STATUS + "\n"))
        self.assertEqual(out, open(expected, encoding="utf-8").read())

    def test_time_out_shows_the_last_error_or_screen_and_the_difference(self):
        self.board.start("--short-header")
        started = time.monotonic()
        code, out, err = grab(self.link, "--wait-for", "READY", "--timeout", "2")
        self.assertEqual((code, out), (3, ""), "no screen was captured")
        self.assertLess(time.monotonic() - started, bound(2, 4))
        lines = err.splitlines()
        self.assertEqual(lines[0], "Error")
        self.assertRegex(lines[1], r"^quorlen1-grab: 'READY' not seen within the --timeout of 2 s \(\d+ captures\)$")
        self.assertEqual(lines[2], "the last capture: header short: got 3 of 4 bytes")

        self.board.start()
        screen = self.screen()
        code, out, err = grab(self.link, "--wait-for", "NEVER", "--timeout", "1")
        self.assertEqual(code, 1)
        head, shown = err.split("the last screen:\n")
        self.assertRegex(head, rf"^{STATUS}\nquorlen1-grab: 'NEVER' not seen within the --timeout of 1 s \(\d+ captures?\)\n$")
        self.assertEqual(shown, grab(self.link, "--text", "--glyphs=nearest")[1],
                         "the special glyphs shown as on a terminal")
        self.assertNotEqual(shown, screen)

        changed = self.file("c.txt", screen.replace("READY", "RE4DY"))
        code, _, err = grab(self.link, "--wait-until", changed, "--timeout", "1")
        self.assertEqual(code, 1)
        self.assertIn(f"quorlen1-grab: the screen did not match {changed} within the --timeout of 1 s", err)
        self.assertRegex(err, r"the difference:\nrow 26 \(text line 13, .*line 14\), column 4:\n  expected: \u2502 RE4DY _ +\u2502\n  captured: \u2502 READY _ +\u2502\n {16}\^\n$")

    def test_a_wait_the_timeout_ends_says_what_its_last_capture_was_doing(self):
        # A line that never goes quiet: no capture ends of itself, so only the
        # one the --timeout cut can say why no screen came.
        import pty
        import threading
        import tty
        master, slave = pty.openpty()
        tty.setraw(slave)
        stop = threading.Event()

        def chatter():
            while not stop.is_set():
                os.write(master, b"\x01")
                try:
                    os.read(master, 4096)
                except BlockingIOError:
                    pass
                time.sleep(0.02)

        os.set_blocking(master, False)
        talker = threading.Thread(target=chatter)
        talker.start()
        try:
            code, _, err = grab(os.ttyname(slave), "--wait-for", "READY", "--timeout", "1")
        finally:
            stop.set()
            talker.join()
            os.close(master)
            os.close(slave)
        self.assertEqual(code, 3, err)
        self.assertRegex(err, r"\nthe last capture was cut short by the --timeout while it drained the line "
                              r"before the request, waiting for 50 ms with no byte; \d+ bytes came while it waited")
        # A reply cut short leaves the line owing a long drain: a wait shorter
        # than it says that is what it was doing.
        self.board.start("--pause-at", "100", "--pause-ms", "600")
        code, _, err = grab(self.link, "--text")
        self.assertEqual(code, 1, err)
        code, _, err = grab(self.link, "--wait-for", "READY", "--timeout", "0.3")
        self.assertEqual(code, 3, err)
        self.assertRegex(err, r"\nthe last capture was cut short by the --timeout while it drained the line "
                              r"before the request, waiting for \d+ ms with no byte \(owed after an earlier "
                              r"capture of this line went wrong")

    def test_a_line_another_run_holds_is_waited_for_with_busy_wait(self):
        screen = self.screen()
        # A program that holds the line and does not share it (a terminal
        # program): a Quorlen1 holder would serve the others instead.
        holder = subprocess.Popen(
            ["/usr/bin/python3", "-c",
             "import fcntl, os, signal, sys\n"
             "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
             "fcntl.flock(fd, fcntl.LOCK_EX)\n"
             "signal.signal(signal.SIGINT, lambda *a: sys.exit(0))\n"
             "print('held', flush=True)\n"
             "while True: signal.pause()\n", self.link],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            holder.stdout.readline()  # it holds the line now
            started = time.monotonic()
            code, _, err = grab(self.link, "--text")
            self.assertEqual(code, 1, err)
            self.assertIn("busy", err)
            self.assertLess(time.monotonic() - started, bound(0, 2), "without --busy-wait: at once")
            # A busy wait shorter than the hold ends busy, saying how long it waited.
            started = time.monotonic()
            code, _, err = grab(self.link, "--text", "--busy-wait", "0.5")
            self.assertEqual(code, 1, err)
            self.assertRegex(err, r"busy.*\(still held after a wait of 0\.[5-9] s for it\)")
            self.assertGreaterEqual(time.monotonic() - started, 0.5)
            waiter = subprocess.Popen([GRAB, self.link, "--text", "--busy-wait", "30"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(1)
            self.assertIsNone(waiter.poll(), "it waits while the line is held")
        finally:
            holder.send_signal(signal.SIGINT)
            holder.wait(10)
            holder.stdout.close()
        given_back = time.monotonic()
        out, err = waiter.communicate(timeout=bound(5, 10))
        self.assertEqual((waiter.returncode, out, err), (0, screen, STATUS + "\n"))
        self.assertLess(time.monotonic() - given_back, bound(1, 3), "it took the line once given back")

    def test_json_has_every_cell_as_cells_lists_it(self):
        code, out, err = grab(self.link, "--json")
        self.assertEqual((code, err), (0, STATUS + "\n"))
        self.assertEqual(out.count("\n"), 1)
        doc = document(out)
        self.assertEqual({k: doc[k] for k in ("format", "version", "accepted", "status", "error")},
                         {"format": "quorlen1-screen", "version": 1, "accepted": True, "status": STATUS, "error": None})
        screen = doc["screen"]
        self.assertEqual((screen["cols"], screen["rows"], screen["tileMode"], screen["displayType"]), (40, 30, 16, 86))
        _, cells, _ = grab(self.link, "--cells")
        rows = cells.splitlines()[1:]
        self.assertEqual(len(screen["cells"]), len(rows))
        for c, row in zip(screen["cells"], rows):
            self.assertEqual("\t".join(str(v) for v in (
                c["index"], c["row"], c["col"], c["kind"], "U+%04X" % c["codePoint"], c["bkColor"],
                c["textColor"], int(c["lowerHalf"]), c["x"], c["yText"], *c["clip"])), row)
            self.assertEqual(c["char"], chr(c["codePoint"]))

        self.board.start("--short-header")
        code, out, _ = grab(self.link, "--json")
        doc = document(out)
        self.assertEqual((code, doc["accepted"], doc["screen"], doc["error"]),
                         (1, False, None, "header short: got 3 of 4 bytes"))

    def test_watch_json_writes_one_document_a_line(self):
        proc = subprocess.Popen([GRAB, self.link, "--watch", "0.2", "--json"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        docs = [document(proc.stdout.readline()) for _ in range(3)]
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 130)
        self.assertEqual([d["accepted"] for d in docs], [True] * 3)
        self.assertEqual(docs[0]["screen"]["cells"][0], docs[2]["screen"]["cells"][0])


class Terminal(unittest.TestCase):
    """A real terminal: tmux runs the command in a pane; capture-pane shows what
    the terminal holds, with its colours."""

    def setUp(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        self.dir = tempfile.mkdtemp(prefix="q1-term-")
        self.socket = os.path.join(self.dir, "tmux")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, check=True).stdout

    def tearDown(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.dir)

    def run_in_pane(self, command, env=""):
        done = os.path.join(self.dir, "done")
        self.tmux("new-session", "-d", "-x", "100", "-y", "60",
                  f"{env} {command}; echo $? > {done}; sleep 60")
        for _ in range(300):
            if os.path.exists(done):
                with open(done) as f:
                    status = f.read().strip()
                if status:
                    return int(status)
            time.sleep(0.05)
        self.fail("the command did not end")

    def test_colours_and_true_line_widths_on_a_terminal(self):
        self.assertEqual(self.run_in_pane(f"{GRAB} --demo --text 2>/dev/null"), 0)
        plain = self.tmux("capture-pane", "-p").splitlines()[:15]
        self.assertEqual(len(plain), 15)
        for line in plain:
            self.assertEqual(len(line), 40, line)
            self.assertIn(line[39], "\u2510\u2502\u2524\u2518", line)  # the right edge of the frame
            self.assertFalse(any(0xE000 <= ord(ch) <= 0xF8FF for ch in line), line)
        painted = self.tmux("capture-pane", "-p", "-e").splitlines()[0]
        self.assertTrue(painted.startswith("\x1b[38;2;0;170;255m\x1b[48;2;0;0;85m\u250c"), repr(painted[:60]))

    def test_no_color_and_files_keep_the_plain_text(self):
        self.assertEqual(self.run_in_pane(f"{GRAB} --demo --text 2>/dev/null", "NO_COLOR=1"), 0)
        self.assertNotIn("\x1b[38;2", self.tmux("capture-pane", "-p", "-e"))

    def test_text_into_a_file_from_a_terminal_is_the_fonts_code_points(self):
        out = os.path.join(self.dir, "screen.txt")
        self.assertEqual(self.run_in_pane(f"{GRAB} --demo=vga32 --text > {out} 2>/dev/null"), 0)
        # Without folding (16x32 tiles) the text is each row's code points as --cells has them.
        cells = subprocess.run([GRAB, "--demo=vga32", "--cells"], capture_output=True, text=True).stdout
        rows = {}
        for r in cells.splitlines()[1:]:
            f = r.split("\t")
            rows.setdefault(int(f[1]), []).append(chr(int(f[4][2:], 16)))
        expected = "".join("".join(rows[r]) + "\n" for r in sorted(rows))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), expected.encode())
        self.assertIn("\uf001", expected)


class LiveView(unittest.TestCase):
    def test_watch_in_colour_sends_again_only_the_lines_that_changed(self):
        master, slave = os.openpty()
        proc = subprocess.Popen([GRAB, "--demo", "--watch", "0.2"], stdout=slave,
                                stderr=subprocess.DEVNULL)
        os.close(slave)
        data = b""
        end = time.monotonic() + margin(3)
        while time.monotonic() < end and data.count(b"Ctrl+C ends") < 4:
            if select.select([master], [], [], 0.1)[0]:
                data += os.read(master, 65536)
        proc.send_signal(signal.SIGINT)
        proc.wait(10)
        os.close(master)
        frames = data.split(b"\x1b[1;1H")[1:]
        self.assertGreaterEqual(len(frames), 4)
        first = frames[0].decode()
        self.assertIn("\x1b[16;1H", first, "the whole screen first: status line and 15 lines")
        self.assertIn("\x1b[38;2;", first)
        for later in frames[1:-1]:
            # The board's screen stays the same: only the status line's count changes.
            self.assertRegex(later.decode(), r"^Cols= 40.*\[\d+, Ctrl\+C ends\]\x1b\[K\x1b\[17;1H$")

        # What the terminal then shows is the whole screen, in place.
        term = Terminal("test_colours_and_true_line_widths_on_a_terminal")
        term.setUp()
        try:
            term.tmux("new-session", "-d", "-x", "100", "-y", "60", f"{GRAB} --demo --watch 0.2")
            time.sleep(1.5)
            pane = term.tmux("capture-pane", "-p").splitlines()
            _, text, _ = grab("--demo", "--text", "--glyphs=nearest")
            self.assertRegex(pane[0], r"^Cols= 40, Rows= 30.*\[\d+, Ctrl\+C ends\]$")
            self.assertEqual(pane[1:16], text.splitlines())
        finally:
            term.tearDown()


class NearestGlyphsInAFont(unittest.TestCase):
    def test_every_character_shown_is_in_a_standard_terminal_font(self):
        sys.path.insert(0, "/usr/lib/python3/dist-packages")
        from fontTools.ttLib import TTFont
        font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
        cmap = TTFont(font).getBestCmap()
        shown = subprocess.run([GRAB, "--demo", "--text", "--glyphs=nearest"], capture_output=True,
                               text=True).stdout
        self.assertIn("\u25c6", shown)
        missing = sorted({ch for ch in shown if ch != "\n" and ord(ch) not in cmap})
        self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
