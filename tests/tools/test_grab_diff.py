"""quorlen1-grab --diff A B as a job meets it: pairs of screens kept as --json
documents, --raw replies and goldens (the same, one cell, colours only, another
geometry), the exit status and difference of each; --diff-png's picture, whose
pixels are B's except on the frame of each differing cell; and damaged or
hostile files, each refused with its reason, within a bounded memory and the
--timeout."""
import json
import os
import resource
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

BUILD = os.environ["Q1_BUILD"]
GRAB = os.environ.get("Q1_GRAB_UNDER_TEST") or os.path.join(BUILD, "tools/grab/quorlen1-grab")
SLOW = float(os.environ.get("QUORLEN1_TEST_SLOWDOWN", "1"))


def grab(*args, timeout=60, **kw):
    run = subprocess.run([GRAB, *args], capture_output=True, timeout=timeout * SLOW, **kw)
    return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")


def reply_of(cols, rows):
    """A whole reply of 16x32 tiles (XGA), every tile the letter A."""
    return bytes([0x58, 32, cols, rows]) + struct.pack("<H", 0x0441) * (cols * rows) + bytes(256)


def pixels(png):
    """An 8-bit RGB PNG (as the command writes them) decoded: (width, height, rows of bytes)."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, data, width, height = 8, b"", 0, 0
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 2, 0), "8-bit RGB, not interlaced"
        elif kind == b"IDAT":
            data += body
        at += 12 + length
    raw, rows, stride, prior = zlib.decompress(data), [], width * 3, bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up, corner = prior[i], prior[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        prior = line
    return width, height, rows


class Diff(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="q1-diff-")
        for screen in ("vga16", "xga32"):
            code, out, err = grab("--demo", screen, "--json", "--raw", self.path(screen + ".bin"))
            self.assertEqual(code, 0, err)
            self.write(screen + ".json", out)
        code, out, err = grab("--demo", "vga16", "--text")
        self.write("vga16.txt", out)
        self.doc = json.loads(self.read("vga16.json"))
        # One cell's glyph, at tile rows 4-5 (a 16x16 character's two), column 3.
        self.edit("glyph.json", lambda c: c["row"] in (4, 5) and c["col"] == 3, codePoint=ord("Z"), char="Z")
        # One tile's colours, at row 6, column 2.
        self.edit("colour.json", lambda c: c["row"] == 6 and c["col"] == 2, textColor="#FF0000")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def edit(self, name, which, **members):
        doc = json.loads(json.dumps(self.doc))
        for cell in doc["screen"]["cells"]:
            if which(cell):
                cell.update(members)
        self.write(name, json.dumps(doc))

    def test_pairs_of_screens(self):
        cases = [
            # what, A, B, exit status, what stdout says (in order)
            ("a document and the reply of the same capture", "vga16.json", "vga16.bin", 0, []),
            ("a reply and its golden", "vga16.bin", "vga16.txt", 0, []),
            ("one cell's glyph", "vga16.bin", "glyph.json", 1,
             ["vga16.bin and glyph.json differ: 2 cells differ\n", "row 4 (text line 2), column 3:\n",
              "  vga16.bin : \u2502 Temp", "  glyph.json: \u2502 TZmp", "\n                 ^\n"]),
            ("one tile's colours only", "vga16.json", "colour.json", 1,
             ["differ: 1 cell (1 in colours only) differs\n", "row 6 (text line 3), column 2:\n",
              "row 6 column 2: vga16.json #AAAAAA on #000055, colour.json #FF0000 on #000055 (colours only)\n"]),
            ("another geometry", "vga16.json", "xga32.json", 1,
             ["differ in geometry: ", "the geometry differs: vga16.json is 40 x 30 tiles, VGA, 16x16, "
              "xga32.json 64 x 24 tiles, XGA, 16x32\n", "cells of xga32.json are not on vga16.json\n"]),
            ("a golden and a screen that does not match it", "vga16.txt", "glyph.json", 1,
             ["glyph.json does not match vga16.txt:\n", "row 4 (text line 2, vga16.txt line 3), column 3:\n",
              "  expected: \u2502 Temp", "  captured: \u2502 TZmp"]),
        ]
        for what, a, b, status, said in cases:
            for order in ((a, b), (b, a)) if status == 0 else ((a, b),):
                with self.subTest(what, order=order):
                    code, out, err = grab("--diff", *order, cwd=self.dir)
                    self.assertEqual(code, status, err)
                    self.assertEqual(err, "")
                    self.assertEqual(out == "", status == 0, out)
                    at = 0
                    for s in said:
                        found = out.find(s, at)
                        self.assertNotEqual(found, -1, "%r not in order in:\n%s" % (s, out))
                        at = found + len(s)

    def test_the_picture_frames_each_differing_cell_of_b(self):
        """--diff-png: B's picture (as -o paints it) with a 1-pixel frame round
        each differing cell, in a colour its background is not; nothing else."""
        code, _, err = grab("--demo", "vga16", "-o", self.path("b.png"), "--scale", "2")
        self.assertEqual(code, 0, err)
        code, out, err = grab("--diff", "vga16.json", "vga16.bin", "--diff-png", "same.png", "--scale", "2", cwd=self.dir)
        self.assertEqual((code, out, err), (0, "", "wrote same.png\n"))
        self.assertEqual(self.read("same.png"), self.read("b.png"), "no difference, no frame")
        for b, cells in (("glyph.json", {(4, 3), (5, 3)}), ("colour.json", {(6, 2)})):
            with self.subTest(b):
                # B's own picture: compared with itself, nothing is framed.
                code, _, err = grab("--diff", b, b, "--diff-png", "plain.png", "--scale", "2", cwd=self.dir)
                self.assertEqual(code, 0, err)
                code, out, err = grab("--diff", "vga16.bin", b, "--diff-png", "d.png", "--scale", "2", cwd=self.dir)
                self.assertEqual(code, 1, err)
                self.assertIn("wrote d.png", err)
                width, height, framed = pixels(self.read("d.png"))
                plain = pixels(self.read("plain.png"))[2]
                self.assertNotEqual(plain, pixels(self.read("b.png"))[2], "B's picture is not A's")
                doc = json.loads(self.read(b))["screen"]["cells"]
                left = min(c["clip"][0] for c in doc)
                top = min(c["clip"][1] for c in doc)
                edge = set()
                for c in doc:
                    if (c["row"], c["col"]) not in cells:
                        continue
                    x0, y0, x1, y1 = ((v - o) * 2 for v, o in zip(c["clip"], (left, top, left, top)))
                    for y in range(y0, y1):
                        for x in range(x0, x1):
                            if x < x0 + 2 or x >= x1 - 2 or y < y0 + 2 or y >= y1 - 2:
                                edge.add((x, y))
                changed = {(x, y) for y in range(height) for x in range(width)
                           if framed[y][3 * x:3 * x + 3] != plain[y][3 * x:3 * x + 3]}
                # B's picture but on each frame (2 pixels wide at scale 2), all of
                # it in a frame's colour; the cell's inside is B's own.
                self.assertTrue(changed <= edge, "a pixel off the frames")
                colours = {framed[y][3 * x:3 * x + 3] for x, y in edge}
                self.assertTrue(colours <= {b"\xff\x00\xff", b"\x00\xff\x00"}, colours)
                self.assertGreater(len(changed), len(edge) // 2)
                os.unlink(self.path("d.png"))
                os.unlink(self.path("plain.png"))
        # A golden against B frames the cells --expect finds, each in both tile
        # rows of its 16x16 character: here the same cells as the screen's own.
        for a in ("vga16.bin", "vga16.txt"):
            code, _, err = grab("--diff", a, "glyph.json", "--diff-png", a + ".png", cwd=self.dir)
            self.assertEqual(code, 1, err)
        self.assertEqual(grab("--diff", "glyph.json", "glyph.json", "--diff-png", "plain.png", cwd=self.dir)[0], 0)
        self.assertEqual(self.read("vga16.txt.png"), self.read("vga16.bin.png"))
        self.assertNotEqual(self.read("vga16.txt.png"), self.read("plain.png"))
        # A name that is taken is not replaced: the next free one is made.
        code, _, err = grab("--diff", "vga16.bin", "glyph.json", "--diff-png", "same.png", cwd=self.dir)
        self.assertEqual(code, 1, err)
        self.assertIn("wrote same-2.png", err)
        self.assertEqual(self.read("same.png"), self.read("b.png"))

    def test_files_that_cannot_be_read_or_used(self):
        reply = self.read("vga16.bin")
        doc = self.read("vga16.json").decode()
        mib = 1024 * 1024
        os.mkfifo(self.path("fifo"))
        cases = [
            # what, A's content (None: A is the path itself), the reason on stderr, extra options
            ("a document cut short", doc[:len(doc) // 2], "a --json document: it is not a whole JSON document", []),
            ("a rows document", grab("--demo", "vga16", "--json=rows")[1],
             "a --json=rows document keeps text and colour runs", []),
            ("an Error's document", '{"format": "quorlen1-screen", "version": 1, "accepted": false, '
             '"status": "Error", "error": "no reply within the header time-out", "screen": null}',
             "holds no screen: its capture was an Error (no reply within the header time-out)", []),
            ("a reply with bytes after it", reply + b"\x00\x01", "2 more bytes follow it", []),
            ("a reply cut short", reply[:-10], "the reply stopped short", []),
            ("a header no board sends", b"\x41" + reply[1:], "unknown display type 65", []),
            ("bytes of no kind", bytes(range(256)) * 3, "binary, so read as a raw reply", []),
            ("a golden with a tab", "A\tB\n", "read as a golden file: line 1", []),
            ("nesting a document never has", '{"x": ' + "[" * (8 * mib) + "]" * (8 * mib) + "}",
             "nests deeper than any screen document", []),
            ("one string of 30 MiB", '{"format": "' + "x" * (30 * mib) + '"}', "not quorlen1-screen", []),
            ("larger than any screen file", None, "larger than any screen file can be (33554432 bytes at most)", []),
            ("a directory", None, "a directory", []),
            ("a FIFO never written", None, "not read to its end within the --timeout of 1 s", ["--timeout", "1"]),
            ("no such file", None, "No such file", []),
        ]
        paths = {"larger than any screen file": "/dev/zero", "a directory": self.dir,
                 "a FIFO never written": self.path("fifo"), "no such file": self.path("none")}
        limit = 500 * mib

        def bounded():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        for what, content, said, extra in cases:
            with self.subTest(what):
                a = paths.get(what) or self.write("a", content)
                started = time.monotonic()
                proc = subprocess.run([GRAB, "--diff", a, self.path("vga16.bin"), *extra], capture_output=True,
                                      timeout=60 * SLOW, preexec_fn=bounded)
                err = proc.stderr.decode("utf-8", "replace")
                self.assertEqual(proc.returncode, 2, err)
                self.assertIn(said, err)
                self.assertTrue(err.startswith("quorlen1-grab: cannot read "), err)
                self.assertEqual(proc.stdout, b"")
                self.assertLess(time.monotonic() - started, 10 * SLOW)
        # A golden of as many rules as a file may hold, each over every cell of
        # the largest screen, is compared within the --timeout.
        big = bytearray(reply_of(255, 255))
        self.write("big.bin", bytes(big))
        self.write("rules.txt", "\u00a7 colours\n" + "* * #123456 #654321\n" * 65025)
        started = time.monotonic()
        code, out, err = grab("--diff", "rules.txt", "big.bin", "--timeout", "1", "--accept-any", cwd=self.dir)
        self.assertEqual(code, 2, err)
        self.assertIn("big.bin was not compared with rules.txt to its end within the --timeout of 1 s", err)
        self.assertLess(time.monotonic() - started, 1 + 3 * SLOW)
        # A board of another kind is taken when asked.
        self.write("other.bin", b"\x41" + reply[1:])
        self.assertEqual(grab("--diff", self.path("other.bin"), self.path("vga16.bin"), "--accept-any")[0], 1)

    def test_what_the_two_files_cannot_be_together_and_usage(self):
        cases = [
            (["--diff", "vga16.txt", "vga16.txt"], "are both golden files: one of them must be a screen"),
            (["--diff", "vga16.bin", "vga16.txt", "--diff-png", "x.png"],
             "--diff-png paints the second screen, and vga16.txt is a golden file"),
            (["--diff", "vga16.bin"], "--diff A B needs B"),
            (["--diff", "vga16.bin", "a", "b"], "unexpected argument 'b'"),
            (["--diff", "vga16.bin", "vga16.json", "--text"], "--diff compares two files"),
            (["--diff", "vga16.bin", "vga16.json", "--expect", "vga16.txt"], "--diff compares two files"),
            (["--diff-png", "x.png", "vga16.bin"], "--diff-png goes with --diff A B"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                code, out, err = grab(*args, cwd=self.dir)
                self.assertEqual(code, 2, err)
                self.assertIn(said, err)
                self.assertEqual(out, "")
        self.assertFalse(os.path.exists(self.path("x.png")))


if __name__ == "__main__":
    unittest.main()
