"""The Wine runner itself: a run ends when its program does, whatever the
program leaves running, and a run cut off by its time-out says what it printed.

Programs that need the desktop start explorer.exe, which inherits their output
and outlives them; a probe read through pipes then waited for the dialog to close
(a minute-long hang, seen on a busy machine). Here a program leaves a child on
its output, as that explorer does."""

import os
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_env import WineEnv, bound, margin, wine_arch  # noqa: E402

SKIP = 77
# cmd.exe prints a line, then leaves ping running on the same output for 30 s.
LEAVES_A_CHILD = ["cmd.exe", "/c", "echo before the child&start /b ping -n 30 127.0.0.1"]


class Run(unittest.TestCase):
    wine = None

    @classmethod
    def setUpClass(cls):
        cls.wine = WineEnv()
        try:
            cls.wine.open()
        except BaseException:
            cls.wine.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()

    def test_ends_with_the_program_though_a_child_keeps_its_output(self):
        for popen in ({"capture_output": True, "text": True},
                      {"stdout": subprocess.PIPE, "stderr": subprocess.STDOUT,
                       "universal_newlines": True, "errors": "replace"}):
            with self.subTest(**{k: str(v) for k, v in popen.items()}):
                # The child's 30 s are past this time-out: only the program is waited for.
                r = self.wine.run(LEAVES_A_CHILD, timeout=20, **popen)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, "before the child\n")  # CR LF read as a text pipe would

    def test_bytes_unless_text_is_asked_for(self):
        r = self.wine.run(["cmd.exe", "/c", "echo bytes"], timeout=60, capture_output=True)
        self.assertEqual(r.stdout, b"bytes\r\n")
        self.assertEqual(r.stderr, b"")

    def test_a_run_past_its_time_out_says_what_it_had_printed(self):
        # The time-out must come after cmd.exe has printed, which on a busy
        # machine may take it many seconds from its start, and long before the
        # program's own end (ping: 10 minutes), which it must not wait for.
        timeout = margin(15)
        # The first program of a fresh prefix loads everything from a cold disk.
        self.wine.run(["cmd.exe", "/c", "echo warm"], timeout=margin(60), capture_output=True)
        started = time.monotonic()
        with self.assertRaises(subprocess.TimeoutExpired) as cut:
            self.wine.run(["cmd.exe", "/c", "echo so far&ping -n 600 127.0.0.1 >nul"],
                          timeout=timeout, capture_output=True, text=True)
        self.assertLess(time.monotonic() - started, min(bound(timeout, 25), 500))
        self.assertEqual(cut.exception.output, "so far\n")
        self.assertEqual(cut.exception.stderr, "")


if __name__ == "__main__":
    arch = wine_arch()
    missing = [tool for tool in (arch.loader, arch.server) if not os.access(tool, os.X_OK)]
    if missing:
        print("SKIPPED: no", " or ".join(missing))
        sys.exit(SKIP)
    unittest.main(argv=sys.argv[:1], verbosity=2)
