"""quorlen1-grab's outputs stay byte for byte what they were when these digests
were taken: --text, --tiles, --cells, --json and --raw for the four demo screens
and a 255 x 255 reply of random words. Regenerate the digests only for a change
meant to change the bytes:  Q1_UPDATE_DIGESTS=1 (then review the diff)."""
import hashlib
import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["Q1_BUILD"]
GRAB = os.path.join(BUILD, "tools/grab/quorlen1-grab")
BOARD = os.path.join(BUILD, "tools/board/quorlen1-board")
DIGESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "output_bytes.sha256")
OUTPUTS = ("--text", "--tiles", "--cells", "--json", "--raw")


def big_reply():
    """255 x 255 random words (every colour pair, pair glyphs, lower halves) and colours."""
    rng = random.Random(255)
    words = [rng.randrange(0x10000) for _ in range(255 * 255)]
    colours = [rng.randrange(1 << 32) for _ in range(64)]
    return (bytes([86, 16, 255, 255]) + struct.pack("<%dH" % len(words), *words)
            + struct.pack("<64I", *colours))


def digest(data):
    return hashlib.sha256(data).hexdigest()


class OutputBytes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="q1-bytes-")
        reply = os.path.join(cls.dir, "big.bin")
        with open(reply, "wb") as f:
            f.write(big_reply())
        cls.board = subprocess.Popen([BOARD, "--reply", reply], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        cls.big_port = cls.board.stdout.readline().strip()

    @classmethod
    def tearDownClass(cls):
        cls.board.send_signal(signal.SIGTERM)
        cls.board.wait(10)

    def run_grab(self, screen, output):
        if screen == "255x255":
            args = [self.big_port, "--accept-any"]
        else:
            args = ["--demo=" + screen]
        if output == "--raw":
            args += ["--raw", "-"]
        else:
            args += [output]
        run = subprocess.run([GRAB, *args], capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        return run.stdout

    def test_every_output_keeps_its_bytes(self):
        seen = {}
        demos = subprocess.run([GRAB, "--list-demos"], capture_output=True, check=True,
                               text=True).stdout.split()
        self.assertEqual(len(demos), 4)
        for screen in demos + ["255x255"]:
            for output in OUTPUTS:
                seen["%s %s" % (screen, output)] = digest(self.run_grab(screen, output))
        if os.environ.get("Q1_UPDATE_DIGESTS"):
            with open(DIGESTS, "w") as f:
                for key in sorted(seen):
                    f.write("%s  %s\n" % (seen[key], key))
            return
        with open(DIGESTS) as f:
            kept = {line[66:].strip(): line[:64] for line in f if line.strip()}
        self.assertEqual(sorted(kept), sorted(seen), "the cases differ from the digests'")
        changed = [key for key in sorted(seen) if kept[key] != seen[key]]
        self.assertEqual(changed, [], "outputs whose bytes changed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
