"""quorlen1-grab.exe itself under Wine, against the emulated board (the native
quorlen1-board on a pty that COM3 is linked to), and beside the Linux command
on the same saved replies.

    QUORLEN1_WIN64=build/win64 /usr/bin/python3 tests/wine/test_grab_exe.py \\
        BOARD GRAB [unittest args]

BOARD and GRAB are the native quorlen1-board and quorlen1-grab. Each test class
has a Wine prefix of its own; the boards started for it stay until the prefix
is gone (a pty that a Wine program opened is the wineserver's controlling
terminal: closing it earlier would hang the server up). Exit status 77 when no
Windows build is named."""

import glob
import json
import os
import random
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image  # Debian's python3-pil

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from wine_env import (WineEnv, bound, margin, open_pty, to_windows_path, wine_arch,  # noqa: E402
                      windows_build)

SKIP = 77
BOARD = GRAB = WIN64 = None
FACE = (0xF0, 0xF0, 0xF0)  # what no cell paints: the dialog's face


# ---- saved replies ----------------------------------------------------------

def reply_bytes(display, mode, cols, rows, words, colours):
    out = bytes([display, mode, cols, rows])
    out += b"".join(struct.pack("<H", w) for w in words)
    out += b"".join(struct.pack("<I", c) for c in colours)
    return out


def random_reply(seed, mode, cols, rows):
    """Random words (every colour pair, pair glyphs, lower halves) and colours."""
    rng = random.Random(seed)
    words = [rng.randrange(0x10000) for _ in range(cols * rows)]
    colours = [rng.randrange(1 << 32) for _ in range(64)]
    return reply_bytes(0x56, mode, cols, rows, words, colours)


def text_reply(mode):
    """A text screen: in 16-line tiles each line twice, upper then lower halves
    (the rows --text folds); pair glyphs 0..13 in the last line."""
    cols, lines = 20, 4
    rows = lines * 2 if mode == 16 else lines
    words = []
    for line in range(lines):
        codes = [ord(c) for c in ("Line %d ÄÖÜ ß" % line).encode("latin-1").decode("latin-1")]
        codes = (codes + [0x20] * cols)[:cols]
        if line == lines - 1:
            codes = list(range(14)) + [0x20] * (cols - 14)
        pair = (line + 1) & 31
        for half in ((0, 1) if mode == 16 else (0,)):
            for code in codes:
                words.append((pair << 11) | ((code & 1) << 10) | (code & 0xFE) | half)
    colours = [0] * 64
    for p in range(1, 5):
        colours[2 * p] = 0x00F0FC00 | (p * 0x14)         # bk, text, pair text
        colours[2 * p + 1] = 0x003CC000 | (p * 0x10)
    return reply_bytes(0x58, mode, cols, rows, words, colours)


# ---- PNG ----------------------------------------------------------------------

def read_png(path):
    """(width, height, rows of (r, g, b) tuples), decoded by Pillow."""
    with Image.open(path) as img:
        img.load()
        if img.format != "PNG":
            raise AssertionError(path + " is not a PNG")
        rgb = img.convert("RGB")
        w, h = rgb.size
        data = rgb.tobytes()
    rows = [[tuple(data[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]
    return w, h, rows


def parse_cells(text):
    lines = text.splitlines()
    head = lines[0].split("\t")
    cells = []
    for line in lines[1:]:
        c = dict(zip(head, line.split("\t")))
        for k in ("x", "yText", "left", "top", "right", "bottom"):
            c[k] = int(c[k])
        c["bk"] = tuple(int(c["bkColor"][i:i + 2], 16) for i in (1, 3, 5))
        c["text"] = tuple(int(c["textColor"][i:i + 2], 16) for i in (1, 3, 5))
        cells.append(c)
    return cells


def blend_of(p, a, b):
    return all(min(x, y) <= v <= max(x, y) for v, x, y in zip(p, a, b))


# ---- running both commands ------------------------------------------------------

class Case(unittest.TestCase):
    """One Wine prefix for the class; boards end when the prefix has gone."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="q1grab-")
        cls.boards = []
        cls.wine = WineEnv()
        cls.wine.open()
        cls.wine.env.pop("QUORLEN1_FONT", None)  # the font beside the command, as shipped
        cls.exe = os.path.join(cls.wine.prefix, "drive_c", "quorlen1")
        os.makedirs(cls.exe)
        # The command and its font, as a user unpacks them.
        for f in ("quorlen1-grab.exe", "Tarnwick.ttf"):
            shutil.copy(os.path.join(WIN64, f), cls.exe)
        cls.exe = os.path.join(cls.exe, "quorlen1-grab.exe")

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()
        for term in getattr(cls, "terms", []):
            term.close()
        for b in cls.boards:
            b.terminate()
            b.wait(timeout=10)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def start_board(cls, *args):
        """A native emulated board; its pty's path."""
        board = subprocess.Popen([BOARD] + list(args), stdout=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, text=True)
        cls.boards.append(board)
        path = board.stdout.readline().strip()
        assert path.startswith("/dev/"), path
        return path

    def on_com3(self, *board_args):
        self.wine.link_port("com3", self.start_board(*board_args))

    def saved(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def win(self, *args, timeout=60, **popen):
        """quorlen1-grab.exe ARGS: (status, stdout bytes, stderr text)."""
        popen.setdefault("stdout", subprocess.PIPE)
        r = self.wine.run([self.exe] + list(args), timeout=timeout, stderr=subprocess.PIPE, **popen)
        return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")

    def linux(self, board_args, *args):
        """The Linux command on its own board: (status, stdout, stderr)."""
        path = self.start_board(*board_args)
        r = subprocess.run([GRAB, path] + list(args), capture_output=True, timeout=60)
        return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")


class Outcomes(Case):
    """Status lines, exit statuses and reasons."""

    def test_accepted_in_both_tile_modes(self):
        for screen, status in (("vga16", "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16"),
                               ("xga32", "Cols= 64, Rows= 24, BytesRead=3328, Type=XGA, Mode=16x32")):
            with self.subTest(screen=screen):
                self.on_com3("--demo", screen)
                code, out, err = self.win("COM3")
                self.assertEqual((code, err), (0, status + "\n"))
                self.assertEqual(out, b"")

    def test_failures_and_their_reasons(self):
        plain = to_windows_path(self.saved("plain.txt", b"not a port\n"))
        cases = [
            (["--silent"], "COM3", "no reply within the header time-out"),
            (["--short-words", "1"], "COM3",
             "word block short: got 2399 of 2400 bytes"),
            (["--short-header"], "COM3", "header short: got 3 of 4 bytes"),
            (None, "COM9", "cannot open COM9: no such port"),
            (None, "C:\\windows", "C:\\windows: a directory, not a serial port"),
            (None, plain, plain + ": not a serial port"),
        ]
        for board, port, reason in cases:
            with self.subTest(port=port, board=board):
                if board is not None:
                    self.on_com3(*board)
                code, out, err = self.win(port, "--text")
                self.assertEqual(code, 1, err)
                self.assertEqual(out, b"")
                self.assertEqual(err.splitlines()[:1], ["Error"])
                self.assertIn(reason, err)

    def test_a_reply_no_board_sends_is_refused_unless_accepted_as_any(self):
        """A header no board sends, or bytes after the reply: the status line
        as read, then Error and why, word for word as on Linux; --accept-any
        takes a header of any kind, never bytes after the reply."""
        unknown = self.saved("type-a.bin", bytes([0x41]) + random_reply(3, 16, 6, 2)[1:])
        wide = self.saved("wide.bin", random_reply(3, 16, 41, 2))
        for board, reason, any_takes in (
                (["--reply", unknown], "unknown display type 65 (0x41): ", True),
                (["--reply", wide], "41 x 2 tiles do not fit VGA's 640x480 picture", True),
                (["--demo", "vga32", "--trailing", "3"],
                 "bytes after the reply (3 within 50 ms of the colour block): ", False)):
            with self.subTest(board=board):
                self.on_com3(*board)
                wcode, wout, werr = self.win("COM3", "--text")
                lcode, lout, lerr = self.linux(board, "--text")
                self.assertEqual((wcode, lcode), (1, 1), werr + lerr)
                self.assertEqual((wout, lout), (b"", b""))
                lines = werr.splitlines()
                self.assertRegex(lines[0], r"^Cols= \d+, Rows= \d+, BytesRead=\d+, Type=")
                self.assertEqual(lines[1], "Error")
                self.assertTrue(lines[2].startswith(reason), lines[2])
                self.assertEqual(werr, lerr)
                code, out, err = self.win("COM3", "--text", "--accept-any")
                if not any_takes:
                    self.assertEqual((code, out, err), (1, b"", werr))
                    continue
                self.assertEqual(code, 0, err)
                self.assertEqual(err, lines[0] + "\n")
                self.assertGreater(len(out), 0)

    def test_raw_keeps_the_reply_as_it_came(self):
        reply = random_reply(5, 32, 12, 7)
        self.on_com3("--reply", self.saved("reply.bin", reply))
        raw = os.path.join(self.tmp, "raw.bin")
        code, _, err = self.win("COM3", "--raw", to_windows_path(raw))
        self.assertEqual(code, 0, err)
        with open(raw, "rb") as f:
            self.assertEqual(f.read(), reply)

    def test_timeout_bounds_a_whole_capture(self):
        # A header announcing 255 x 255 tiles, then silence: a 1300 s word read.
        self.on_com3("--reply", self.saved("header-only.bin", bytes([0x56, 16, 255, 255])))
        started = time.monotonic()
        code, out, err = self.win("COM3", "--timeout", "1.5")
        self.assertLess(time.monotonic() - started, bound(1.5, 28.5))
        self.assertEqual(code, 1, err)
        self.assertEqual(err.splitlines(), ["Error", "no whole reply within the --timeout of 1.5 s"])

    def test_usage_errors_exit_2(self):
        for args in (["--bogus"], ["--scale", "0", "COM3"], ["--list", "COM3"], []):
            with self.subTest(args=args):
                code, out, err = self.win(*args)
                self.assertEqual(code, 2, err)
                self.assertIn("Try 'quorlen1-grab --help'", err)

    def test_demo_and_list_need_no_board(self):
        code, out, err = self.win("--demo", "--text")
        self.assertEqual(code, 0, err)
        self.assertIn("Q1 MONITOR", out.decode("utf-8"))
        self.assertEqual(err, "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16\n")
        code, out, err = self.win("--list")
        self.assertEqual(code, 0, err)
        for line in out.decode("utf-8").splitlines():
            self.assertRegex(line, r"^COM\d+(\t.+)?$")

    def test_a_failed_write_to_stdout_is_an_error(self):
        with open("/dev/full", "wb") as full:
            code, _, err = self.win("--demo", "--cells", stdout=full)
        self.assertEqual(code, 1)
        self.assertIn("cannot write to stdout", err)


class SameAsLinux(Case):
    """--cells and --text byte for byte as the Linux command gives them."""

    def test_outputs_are_byte_identical(self):
        replies = {
            "random16": random_reply(16, 16, 37, 23),
            "random32": random_reply(32, 32, 29, 11),
            "text16": text_reply(16),
            "text32": text_reply(32),
        }
        for name, data in replies.items():
            path = self.saved(name + ".bin", data)
            for args in (["--cells"], ["--text"], ["--tiles"]):
                with self.subTest(reply=name, args=args):
                    self.on_com3("--reply", path)
                    wcode, wout, werr = self.win("COM3", *args)
                    lcode, lout, lerr = self.linux(["--reply", path], *args)
                    self.assertEqual((wcode, lcode), (0, 0), werr + lerr)
                    self.assertEqual(werr, lerr)  # the same status line
                    self.assertGreater(len(wout), 0)
                    self.assertEqual(wout, lout)

    def test_failing_captures_say_the_same(self):
        """The status line and the reason, word for word, for a board that
        fails in each block (neither names the port there)."""
        for fault in (["--silent"], ["--short-header"], ["--short-words", "1"],
                      ["--short-colors", "5"], ["--pause-at", "300", "--pause-ms", "400"]):
            with self.subTest(fault=fault):
                self.on_com3("--demo", "xga16", *fault)
                wcode, wout, werr = self.win("COM3", "--text")
                lcode, lout, lerr = self.linux(["--demo", "xga16"] + fault, "--text")
                self.assertEqual((wcode, lcode), (1, 1))
                self.assertEqual((wout, lout), (b"", b""))
                self.assertEqual(werr, lerr)
                self.assertEqual(werr.splitlines()[0], "Error")

    def test_a_file_that_cannot_take_its_name_says_why_as_on_linux(self):
        """The rename into place fails: the reason is the Linux command's,
        nothing left behind."""
        folder = tempfile.mkdtemp(dir=self.tmp)
        for option in ("-o", "--raw"):
            for length in (256, 300):
                with self.subTest(option=option, length=length):
                    target = os.path.join(folder, "a" * (length - 4) + ".png")
                    lr = subprocess.run([GRAB, "--demo", option, target], capture_output=True,
                                        timeout=60)
                    wcode, _, werr = self.win("--demo", option, to_windows_path(target))
                    lerr = lr.stderr.decode("utf-8", "replace")
                    self.assertEqual((wcode, lr.returncode), (1, 1), werr + lerr)
                    self.assertEqual(werr.splitlines()[-1].replace(to_windows_path(target), "T"),
                                     lerr.splitlines()[-1].replace(target, "T"))
                    self.assertEqual(os.listdir(folder), [])


class Picture(Case):
    """-o: the PNG decoded here, held against the layout and the Linux picture."""

    def check_cells(self, rows, cells, mode, linux_rows):
        height = 30 if mode != 32 else 18
        top = min(c["top"] for c in cells)
        owner = {}
        for i, c in enumerate(cells):
            for y in range(max(c["top"], c["yText"]), min(c["bottom"], c["yText"] + height)):
                for x in range(c["left"], c["right"]):
                    owner[(x, y - top)] = i
        inked = 0
        for y, row in enumerate(rows):
            for x, p in enumerate(row):
                i = owner.get((x, y))
                if i is None:
                    self.assertEqual(p, FACE, "painted by no cell at %d,%d" % (x, y))
                    continue
                c = cells[i]
                self.assertTrue(blend_of(p, c["bk"], c["text"]),
                                "cell %s at %d,%d: %s not of %s/%s" % (c["index"], x, y, p, c["bk"], c["text"]))
                if c["codePoint"] == "U+0020":
                    self.assertEqual(p, c["bk"], "space cell %s" % c["index"])
                inked += p != c["bk"]
        # Every cell's background shows where the layout puts it, unless its
        # glyph covers the whole cell in the Linux picture too.
        spots = {}
        for (x, y), i in owner.items():
            spots.setdefault(i, []).append((x, y))
        for i, where in spots.items():
            if any(rows[y][x] == cells[i]["bk"] for x, y in where):
                continue
            self.assertFalse(any(linux_rows[y][x] == cells[i]["bk"] for x, y in where),
                             "cell %s shows no background" % cells[i]["index"])
        self.assertGreater(inked, 500)

    def test_pictures_hold_to_the_layout_and_scale_exactly(self):
        for name, mode, data in (("random16", 16, random_reply(7, 16, 30, 20)),
                                 ("text32", 32, text_reply(32)),
                                 ("random32", 32, random_reply(9, 32, 25, 9))):
            with self.subTest(reply=name):
                path = self.saved(name + ".bin", data)
                linux_png = os.path.join(self.tmp, name + "-linux.png")
                lcode, cells_text, lerr = self.linux(["--reply", path], "--cells")
                self.assertEqual(lcode, 0, lerr)
                lcode, _, lerr = self.linux(["--reply", path], "-o", linux_png)
                self.assertEqual(lcode, 0, lerr)
                pngs = {}
                for scale in (1, 3):
                    pngs[scale] = os.path.join(self.tmp, "%s-%d.png" % (name, scale))
                    self.on_com3("--reply", path)
                    code, out, err = self.win("COM3", "-o", to_windows_path(pngs[scale]),
                                              "--scale", str(scale))
                    self.assertEqual(code, 0, err)
                    self.assertIn("wrote ", err)
                lw, lh, linux_rows = read_png(linux_png)
                w, h, rows = read_png(pngs[1])
                self.assertEqual((w, h), (lw, lh))
                self.check_cells(rows, parse_cells(cells_text.decode("utf-8")), mode, linux_rows)
                with Image.open(pngs[1]) as one, Image.open(pngs[3]) as three:
                    self.assertEqual(three.size, (3 * w, 3 * h))
                    # Each pixel a 3 x 3 block, nothing blended.
                    self.assertEqual(three.convert("RGB").tobytes(),
                                     one.convert("RGB").resize((3 * w, 3 * h), Image.NEAREST).tobytes())

    def test_diff_frames_the_differing_cells_of_b_on_its_own_picture(self):
        """--diff A B (saved replies): the Linux command's difference and exit
        status; --diff-png is B's picture as -o paints it here, with a frame
        round each cell that differs (one pixel at scale 1, three at 3), all of
        it magenta or green, and nothing else changed."""
        a = text_reply(32)
        b = bytearray(a)
        at = 4 + 2 * (1 * 20 + 2)  # row 1, column 2: another glyph
        word = struct.unpack("<H", b[at:at + 2])[0]
        struct.pack_into("<H", b, at, (word & 0xF800) | ((ord("Z") & 1) << 10) | (ord("Z") & 0xFE))
        b[4 + 2 * (2 * 20 + 7) + 1] ^= 0x08  # another colour pair: colours only
        self.saved("a.bin", a)
        self.saved("b.bin", bytes(b))
        linux = subprocess.run([GRAB, "--diff", "a.bin", "b.bin"], capture_output=True, cwd=self.tmp, timeout=60)
        self.assertEqual(linux.returncode, 1, linux.stderr)
        lcode, cells_text, lerr = self.linux(["--reply", os.path.join(self.tmp, "b.bin")], "--cells")
        self.assertEqual(lcode, 0, lerr)
        cells = parse_cells(cells_text.decode("utf-8"))
        top = min(c["top"] for c in cells)
        framed = {(int(c["index"]) // 20, int(c["index"]) % 20): c for c in cells}
        differing = [framed[(1, 2)], framed[(2, 7)]]
        for scale in (1, 3):
            with self.subTest(scale=scale):
                self.on_com3("--reply", os.path.join(self.tmp, "b.bin"))
                plain = os.path.join(self.tmp, "plain-%d.png" % scale)
                code, _, err = self.win("COM3", "-o", to_windows_path(plain), "--scale", str(scale))
                self.assertEqual(code, 0, err)
                code, out, err = self.win("--diff", "a.bin", "b.bin", "--diff-png", "d-%d.png" % scale,
                                          "--scale", str(scale), cwd=self.tmp)
                self.assertEqual((code, out), (1, linux.stdout), err)
                self.assertIn("wrote d-%d.png" % scale, err)
                w, h, rows = read_png(os.path.join(self.tmp, "d-%d.png" % scale))
                pw, ph, plain_rows = read_png(plain)
                self.assertEqual((w, h), (pw, ph))
                edge = set()
                for c in differing:
                    x0, y0, x1, y1 = (v * scale for v in (c["left"], c["top"] - top, c["right"], c["bottom"] - top))
                    edge |= {(x, y) for y in range(y0, y1) for x in range(x0, x1)
                             if x < x0 + scale or x >= x1 - scale or y < y0 + scale or y >= y1 - scale}
                changed = {(x, y) for y in range(h) for x in range(w) if rows[y][x] != plain_rows[y][x]}
                self.assertTrue(changed <= edge, "changed off the frames: %s" % sorted(changed - edge)[:5])
                self.assertTrue({rows[y][x] for x, y in edge} <= {(255, 0, 255), (0, 255, 0)})

    def test_png_on_stdout_and_over_an_old_file(self):
        code, out, err = self.win("--demo=xga16", "-o", "-")
        self.assertEqual(code, 0, err)
        path = self.saved("stdout.png", out)
        w, h, _ = read_png(path)
        self.assertEqual((w, h), (64 * 10, 48 * 15))
        old = self.saved("old.png", b"old contents")
        code, _, err = self.win("--demo", "-o", to_windows_path(old))
        self.assertEqual(code, 0, err)
        self.assertEqual(read_png(old)[:2], (400, 450))
        self.assertEqual([f for f in os.listdir(self.tmp) if f.endswith(".part")], [])


class Checks(Case):
    """The screen checks and --json as on Linux: the same exit statuses, the
    same difference, the same documents, the colour rendition's bytes."""

    WILD = "\u2591"

    def test_expect_and_its_difference(self):
        self.on_com3("--demo", "vga16")
        code, text, _ = self.win("COM3", "--text")
        self.assertEqual(code, 0)
        same = self.saved("gleich-\u00e4.txt", text)  # a name beyond any code page's ASCII
        self.assertEqual(self.win("COM3", "--expect", to_windows_path(same))[0], 0)
        lines = text.decode("utf-8").split("\n")
        lines[1] = lines[1][:4] + self.WILD * 8 + lines[1][12:]
        lines[13] = lines[13].replace("READY", "RE4DY")
        changed = self.saved("changed.txt", "\r\n".join(lines).encode("utf-8"))  # as written on Windows
        wcode, _, werr = self.win("COM3", "--expect", to_windows_path(changed), "--color=always")
        lcode, _, lerr = self.linux(["--demo", "vga16"], "--expect", changed, "--color=always")
        self.assertEqual((wcode, lcode), (1, 1))
        self.assertIn("row 26 (text line 13, ", werr)
        self.assertIn("column 4:", werr)
        self.assertEqual(werr.replace(to_windows_path(changed), "FILE"), lerr.replace(changed, "FILE"))

    def test_goldens_update_and_exit_statuses_as_on_linux(self):
        self.on_com3("--demo", "vga16")
        _, text, _ = self.win("COM3", "--text")
        _, tiles, _ = self.win("COM3", "--tiles")
        screen = text.decode("utf-8")
        # (what, the golden's bytes, more arguments, the exit status of both)
        cases = [
            ("a golden of --tiles, read so", tiles, [], 0),
            ("a misspelt section", (screen + "\u00a7 colour\n").encode(), [], 4),
            ("a byte-order mark", b"\xef\xbb\xbf" + text, [], 0),
            ("a tab", screen.replace("READY", "\tREADY").encode(), [], 4),
            ("a check given twice", text, ["--expect", "x"], 2),
            ("a difference", screen.replace("READY", "RE4DY").encode(), [], 1),
            ("colours only, in characters", "\u00a7 colours\n0-1 0-1 #00AAFF #123456\n".encode(), [], 1),
        ]
        for what, data, extra, status in cases:
            with self.subTest(what):
                path = self.saved("golden.txt", data)
                wcode, _, werr = self.win("COM3", "--expect", to_windows_path(path), *extra)
                lcode, _, lerr = self.linux(["--demo", "vga16"], "--expect", path, *extra)
                self.assertEqual((wcode, lcode), (status, status), werr + lerr)
                self.assertEqual(werr.replace(to_windows_path(path), "FILE"), lerr.replace(path, "FILE"))
        # --update writes the same golden on both, and it holds there.
        wpath, lpath = os.path.join(self.tmp, "w.txt"), os.path.join(self.tmp, "l.txt")
        self.assertEqual(self.win("COM3", "--expect", to_windows_path(wpath), "--update")[0], 0)
        self.assertEqual(self.linux(["--demo", "vga16"], "--expect", lpath, "--update")[0], 0)
        with open(wpath, "rb") as w, open(lpath, "rb") as l:
            self.assertEqual(w.read(), l.read())
        self.assertEqual(self.win("COM3", "--expect", to_windows_path(wpath))[0], 0)
        # A report that cannot be written makes the check that held an Error.
        nowhere = os.path.join(self.tmp, "missing", "r.xml")
        code, _, err = self.win("COM3", "--expect", to_windows_path(wpath), "--junit", to_windows_path(nowhere))
        self.assertEqual(code, 1, err)
        self.assertIn("cannot write", err)
        # No screen: exit 3, and the JUnit report says it is an error.
        self.on_com3("--silent")
        report = os.path.join(self.tmp, "r.xml")
        code, _, err = self.win("COM3", "--expect", to_windows_path(wpath), "--timeout", "2",
                                "--junit", to_windows_path(report))
        self.assertEqual(code, 3, err)
        with open(report, encoding="utf-8") as f:
            self.assertIn('type="no-screen"', f.read())

    def test_wait_for_through_a_faulty_board(self):
        self.on_com3("--short-header")
        result = {}
        waiting = threading.Thread(target=lambda: result.update(
            run=self.win("COM3", "--wait-for", "READY", "--timeout", "40", timeout=120)))
        waiting.start()
        time.sleep(3)
        self.on_com3("--demo", "vga16")  # the board came back, under the same name
        waiting.join(150)
        code, out, err = result["run"]
        self.assertEqual((code, out, err), (0, b"", "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16\n"))
        code, _, err = self.win("COM3", "--wait-for", "NEVER", "--timeout", "1")
        self.assertEqual(code, 1)
        self.assertIn("'NEVER' not seen within the --timeout of 1 s", err)

    def test_json_and_the_colour_rendition_are_the_linux_bytes(self):
        path = self.saved("text16.bin", text_reply(16))
        for args in (["--json"], ["--text", "--color=always", "--glyphs=nearest"], ["--tiles", "--color"]):
            with self.subTest(args=args):
                self.on_com3("--reply", path)
                wcode, wout, werr = self.win("COM3", *args)
                lcode, lout, lerr = self.linux(["--reply", path], *args)
                self.assertEqual((wcode, lcode), (0, 0), werr + lerr)
                self.assertEqual(wout, lout)
        self.on_com3("--reply", path)
        doc = json.loads(self.win("COM3", "--json")[1])
        self.assertEqual((doc["version"], len(doc["screen"]["cells"])), (1, 20 * 8))


    def test_a_console_shows_nearest_glyphs_and_no_sequences_it_cannot_carry_out(self):
        """In a real terminal (tmux) Wine's console is the program's stdout: the
        special glyphs come as standard characters, and colour sequences only
        where the console takes them (Wine's does not), even when asked."""
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        nearest = subprocess.run([GRAB, "--demo", "--text", "--glyphs=nearest"], capture_output=True,
                                 text=True, check=True).stdout.splitlines()
        # The prefix's own settings, and what any program needs; nothing else.
        env = " ".join(f"{k}={shlex.quote(v)}" for k, v in self.wine.env.items()
                       if k.startswith("WINE") or k in ("HOME", "PATH", "LANG", "DISPLAY"))
        for n, args in enumerate(([], ["--color=always"])):
            with self.subTest(args=args):
                socket = os.path.join(self.tmp, f"tmux{n}")  # a server of its own each time
                done = os.path.join(self.tmp, f"done{n}")
                command = " ".join(shlex.quote(a) for a in self.wine.command([self.exe, "--demo", "--text", *args]))
                subprocess.run(["tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "60",
                                f"env -i {env} {command} 2>/dev/null; echo $? > {done}; sleep 60"], check=True)
                try:
                    for _ in range(600):
                        if os.path.exists(done) and os.path.getsize(done) > 0:
                            break
                        time.sleep(0.1)
                    pane = subprocess.run(["tmux", "-S", socket, "capture-pane", "-p", "-e"], capture_output=True,
                                          text=True, check=True).stdout
                finally:
                    subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)
                with open(done) as f:
                    self.assertEqual(f.read().strip(), "0")
                self.assertNotIn("38;2", pane)
                lines = pane.splitlines()
                top = next(i for i, line in enumerate(lines) if line.startswith("\u250c"))
                self.assertEqual(lines[top:top + len(nearest)], nearest)


class Interrupt(Case):
    """Ctrl+C (Wine turns SIGINT into the console's CTRL_C_EVENT) ends a capture
    blocked in a read at once, with 130 and no partial file."""

    def test_ctrl_c_in_a_blocked_read(self):
        # A header announcing 255 x 255 tiles, then silence: a 1300 s word read.
        path = self.saved("header-only.bin", bytes([0x56, 16, 255, 255]))
        target = os.path.join(self.tmp, "never.png")
        # The serial read Wine cannot cancel, and the in-process board's wait.
        for args in (["COM3", "-o", to_windows_path(target)], ["COM3", "--watch", "1"],
                     ["--demo", "--watch", "5"]):
            with self.subTest(args=args):
                self.on_com3("--reply", path)
                proc = self.wine.start([self.exe] + args, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
                time.sleep(3)  # into the word read
                self.assertIsNone(proc.poll(), "ended before the interruption")
                started = time.monotonic()
                os.kill(proc.pid, signal.SIGINT)
                code = proc.wait(timeout=margin(20))
                self.assertLess(time.monotonic() - started, margin(10))
                self.assertEqual(code, 130)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["header-only.bin"])
                self.wine.stop(proc)

    def test_a_watch_recorded_and_ended_by_ctrl_c_is_whole(self):
        """The .cast of a watch ended by Ctrl+C plays what the Linux one plays;
        the pictures are not recorded here, and that is said before anything
        is made."""
        casts = {}
        for side in ("windows", "linux"):
            rec = os.path.join(self.tmp, side + ".cast")
            if side == "windows":
                proc = self.wine.start([self.exe, "--demo", "--watch", "0.2", "--record", to_windows_path(rec)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            else:
                proc = subprocess.Popen([GRAB, "--demo", "--watch", "0.2", "--record", rec],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            time.sleep(margin(3))
            os.kill(proc.pid, signal.SIGINT)
            _, err = proc.communicate(timeout=margin(20))
            self.assertEqual(proc.returncode, 130, err)
            if side == "windows":
                self.wine.stop(proc)
            with open(rec, encoding="utf-8") as f:
                lines = f.read().splitlines()
            os.unlink(rec)
            header = json.loads(lines[0])
            self.assertEqual(header["version"], 2)
            casts[side] = ((header["width"], header["height"]), [json.loads(l)[1:] for l in lines[1:]])
        self.assertEqual(len(casts["linux"][1]), 1)  # the demo screen does not change
        self.assertEqual(casts["windows"], casts["linux"])
        picture = os.path.join(self.tmp, "watch.apng")
        code, _, err = self.win("--demo", "--watch", "0.2", "--record", to_windows_path(picture))
        self.assertEqual(code, 1, err)
        self.assertIn("not recorded on this system", err)
        self.assertFalse(os.path.lexists(picture))

    def test_ctrl_c_in_a_write_nobody_takes(self):
        # Far more than a pipe holds, to a pipe nobody reads.
        proc = self.wine.start([self.exe, "--demo=xga16", "--cells"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        time.sleep(4)
        self.assertIsNone(proc.poll(), "the write did not block")
        os.kill(proc.pid, signal.SIGINT)
        self.assertEqual(proc.wait(timeout=20), 130)
        self.wine.stop(proc)


class WindowsWays(Case):
    """What is Windows' own: COM10 and above, device names as outputs, read-only
    files, the console's progress line, the help and the system's words."""

    def test_com10_and_above_open_by_their_names(self):
        self.wine.link_port("com12", self.start_board("--demo", "vga16"))
        # Listed as Wine lists a port it found at boot.
        self.wine.run(["reg.exe", "add", r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM", "/v",
                       r"\Device\Quorlen1Test12", "/t", "REG_SZ", "/d", "COM12", "/f"],
                      timeout=60, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        code, out, err = self.win("--list")
        self.assertEqual(code, 0, err)
        listed = [line.split("\t")[0] for line in out.decode("utf-8").splitlines()]
        self.assertIn("COM12", listed)
        status = "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16\n"
        for name in ("COM12", "com12"):
            with self.subTest(name=name):
                code, out, err = self.win(name)
                self.assertEqual((code, err), (0, status))
        # The name as typed, not the device name it was opened by.
        code, _, err = self.win("COM13")
        self.assertEqual(code, 1)
        self.assertEqual(err, "Error\ncannot open COM13: no such port\n")

    def test_what_a_line_taught_is_kept_for_the_next_run(self):
        # Bytes after a reply leave the line in doubt; the next run on the same
        # port reads that from the user's own folder, and a screen that stands
        # clears it. QUORLEN1_STATE_DIR names another folder; empty keeps none.
        def kept(folder, port):
            """The texts of the files in folder kept for port."""
            texts = []
            for name in glob.glob(os.path.join(folder, "line-*")):
                with open(name, encoding="ascii") as f:
                    text = f.read()
                if "key " + (port + "\n").encode().hex() + "\n" in text:
                    texts.append(text)
            return texts

        local = os.path.join(self.wine.prefix, "drive_c", "users", "*", "AppData", "Local",
                             "Quorlen1", "lines")
        self.on_com3("--demo", "vga16", "--trailing", "5")
        code, _, err = self.win("COM3")
        self.assertEqual(code, 1, err)
        texts = kept(local, "COM3")
        self.assertEqual(len(texts), 1, "one file for the line")
        self.assertIn("doubt 1\n", texts[0])
        self.on_com3("--demo", "vga16")
        code, _, err = self.win("COM3")
        self.assertEqual(code, 0, err)
        self.assertEqual([t for t in kept(local, "COM3") if "doubt 0\n" in t], kept(local, "COM3"))

        named = tempfile.mkdtemp(dir=self.tmp)
        saved = dict(self.wine.env)
        try:
            self.wine.link_port("com4", self.start_board("--demo", "vga16", "--trailing", "5"))
            self.wine.env["QUORLEN1_STATE_DIR"] = to_windows_path(named)
            self.assertEqual(self.win("COM4")[0], 1)
            texts = kept(os.path.join(named, "lines"), "COM4")
            self.assertEqual(len(texts), 1)
            self.assertIn("doubt 1\n", texts[0])
            self.assertEqual(kept(local, "COM4"), [])
            self.wine.env["QUORLEN1_STATE_DIR"] = ""
            self.assertEqual(self.win("COM4")[0], 1)
            self.assertEqual(kept(local, "COM4"), [], "nothing kept when told so")
            self.assertEqual(kept(os.path.join(named, "lines"), "COM4"), texts)
        finally:
            self.wine.env.clear()
            self.wine.env.update(saved)

    def test_device_names_are_written_as_devices(self):
        folder = tempfile.mkdtemp(dir=self.tmp)
        for args in (["-o", "NUL"], ["-o", "nul.png"], ["--output=Nul"], ["-o", "\\\\.\\NUL"],
                     ["-o", "C:\\NUL.png"], ["--raw", "NUL"], ["--raw", "nul.bin", "-o", "NUL"]):
            with self.subTest(args=args):
                code, out, err = self.win("--demo", *args, cwd=folder)
                self.assertEqual(code, 0, err)
                self.assertNotIn("cannot write", err)
                self.assertEqual(os.listdir(folder), [])

    def test_a_read_only_file_is_refused_and_kept(self):
        for option in ("-o", "--raw"):
            with self.subTest(option=option):
                path = self.saved("read-only" + option, b"keep me")
                os.chmod(path, 0o444)
                code, _, err = self.win("--demo", option, to_windows_path(path))
                self.assertEqual(code, 1, err)
                reason = err.splitlines()[-1]
                self.assertTrue(reason.startswith("quorlen1-grab: cannot write "
                                                  + to_windows_path(path) + ": "), err)
                self.assertIn("read-only", reason)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"keep me")
                self.assertEqual([f for f in os.listdir(self.tmp) if f.endswith(".part")], [])
                os.chmod(path, 0o644)

    def on_console(self, *args, timeout=60):
        """quorlen1-grab.exe ARGS with all three streams on a terminal, so that
        Wine gives it a console and shows that console there: (status, what
        the terminal got)."""
        term = open_pty(raw=False)
        # The wineserver's terminal now: closed once the prefix has gone.
        type(self).terms = getattr(type(self), "terms", []) + [term]
        proc = self.wine.start([self.exe] + list(args), stdin=term.slave, stdout=term.slave,
                               stderr=term.slave)
        seen = b""
        deadline = time.monotonic() + margin(timeout)
        while time.monotonic() < deadline:
            ready = select.select([term.master], [], [], 0.2)[0]
            if ready:
                seen += os.read(term.master, 65536)
            elif proc.poll() is not None:
                break
        code = proc.wait(timeout=10)
        self.wine.stop(proc)
        return code, seen.decode("utf-8", "replace")

    def test_progress_of_a_long_read_on_the_console(self):
        # The word block at 9600 baud: two and a half seconds of bytes coming.
        self.on_com3("--demo", "vga16", "--baud", "9600")
        code, seen = self.on_console("COM3")
        self.assertEqual(code, 0, seen)
        self.assertIn("Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16", seen)
        counts = [int(n) for n in re.findall(r"\rword block: (\d+) of 2400 bytes, gives up in ", seen)]
        self.assertTrue(any(0 < n < 2400 for n in counts), seen)
        self.assertEqual(counts, sorted(counts))
        self.assertNotIn("header:", seen)  # a header read never lasts a second
        # A header, then silence: the line is redrawn while nothing comes.
        self.on_com3("--reply", self.saved("header-only.bin", bytes([0x56, 16, 255, 255])))
        code, seen = self.on_console("COM3", "--timeout", "2")
        self.assertEqual(code, 1, seen)
        stalled = re.findall(r"\rword block: 0 of 130050 bytes, gives up in (\d+\.\d) s", seen)
        self.assertGreaterEqual(len(stalled), 4, seen)
        self.assertIn("no whole reply within the --timeout of 2 s", seen)

    def test_file_errors_in_the_systems_words(self):
        # Wine's own texts for ERROR_PATH_NOT_FOUND and ERROR_INVALID_NAME.
        folder = tempfile.mkdtemp(dir=self.tmp)
        for target, words in ((to_windows_path(os.path.join(self.tmp, "no-such", "x.png")),
                               "Path not found"),
                              ("a?b.png", "Invalid name")):
            with self.subTest(target=target):
                code, _, err = self.win("--demo", "-o", target, cwd=folder)
                self.assertEqual(code, 1, err)
                self.assertEqual(err.splitlines()[-1],
                                 "quorlen1-grab: cannot write %s: %s" % (target, words))

    def test_devices_that_fail_say_so_in_the_systems_words(self):
        """-o and --raw to a device that cannot be opened or written: the
        system's own words (FormatMessage), as for a file, never the C
        runtime's ("No such file or directory", "No space left on device",
        "Bad file descriptor"). Wine's texts for ERROR_FILE_NOT_FOUND,
        ERROR_DISK_FULL and ERROR_INVALID_HANDLE."""
        folder = tempfile.mkdtemp(dir=self.tmp)
        self.wine.unlink_port("lpt1")              # no printer port behind LPT1
        self.wine.link_port("lpt2", "/dev/full")   # one that refuses every write
        try:
            for args, words in ((["-o", "LPT1"], "File not found"),
                                (["--raw", "lpt1.bin"], "File not found"),
                                (["-o", "LPT2"], "Disk full"),
                                (["--raw", "LPT2"], "Disk full"),
                                (["-o", "CON"], "Invalid handle")):  # no console here
                with self.subTest(args=args):
                    code, _, err = self.win("--demo", *args, cwd=folder)
                    self.assertEqual(code, 1, err)
                    self.assertEqual(err.splitlines()[-1],
                                     "quorlen1-grab: cannot write %s: %s" % (args[1], words))
                    self.assertEqual(os.listdir(folder), [])
        finally:
            self.wine.unlink_port("lpt2")
        # Where there is a console, CON is it, and takes the picture.
        code, seen = self.on_console("--demo", "-o", "CON")
        self.assertEqual(code, 0, seen)
        self.assertIn("wrote CON", seen)

    def test_help_speaks_of_windows(self):
        code, out, err = self.win("--help")
        self.assertEqual(code, 0, err)
        text = out.decode("utf-8")
        for word in ("COM3", "COM12", "NUL", "Ctrl+C", "Ctrl+Break"):
            self.assertIn(word, text)
        for word in ("/dev/", "signal", "quorlen1-board", "FIFO"):
            self.assertNotIn(word, text)
        # Byte for byte as users have it: a change to how the options are
        # described shows here first.
        golden = os.path.join(HERE, "..", "tools", "fixtures", "help", "windows.txt")
        with open(golden, "rb") as f:
            self.assertEqual(out, f.read())

    def test_a_missing_font_names_the_places_looked_in(self):
        folder = os.path.join(self.wine.prefix, "drive_c", "nofont")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(self.exe, folder)
        r = self.wine.run([os.path.join(folder, "quorlen1-grab.exe"), "--demo", "-o", "NUL"],
                          timeout=60, capture_output=True)
        err = r.stderr.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 1, err)
        self.assertIn("cannot find the device font Tarnwick.ttf; looked in:\n"
                      "  QUORLEN1_FONT (not set)\n  C:\\nofont\\Tarnwick.ttf\n", err)


def main():
    global BOARD, GRAB, WIN64
    WIN64 = windows_build()  # this architecture's build (QUORLEN1_WINE_ARCH)
    if not WIN64 or not os.path.isfile(os.path.join(WIN64, "quorlen1-grab.exe")):
        print(f"SKIPPED: {wine_arch().build_var} does not name a Windows build "
              "with quorlen1-grab.exe")
        return SKIP
    BOARD, GRAB = sys.argv[1], sys.argv[2]
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
