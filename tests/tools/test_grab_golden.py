"""Golden files as a firmware test suite keeps them, against quorlen1-board
running a script on a pty: the boot sequence waited for, --update and its round
trip, the sections of a golden and what each fault in one is told, the exit
status of each kind of result, one row numbering across the difference, --cells
and --json, the JSON validated against its schemas, JUnit reports read by a
JUnit parser, and TERM=dumb."""
import json
import os
import random
import resource
import struct
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import jsonschema  # noqa: E402  (Debian's python3-jsonschema)
import junitparser  # noqa: E402  (Debian's python3-junitparser)

BUILD = os.environ["Q1_BUILD"]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The command under test; another build of it may be named to see these cases fail there.
GRAB = os.environ.get("Q1_GRAB_UNDER_TEST") or os.path.join(BUILD, "tools/grab/quorlen1-grab")
BOARD = os.path.join(BUILD, "tools/board/quorlen1-board")
SLOW = float(os.environ.get("QUORLEN1_TEST_SLOWDOWN", "1"))
SCHEMAS = {name: json.load(open(os.path.join(SOURCE, "docs/schema", name + ".json"), encoding="utf-8"))
           for name in ("quorlen1-screen", "quorlen1-screen-rows")}
SECTION = "\u00a7"
WILD = "\u2591"


def validated(text):
    """Each JSON document of the output, checked against the schema its format names."""
    docs = [json.loads(line) for line in text.splitlines() if line.strip()]
    for doc in docs:
        errors = list(jsonschema.Draft202012Validator(SCHEMAS[doc["format"]]).iter_errors(doc))
        if errors:
            raise AssertionError("not as its schema says: " + "; ".join(
                "/".join(map(str, e.absolute_path)) + ": " + e.message[:200] for e in errors[:5]))
    return docs


class Board:
    """quorlen1-board with a script, reached through a link that a reboot moves."""

    def __init__(self, folder, script):
        self.link = os.path.join(folder, "board")
        path = os.path.join(folder, "board.script")
        with open(path, "w", encoding="utf-8") as f:
            f.write(script)
        self.proc = subprocess.Popen([BOARD, "--link", self.link, "--script", path],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.started = time.monotonic()
        self.proc.stdout.readline()
        for _ in range(200):
            if os.path.lexists(self.link):
                return
            time.sleep(0.02)
        raise RuntimeError("the board made no link: " + self.proc.stderr.read())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=10 * SLOW)


def grab(*args, env=None, timeout=60):
    run = subprocess.run([GRAB, *args], capture_output=True, timeout=timeout * SLOW,
                         env=dict(os.environ, **(env or {})))
    return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")


# A screen of the default demo with a blank quadrant (device code 0x80, drawn as
# U+F080, which looks like a space) at tile rows 28-29, column 3.
QUADRANT_SCRIPT = "0 show demo vga16\n0 write 28 3 \u0080\n"


class Golden(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="q1-golden-")
        self.board = None

    def tearDown(self):
        if self.board is not None:
            self.board.stop()
        shutil.rmtree(self.dir)

    def start(self, script=QUADRANT_SCRIPT):
        if self.board is not None:
            self.board.stop()
        self.board = Board(self.dir, script)
        return self.board.link

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text, encoding="utf-8"):
        with open(self.path(name), "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode(encoding))
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def text(self, port, *args):
        code, out, err = grab(port, "--text", *args)
        self.assertEqual(code, 0, err)
        return out

    def test_the_boot_sequence_is_waited_for(self):
        port = self.start("0 silent\n0 write 26 2 BOOTING\n1 answer\n2.5 write 26 2 READY _\n")
        started = time.monotonic()
        code, out, err = grab(port, "--wait-for", "BOOTING", "--timeout", "10")
        self.assertEqual(code, 0, err)
        self.assertGreaterEqual(time.monotonic() - self.board.started, 1, "silent for the first second")
        code, _, err = grab(port, "--wait-for", "READY", "--timeout", "10", "--junit", self.path("r.xml"))
        self.assertEqual(code, 0, err)
        self.assertGreaterEqual(time.monotonic() - self.board.started, 2.5, "READY came at 2.5 s")
        self.assertLess(time.monotonic() - started, 12 * SLOW)
        suite = junitparser.JUnitXml.fromfile(self.path("r.xml"))
        self.assertEqual((suite.tests, suite.failures, suite.errors), (1, 0, 0))

    def test_a_reboot_and_noise_are_waited_through(self):
        port = self.start("0 show demo vga16\n0.5 reboot 1500\n2.0 noise 300\n")
        time.sleep(0.7)  # the line is down
        code, _, err = grab(port, "--wait-for", "READY", "--timeout", "15", "--json")
        self.assertEqual(code, 0, err)
        self.assertGreaterEqual(time.monotonic() - self.board.started, 2.0)

    def test_update_writes_the_golden_and_keeps_its_masks_colours_and_settings(self):
        port = self.start()
        golden = self.path("boot.txt")
        code, _, err = grab(port, "--expect", golden, "--update")
        self.assertEqual(code, 0, err)
        self.assertIn(f"wrote {golden}: 15 lines", err)
        written = self.read("boot.txt").decode("utf-8")
        # The nearest characters where one glyph looks like each; the glyphs that
        # look like another (a blank quadrant and a space, a bar and a half block) stay.
        kept = {ch for ch in written if 0xF000 <= ord(ch) <= 0xF0FF}
        self.assertEqual(kept, {"\uf019", "\uf01d", "\uf01e", "\uf01f", "\uf080", "\uf085", "\uf08a",
                                "\uf08c", "\uf08f"})
        self.assertIn("\uf016", self.text(port), "the screen has other private-use glyphs")
        self.assertNotIn("\uf016", written)
        self.assertEqual(grab(port, "--expect", golden)[0], 0)
        lines = written.split("\n")
        lines[1] = lines[1][:4] + WILD * 8 + lines[1][12:]
        lines[13] = lines[13].replace("READY", "RE4DY")
        kept = (f"{SECTION} expect\nwildcard: {WILD}\n{SECTION} screen\n" + "\n".join(lines) +
                f"{SECTION} mask 4-5 1-6\n{SECTION} colours\n0-1 0 #00AAFF on #000055  # the corner\n")
        self.write("boot.txt", kept)
        self.assertEqual(grab(port, "--expect", golden)[0], 1)
        code, _, err = grab(port, "--expect", golden, "--update")
        self.assertEqual(code, 0, err)
        self.assertIn("1 line rewritten (rows 26)", err)
        self.assertEqual(self.read("boot.txt").decode(), kept.replace("RE4DY", "READY"))
        self.assertEqual(grab(port, "--expect", golden)[0], 0)
        # Nothing changed: the file is left as it was, byte for byte.
        self.write("plain.txt", self.text(port))
        before = self.read("plain.txt")
        code, _, err = grab(port, "--expect", self.path("plain.txt"), "--update")
        self.assertEqual((code, self.read("plain.txt")), (0, before), err)
        self.assertIn("already holds this screen: not changed", err)
        # A golden of tile rows says so, and is read that way without --tiles.
        code, _, err = grab(port, "--expect", self.path("tiles.txt"), "--update", "--tiles")
        self.assertEqual(code, 0, err)
        self.assertTrue(self.read("tiles.txt").decode().startswith(f"{SECTION} expect\nrows: tiles\n"))
        self.assertEqual(grab(port, "--expect", self.path("tiles.txt"))[0], 0)
        # --wait-until --update waits for a screen and writes it.
        code, _, err = grab(port, "--wait-until", self.path("waited.txt"), "--timeout", "5", "--update")
        self.assertEqual(code, 0, err)
        self.assertEqual(grab(port, "--expect", self.path("waited.txt"))[0], 0)

    def test_an_update_that_exits_0_is_followed_by_a_check_that_holds(self):
        # The goldens are made from the quadrant board's screen; each is updated
        # against each screen and then checked against it. An update either
        # writes a file that holds, leaves one that holds, or fails (exit 1)
        # naming what it cannot make hold and leaving the file as it was.
        port = self.start()
        screens = {"the board's screen": port, "another demo": "demo:xga32",
                   "a row changed": None}
        changed_dir = os.path.join(self.dir, "changed")
        os.mkdir(changed_dir)
        changed = Board(changed_dir, QUADRANT_SCRIPT + "0 write 26 2 HELLO\n")
        self.addCleanup(changed.stop)
        screens["a row changed"] = changed.link
        screen = self.text(port)
        tiles = self.text(port, "--tiles")
        lines = screen.split("\n")
        self.assertIn("READY", lines[13])
        typo = "\n".join(lines[:13] + [lines[13].replace("READY", "RE4DY")] + lines[14:])
        wild = lines[:]
        wild[1] = wild[1][:4] + WILD * 8 + wild[1][12:]
        wild[13] = wild[13].replace("READY", "RE4DY")
        tile_lines = tiles.split("\n")
        holding, failing = "0-1 0 #00AAFF on #000055", "0-1 0 #FFFFFF on #000000  # not the corner's"
        colours = f"{SECTION} colours\n"
        # (what, the golden's bytes, the update's exit status on the board's screen,
        #  what its stderr then holds)
        cases = [
            ("the screen as --text prints it", screen, 0, "already holds this screen: not changed"),
            ("a changed row", typo, 0, "1 line rewritten (rows 26)"),
            ("wildcards, a mask and a changed row",
             f"{SECTION} expect\nwildcard: {WILD}\n{SECTION} screen\n" + "\n".join(wild) +
             f"{SECTION} mask 4-5 1-6\n", 0, "1 line rewritten"),
            ("a mask that hides nothing", screen + f"{SECTION} mask 200-210 200-210\n", 0, "not changed"),
            ("a colour rule that holds", screen + colours + holding + "\n", 0, "not changed"),
            ("a colour rule that fails", screen + colours + failing + "\n", 1,
             "line 17 (0-1 0 #FFFFFF on #000000) does not hold on this screen (1 character differs)"),
            ("a changed row and a colour rule that fails", typo + colours + failing + "\n", 1,
             "is left as it was"),
            ("colour rules only, holding", colours + holding + "\n", 0, "its rules are kept"),
            ("colour rules only, one failing", colours + holding + "\n" + failing + "\n", 1,
             "its colour rule on line 3"),
            ("a rule outside the screen", screen + colours + "40-41 * * *\n", 1,
             "(its region is outside the screen)"),
            ("tile rows without a setting", tiles, 0, "not changed"),
            ("tile rows, a changed row",
             "\n".join(tile_lines[:26] + [tile_lines[26].replace("READY", "RE4DY")] * 2 + tile_lines[28:]), 0,
             "2 lines rewritten (rows 26, 27)"),
            ("CRLF line ends, a changed row", typo.replace("\n", "\r\n"), 0, "1 line rewritten"),
        ]
        said = ("wrote ", "updated ", "not changed", "its rules are kept", "could not update ")
        for what, golden, status, message in cases:
            for shown, at in screens.items():
                with self.subTest(golden=what, screen=shown):
                    path = self.write("g.txt", golden)
                    before = self.read("g.txt")
                    code, _, err = grab(at, "--expect", path, "--update", "--junit", self.path("u.xml"))
                    self.assertIn(code, (0, 1), err)
                    self.assertTrue(any(s in err for s in said), err)
                    if at == port:
                        self.assertEqual(code, status, err)
                        self.assertIn(message, err)
                    check, _, check_err = grab(at, "--expect", path)
                    report = junitparser.JUnitXml.fromfile(self.path("u.xml"))
                    if code == 0:
                        self.assertEqual(check, 0, f"the update said:\n{err}\nthe check:\n{check_err}")
                        self.assertEqual((report.failures, report.errors), (0, 0))
                    else:
                        self.assertIn("could not update " + path, err)
                        self.assertEqual(self.read("g.txt"), before, "a failed update writes nothing")
                        self.assertEqual(check, 1, "what an update cannot make hold does not hold")
                        self.assertEqual((report.failures, report.errors), (1, 0))

    def test_each_fault_and_each_kind_of_result(self):
        port = self.start()
        screen = self.text(port)
        tiles = self.text(port, "--tiles")
        lines = screen.split("\n")
        quadrant_line = lines[14]
        corner = "0-1 0 #00AAFF on #000055"

        def golden(*parts):
            return "".join(parts)

        spaced = lines[:]
        spaced[14] = quadrant_line.replace("\uf080", " ")
        tabbed = lines[:]
        tabbed[13] = tabbed[13].replace("READY", "\tREADY")
        # (what, file bytes, extra arguments, exit status, what stderr holds)
        cases = [
            ("a golden of --tiles holds without --tiles", tiles, [], 0, ""),
            ("a check option given twice", screen, ["--expect", "x"], 2, "--expect is given twice"),
            ("a space is not the blank quadrant it looks like", "\n".join(spaced), [], 1,
             "column 3: expected U+0020 SPACE, captured U+F080 (device glyph 80, like SPACE): they look alike"),
            ("a colour rule's own fault", golden(screen, f"{SECTION} colours\n0 * #FFFFFF blue\n"), [], 4,
             "line 17: colour rule '0 * #FFFFFF blue': the background 'blue' is not #RRGGBB or *"),
            ("a comment after a rule", golden(screen, f"{SECTION} colours\n{corner} # the corner\n"), [], 0, ""),
            ("blanks after a section's name", golden(screen, f"{SECTION} colours   \n{corner}\n"), [], 0, ""),
            ("the American spelling", golden(screen, f"{SECTION} colors\n{corner}\n"), [], 0, ""),
            ("a misspelt section", golden(screen, f"{SECTION} colour\n{corner}\n"), [], 4,
             f"line 16: unknown section '{SECTION} colour'"),
            ("a byte-order mark", b"\xef\xbb\xbf" + screen.encode(), [], 0,
             "it starts with a UTF-8 byte-order mark, which is ignored"),
            ("colours only", f"{SECTION} colours\n{corner}\n", [], 0, ""),
            ("colour mismatches counted in characters", f"{SECTION} colours\n0-1 0-1 #00AAFF on #123456\n", [], 1,
             "2 characters differ, first row 0 (text line 0), column 0 is #00AAFF on #000055"),
            ("the wildcard in the file", golden(f"{SECTION} expect\nwildcard: ?\n{SECTION} screen\n",
                                                screen.replace("READY", "?????")), [], 0, ""),
            ("a blank as the file's wildcard", golden(f"{SECTION} expect\nwildcard:  \n{SECTION} screen\n", screen),
             [], 4, "a blank cannot be the wildcard"),
            ("a blank as --wildcard", screen, ["--wildcard", " "], 2, "--wildcard cannot be a blank"),
            ("a tab in a screen line", "\n".join(tabbed), [], 4,
             "line 14: a tab, at column 2: a screen holds no tabs"),
            ("a control character shown as its picture",
             "\n".join(lines[:13] + [lines[13].replace("READY", "RE\x01DY")] + lines[14:]), [], 1,
             "  expected: \u2502 RE\u2401DY _"),
            ("a file that cannot be read", None, [], 4, "cannot read"),
        ]
        for what, content, extra, status, said in cases:
            with self.subTest(what):
                path = self.path("case.txt") if content is not None else self.path("missing.txt")
                if content is not None:
                    self.write("case.txt", content)
                code, out, err = grab(port, "--expect", path, *extra)
                self.assertEqual(code, status, err)
                self.assertIn(said, err)
        # No screen: a board that does not answer, a refused reply; for each
        # check, the Error document on stdout and an error in the report.
        self.write("case.txt", screen)
        checks = (["--expect", self.path("case.txt")], ["--wait-for", "READY"],
                  ["--wait-until", self.path("case.txt")])
        for script in ("0 silent\n", "0 show reply " + self.write("short.bin", b"\x56\x10\x28") + "\n"):
            port = self.start(script)
            for check_args in checks:
                with self.subTest(script=script, check=check_args[0]):
                    code, out, err = grab(port, *check_args, "--timeout", "2", "--json",
                                          "--junit", self.path("r.xml"))
                    self.assertEqual(code, 3, err)
                    [doc] = validated(out)
                    self.assertEqual((doc["accepted"], doc["screen"]), (False, None))
                    self.assertTrue(doc["error"], "the Error document says why")
                    check = doc["check"]
                    self.assertEqual((check["kind"], check["holds"], check["failure"]),
                                     (check_args[0][2:], False, "no-screen"))
                    case = next(iter(next(iter(junitparser.JUnitXml.fromfile(self.path("r.xml"))))))
                    self.assertEqual([type(r).__name__ for r in case.result], ["Error"])

    def test_hostile_expectation_files_end_within_memory_and_the_timeout(self):
        # The largest screen, 255 x 255, so that a file can ask the most of a check.
        rng = random.Random(255)
        words = [rng.randrange(0x10000) for _ in range(255 * 255)]
        reply = self.write("big.bin", bytes([86, 16, 255, 255]) + struct.pack("<%dH" % len(words), *words)
                           + struct.pack("<64I", *[rng.randrange(1 << 32) for _ in range(64)]))
        port = self.start(f"0 show reply {reply}\n")
        mib = 1024 * 1024
        full_line = "Q" * 255 + "\n"
        # (what, file, exit status, what stderr holds[, --timeout])
        cases = [
            ("one line of 4 MiB", "A" * (4 * mib - 16) + "\n", 4, "line 1: 4194288 bytes long, longer than any line"),
            ("one line of 64 KiB", "A" * (64 * 1024) + "\n", 4, "line 1: 65536 bytes long"),
            ("a rule of 4 MiB", f"{SECTION} colours\n0 0 " + "x#" * (2 * mib - 16) + "\n", 4, "line 2: "),
            ("256 characters", "x\n" + "B" * 256 + "\n", 4, "line 2: 256 characters, more than any screen line has"),
            ("no line matches", full_line * 255, 1, "and 239 more lines differ ("),
            ("a mask over all of it, as often as it has cells, and a rule",
             "x\n" + f"{SECTION} mask * *\n" * 65024 + f"{SECTION} colours\n* * #123456 *\n", 1,
             "65025 characters differ"),
            # As many rules as a file may hold, each over every cell: an optimised build
            # gets through them in about 2 s here, so a second cuts it short on any machine.
            ("a rule over all of it, as often as it has cells",
             f"{SECTION} colours\n" + "* * #123456 #654321\n" * 65025, 1,
             "not compared with {} to its end within the --timeout of 1 s", 1),
        ]
        limit = 1000 * 1000 * 1024  # ulimit -v 1000000

        def bounded():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        for what, content, status, said, *timeout in cases:
            seconds = (timeout or [3])[0]
            path = self.write("hostile.txt", content)
            for extra in ([], ["--json"]):
                with self.subTest(what, extra=extra):
                    started = time.monotonic()
                    proc = subprocess.Popen([GRAB, port, "--accept-any", "--expect", path, "--timeout", str(seconds), *extra],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=bounded)
                    out, err = proc.communicate(timeout=60 * SLOW)
                    took = time.monotonic() - started
                    err = err.decode("utf-8", "replace")
                    self.assertEqual(proc.returncode, status, err[-2000:])
                    self.assertIn(said.format(path), err)
                    self.assertLess(len(err), 64 * 1024, "a difference a person can read")
                    self.assertLess(took, seconds + 2 * SLOW, "within the --timeout, the check included")
                    if extra:
                        if status == 4:
                            self.assertEqual(out, b"")
                        else:
                            check = validated(out.decode("utf-8"))[0]["check"]
                            self.assertLessEqual(len(check["cells"]), 16 * 255)
                            self.assertLessEqual(len(check["rules"]), 64)
        # The memory a hostile file costs, with the capture's own (--json: a
        # document of 65,025 cells). A small process of its own starts the
        # grab, so that none of this one's memory is counted as the grab's.
        measure = ("import os, resource, sys\n"
                   "pid = os.fork()\n"
                   "if pid == 0:\n"
                   "    fd = os.open(os.devnull, os.O_WRONLY); os.dup2(fd, 1); os.dup2(fd, 2)\n"
                   "    os.execv(sys.argv[1], sys.argv[1:])\n"
                   "_, status, usage = os.wait4(pid, 0)\n"
                   "print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)\n")
        for what, content in (("one line of 4 MiB", "A" * (4 * mib - 16) + "\n"),
                              ("no line matches", full_line * 255),
                              ("a rule over all of it, as often as it has cells",
                               f"{SECTION} colours\n" + "* * #123456 #654321\n" * 65025)):
            path = self.write("hostile.txt", content)
            for extra in ([], ["--json"]):
                with self.subTest(what, measured="max RSS", extra=extra):
                    run = subprocess.run(["/usr/bin/python3", "-c", measure, GRAB, port, "--accept-any", "--expect",
                                          path, "--timeout", "3", *extra], capture_output=True, text=True,
                                         timeout=60 * SLOW, preexec_fn=bounded)
                    code, kib = map(int, run.stdout.split())
                    self.assertIn(code, (1, 4))
                    self.assertLess(kib, 64 * 1024, "KiB of resident memory at most")

    def test_a_report_that_cannot_be_written_is_an_error(self):
        port = self.start()
        screen = self.text(port)
        golden = self.write("g.txt", screen)
        changed = self.write("c.txt", screen.replace("READY", "RE4DY"))
        os.mkdir(self.path("folder"))
        nowhere = self.path("missing/r.xml")
        # (what, check, where the report goes, exit status)
        cases = [
            ("a match, into a folder that is not there", ["--expect", golden], nowhere, 1),
            ("a match, onto a folder", ["--expect", golden], self.path("folder"), 1),
            ("a wait that ends seen", ["--wait-for", "READY", "--timeout", "10"], nowhere, 1),
            ("a mismatch stays a mismatch", ["--expect", changed], nowhere, 1),
            ("a file that cannot be used stays so", ["--expect", self.path("none.txt")], nowhere, 4),
            ("the same match, written", ["--expect", golden], self.path("r.xml"), 0),
        ]
        for what, check_args, report, status in cases:
            with self.subTest(what):
                code, _, err = grab(port, *check_args, "--junit", report)
                self.assertEqual(code, status, err)
                if status != 0:
                    self.assertIn("cannot write " + report, err)

    def test_rows_are_named_alike_in_the_difference_cells_and_json(self):
        port = self.start()
        screen = self.text(port)
        changed = self.write("c.txt", screen.replace("READY", "RE4DY"))
        code, out, err = grab(port, "--expect", changed, "--json", "--junit", self.path("r.xml"))
        self.assertEqual(code, 1)
        doc = validated(out)[0]
        [cell] = doc["check"]["cells"]
        self.assertEqual((cell["row"], cell["line"], cell["col"], cell["expected"], cell["captured"]),
                         (26, 13, 4, "4", "A"))
        self.assertIn(f"row 26 (text line 13, {changed} line 14), column 4:", err)
        _, cells, _ = grab(port, "--cells")
        head, *rows = [r.split("\t") for r in cells.splitlines()]
        at = {(int(r[1]), int(r[2])): r for r in rows}
        self.assertEqual(at[(26, 4)][4], "U+0041", "--cells has the 'A' at the same tile row and column")
        json_cell = next(c for c in doc["screen"]["cells"] if (c["row"], c["col"]) == (26, 4))
        self.assertEqual((json_cell["char"], json_cell["line"], json_cell["nearest"]), ("A", 13, "A"))
        # A colour rule and a mask name the same tile rows.
        rule = self.write("r2.txt", screen.replace("READY", "RE4DY") + f"{SECTION} mask 26 4\n")
        self.assertEqual(grab(port, "--expect", rule)[0], 0)
        self.assertEqual(grab(port, "--expect", self.write("r3.txt", screen.replace("READY", "RE4DY") +
                                                           f"{SECTION} mask 27 4\n"))[0], 0,
                         "both tile rows of the text line")
        self.assertEqual(grab(port, "--expect", self.write("r4.txt", screen.replace("READY", "RE4DY") +
                                                           f"{SECTION} mask 25 4\n"))[0], 1)
        report = junitparser.JUnitXml.fromfile(self.path("r.xml"))
        [suite] = list(report)
        [case] = list(suite)
        self.assertEqual((suite.name, case.classname, case.name), ("quorlen1-grab", "quorlen1-grab.expect",
                                                                 f"expect {changed}"))
        [failure] = case.result
        self.assertEqual(type(failure).__name__, "Failure")
        self.assertEqual(failure.message, f"the screen does not match {changed}")
        self.assertEqual(failure.text, doc["check"]["difference"])

    def test_json_forms_validate_and_agree(self):
        port = self.start()
        _, full, _ = grab(port, "--json")
        _, rows, _ = grab(port, "--json=rows")
        doc, compact = validated(full)[0], validated(rows)[0]
        self.assertEqual(compact["format"], "quorlen1-screen-rows")
        _, text, _ = grab(port, "--text")
        self.assertEqual([l["text"] for l in compact["screen"]["lines"]], text.splitlines())
        _, nearest, _ = grab(port, "--text", "--glyphs=nearest")
        self.assertEqual([l["nearest"] for l in compact["screen"]["lines"]], nearest.splitlines())
        for line in compact["screen"]["lines"]:
            self.assertEqual(sum(run["length"] for run in line["colors"]), 40)
            for run in line["colors"]:
                for col in range(run["col"], run["col"] + run["length"]):
                    cell = next(c for c in doc["screen"]["cells"] if (c["row"], c["col"]) == (line["rows"][0], col))
                    self.assertEqual((cell["textColor"], cell["bkColor"]), (run["textColor"], run["bkColor"]))
        # The Error document too, and each frame of --watch.
        self.start("0 silent\n")
        code, out, _ = grab(self.board.link, "--json", "--timeout", "1")
        self.assertEqual((code, validated(out)[0]["accepted"]), (1, False))

    def test_a_dumb_terminal_gets_plain_text_and_frames(self):
        port = self.start()
        for term, escapes in (("dumb", False), ("xterm-256color", True)):
            with self.subTest(term):
                master, slave = os.openpty()
                proc = subprocess.Popen([GRAB, port, "--watch", "0.3"], stdout=slave, stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, TERM=term))
                os.close(slave)
                data = b""
                end = time.monotonic() + 10 * SLOW
                while time.monotonic() < end and data.count(b"Ctrl+C ends") < 2:
                    if select.select([master], [], [], 0.1)[0]:
                        data += os.read(master, 65536)
                proc.send_signal(signal.SIGINT)
                proc.wait(10 * SLOW)
                os.close(master)
                self.assertGreaterEqual(data.count(b"Ctrl+C ends"), 2)
                self.assertEqual(b"\x1b" in data, escapes)


if __name__ == "__main__":
    unittest.main(verbosity=2)
