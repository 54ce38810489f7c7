#!/usr/bin/python3
"""A watch recorded against quorlen1-board running a script that changes its
screen: the .cast read back by a real player (asciinema cat) and each of its
events compared with the coloured text of a single capture of that screen; the
animated PNG's chunks walked and its frames decoded by ffmpeg, each compared
pixel for pixel with -o of that screen; both ended by SIGTERM or Ctrl+C and
still whole. --changes gives a frame only when something changed. A
recording's file is made new, never over a file or through a link."""
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

BUILD = os.environ["Q1_BUILD"]
GRAB = os.environ.get("Q1_GRAB_UNDER_TEST") or os.path.join(BUILD, "tools/grab/quorlen1-grab")
BOARD = os.path.join(BUILD, "tools/board/quorlen1-board")
SLOW = float(os.environ.get("QUORLEN1_TEST_SLOWDOWN", "1"))

# The screen's changes, each STEP seconds after the one before; a state is the
# demo screen with the first k writes made.
STEP = 0.7
WRITES = ["2 2 HELLO", "2 2 WORLD", "5 3 \u00c9T\u00c9"]


def script(k, timed):
    lines = ["0 show demo vga16"]
    for i, w in enumerate(WRITES[:k]):
        lines.append("%g write %s" % ((i + 1) * STEP * SLOW if timed else 0, w))
    return "\n".join(lines) + "\n"


class Board:
    def __init__(self, folder, text):
        path = os.path.join(folder, "board-%d.script" % time.monotonic_ns())
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        self.proc = subprocess.Popen([BOARD, "--script", path], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.port = self.proc.stdout.readline().strip()
        if not self.port:
            raise RuntimeError("the board gave no terminal: " + self.proc.stderr.read())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=10 * SLOW)


def grab(*args):
    run = subprocess.run([GRAB, *args], capture_output=True, timeout=60 * SLOW)
    return run.returncode, run.stdout, run.stderr.decode("utf-8", "replace")


def decode_frames(path, width, height):
    """Every frame of a picture file as ffmpeg decodes it, as RGB bytes."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True, timeout=60 * SLOW).stdout
    size = width * height * 3
    assert len(raw) % size == 0, "a frame cut short"
    return [raw[i:i + size] for i in range(0, len(raw), size)]


def chunks(data):
    """(type, data) of each chunk of a PNG file, each CRC checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    out, at = [], 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), "a bad CRC in " + kind.decode()
        out.append((kind.decode(), body))
        at += 12 + length
    return out


class Recording(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="q1-record-")
        self.boards = []

    def tearDown(self):
        for b in self.boards:
            b.stop()
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def board(self, text):
        b = Board(self.dir, text)
        self.boards.append(b)
        return b.port

    def states(self, *args):
        """Each state's single capture with args: (stdout, the status line)."""
        got = []
        for k in range(len(WRITES) + 1):
            code, out, err = grab(self.board(script(k, False)), *args)
            self.assertEqual(code, 0, err)
            got.append((out, err.splitlines()[0]))
        return got

    def watch(self, sig, *args):
        """A watch over the timed script, ended by sig once the screen has stopped
        changing; its exit status, stdout and stderr."""
        port = self.board(script(len(WRITES), True))
        # Into a file: a pipe read only at the end would stall the watch once full.
        with tempfile.TemporaryFile(dir=self.dir) as out:
            proc = subprocess.Popen([GRAB, port, "--watch", "0.1", *args], stdout=out, stderr=subprocess.PIPE)
            time.sleep((len(WRITES) + 1) * STEP * SLOW)
            proc.send_signal(sig)
            _, err = proc.communicate(timeout=30 * SLOW)
            out.seek(0)
            return proc.returncode, out.read(), err.decode("utf-8", "replace")

    def test_a_cast_plays_each_changed_screen_in_colour(self):
        rec = self.path("watch.cast")
        code, _, err = self.watch(signal.SIGTERM, "--record", rec)
        self.assertEqual(code, 128 + signal.SIGTERM, err)
        with open(rec, encoding="utf-8") as f:
            lines = f.read().splitlines()
        header = json.loads(lines[0])
        self.assertEqual(header["version"], 2)
        self.assertLessEqual(abs(header["timestamp"] - time.time()), 60 * SLOW)
        events = [json.loads(line) for line in lines[1:]]
        self.assertEqual([e[1] for e in events], ["o"] * len(events))
        # One event a state, each redrawing from home what a single coloured
        # capture of that state shows under its status line.
        wanted = self.states("--text", "--color=always", "--glyphs=nearest")
        self.assertEqual(len(events), len(wanted), [e[0] for e in events])
        for (t, _, data), (text, status) in zip(events, wanted):
            self.assertTrue(data.startswith("\x1b[H") and data.endswith("\x1b[J"), data[:40])
            shown = [re.sub(r"\x1b\[0m\x1b\[K$", "", l) for l in data[3:-3].split("\r\n")]
            self.assertEqual(shown, [status] + text.decode("utf-8").splitlines())
            self.assertLessEqual(max(len(re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", l)) for l in shown),
                                 header["width"])
            self.assertLessEqual(len(shown), header["height"])
        times = [e[0] for e in events]
        for before, after in zip(times, times[1:]):
            self.assertAlmostEqual(after - before, STEP * SLOW, delta=0.35 * SLOW)
        # A real player reads it back: it plays every event's output, in order.
        played = self.path("played")
        run = subprocess.run(["script", "-q", "-e", "-c", "asciinema cat %s > %s" % (rec, played), "/dev/null"],
                             capture_output=True, timeout=60 * SLOW)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(played, encoding="utf-8", newline="") as f:
            self.assertEqual(f.read(), "".join(e[2] for e in events))

    def test_an_animated_png_holds_each_changed_picture_as_o_paints_it(self):
        for sig, scale, name in ((signal.SIGINT, "1", "watch.apng"), (signal.SIGTERM, "2", "watch.PNG")):
            with self.subTest(signal=sig, scale=scale, name=name):
                rec = self.path(name)
                code, _, err = self.watch(sig, "--record", rec, "--scale", scale)
                self.assertEqual(code, 128 + sig, err)
                with open(rec, "rb") as f:
                    parts = chunks(f.read())
                kinds = [k for k, _ in parts]
                self.assertEqual(kinds[:3], ["IHDR", "acTL", "fcTL"])
                self.assertEqual(kinds[-1], "IEND")
                width, height = struct.unpack(">II", parts[0][1][:8])
                frames, plays = struct.unpack(">II", parts[1][1])
                controls = [b for k, b in parts if k == "fcTL"]
                self.assertEqual(frames, len(controls))
                self.assertEqual(frames, len(WRITES) + 1)
                # fcTL and fdAT share one count from 0, with no gap.
                sequence = [struct.unpack(">I", b[:4])[0] for k, b in parts if k in ("fcTL", "fdAT")]
                self.assertEqual(sequence, list(range(len(sequence))))
                # Each frame is shown until the next change; the last until the end.
                delays = [struct.unpack(">HH", b[20:24]) for b in controls]
                for num, den in delays[:-1]:
                    self.assertAlmostEqual(num / den, STEP * SLOW, delta=0.35 * SLOW)
                # ffmpeg decodes every frame, each the picture -o paints of its state.
                decoded = decode_frames(rec, width, height)
                self.assertEqual(len(decoded), frames)
                for k, frame in enumerate(decoded):
                    picture = self.path("state-%d.png" % k)
                    code, png, err = grab(self.board(script(k, False)), "--scale", scale, "-o", picture)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(frame, decode_frames(picture, width, height)[0], "frame %d" % k)

    def test_changes_gives_a_frame_only_when_the_screen_changed(self):
        code, out, err = self.watch(signal.SIGTERM, "--changes", "--json")
        self.assertEqual(code, 128 + signal.SIGTERM, err)
        docs = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        self.assertEqual(len(docs), len(WRITES) + 1)
        for before, after in zip(docs, docs[1:]):
            self.assertNotEqual(before["screen"]["cells"], after["screen"]["cells"])
        code, out, err = self.watch(signal.SIGTERM, "--changes", "--text")
        self.assertEqual(code, 128 + signal.SIGTERM, err)
        heads = [l for l in out.decode("utf-8").splitlines() if "Ctrl+C ends]" in l]
        self.assertEqual(len(heads), len(WRITES) + 1, heads)
        # Without it, every capture is a frame.
        code, out, err = self.watch(signal.SIGTERM, "--json")
        self.assertGreater(len(out.splitlines()), 2 * (len(WRITES) + 1))

    def test_a_recording_is_made_new_and_refused_otherwise(self):
        taken = self.path("taken.cast")
        with open(taken, "w") as f:
            f.write("mine\n")
        target = self.path("target.cast")
        with open(target, "w") as f:
            f.write("theirs\n")
        os.symlink(target, self.path("link.cast"))
        os.symlink(self.path("nowhere.apng"), self.path("dangling.apng"))
        cases = [
            (["--watch", "0.1", "--record", taken], 1, "a file or a link has that name"),
            (["--watch", "0.1", "--record", self.path("link.cast")], 1, "a file or a link has that name"),
            (["--watch", "0.1", "--record", self.path("dangling.apng")], 1, "a file or a link has that name"),
            (["--watch", "0.1", "--record", self.path("watch.txt")], 2, "FILE.cast"),
            (["--record", self.path("once.cast")], 2, "needs --watch"),
            (["--changes"], 2, "--changes goes with --watch"),
        ]
        for args, status, says in cases:
            with self.subTest(args=args):
                code, _, err = grab("--demo", *args)
                self.assertEqual(code, status, err)
                self.assertIn(says, err)
        with open(taken) as f:
            self.assertEqual(f.read(), "mine\n")
        with open(target) as f:
            self.assertEqual(f.read(), "theirs\n")
        self.assertFalse(os.path.lexists(self.path("nowhere.apng")))
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["dangling.apng", "link.cast", "taken.cast", "target.cast"])

    def test_a_long_recording_holds_no_frame_but_the_last(self):
        # An XGA picture is 2.3 MB: the screens of a few seconds kept in memory
        # would be tens of MB; written as they come, the command does not grow.
        changes = int(12 / 0.1)
        port = self.board("0 show demo xga16\n" + "".join(
            "%.2f write %d 2 %08d\n" % (i * 0.1 * SLOW, 2 + i % 40, i) for i in range(1, changes)))

        def memory(pid, field):
            with open("/proc/%d/status" % pid) as f:
                return [int(l.split()[1]) for l in f if l.startswith(field + ":")][0]

        for name in ("long.apng", "long.cast"):
            with self.subTest(name=name):
                rec = self.path(name)
                proc = subprocess.Popen([GRAB, port, "--watch", "0.1", "--record", rec],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                time.sleep(1.5 * SLOW)
                early = memory(proc.pid, "VmRSS")
                time.sleep(3 * SLOW)
                late, peak = memory(proc.pid, "VmRSS"), memory(proc.pid, "VmHWM")
                proc.send_signal(signal.SIGTERM)
                _, err = proc.communicate(timeout=30 * SLOW)
                self.assertEqual(proc.returncode, 128 + signal.SIGTERM, err)
                frames = int(re.search(rb"recorded (\d+) frames", err).group(1))
                self.assertGreaterEqual(frames, 10, err)
                self.assertLess(late - early, 8 * 1024, "kB grown over %d frames" % frames)
                self.assertLess(peak, 64 * 1024, "kB at the peak, %d frames" % frames)

    def test_a_recording_that_cannot_be_written_ends_the_watch_saying_why(self):
        # A file size limit, its signal ignored: a write past it fails (EFBIG),
        # as on a full disk.
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))
        for name in ("full.cast", "full.apng"):
            with self.subTest(name=name):
                rec = self.path(name)
                run = subprocess.run([GRAB, self.board(script(len(WRITES), True)), "--watch", "0.1",
                                      "--record", rec], capture_output=True, timeout=30 * SLOW,
                                     preexec_fn=limited)
                err = run.stderr.decode("utf-8", "replace")
                self.assertEqual(run.returncode, 1, err)
                self.assertEqual(err.count("cannot record " + rec + ": File too large"), 1, err)
                self.assertNotIn("recorded", err.replace("cannot record", ""))

    def test_a_picture_recording_with_no_screen_is_removed(self):
        port = self.board("0 silent\n")
        rec = self.path("none.apng")
        proc = subprocess.Popen([GRAB, port, "--watch", "0.1", "--timeout", "0.3", "--record", rec],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(1 * SLOW)
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=30 * SLOW)
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM, err)
        self.assertIn(b"nothing recorded", err)
        self.assertFalse(os.path.lexists(rec))


if __name__ == "__main__":
    unittest.main(verbosity=2)
