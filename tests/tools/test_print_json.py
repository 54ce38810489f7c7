"""The JSON document is the core's: q1_print_json, a front end of the core's
libraries alone, prints for a capture from quorlen1-board exactly the bytes that
quorlen1-grab PORT --json prints, for demo screens that stand and for replies
that are refused or cut short. Each program meets a board of its own, started
alike, and a state folder of its own, so neither learns from the other's capture."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ["Q1_BUILD"]
GRAB = os.path.join(BUILD, "tools/grab/quorlen1-grab")
PRINT_JSON = os.environ.get("Q1_PRINT_JSON_UNDER_TEST") or os.path.join(BUILD, "tests/tools/q1_print_json")
BOARD = os.path.join(BUILD, "tools/board/quorlen1-board")
SLOW = float(os.environ.get("QUORLEN1_TEST_SLOWDOWN", "1"))


class Board:
    """quorlen1-board with its options, reached through a link in folder."""

    def __init__(self, folder, args):
        self.link = os.path.join(folder, "board")
        self.proc = subprocess.Popen([BOARD, "--link", self.link, *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.proc.stdout.readline()
        for _ in range(200):
            if os.path.lexists(self.link):
                return
            time.sleep(0.02)
        raise RuntimeError("the board made no link: " + self.proc.stderr.read())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=10 * SLOW)


def run_against_board(command, board_args):
    """command (with the port last) against a fresh board: exit status, stdout bytes, stderr."""
    folder = tempfile.mkdtemp(prefix="q1-print-json-")
    try:
        state = os.path.join(folder, "state")
        os.mkdir(state, 0o700)
        board = Board(folder, board_args)
        try:
            run = subprocess.run([*command[:1], board.link, *command[1:]], capture_output=True,
                                 timeout=60 * SLOW, env=dict(os.environ, QUORLEN1_STATE_DIR=state))
        finally:
            board.stop()
        return run.returncode, run.stdout, run.stderr.decode("utf-8", "replace")
    finally:
        shutil.rmtree(folder)


class PrintJson(unittest.TestCase):
    def test_the_core_alone_prints_the_commands_document(self):
        # (board options, whether the screen stands, what the document's error says)
        cases = [
            (["--demo", "vga16"], True, None),
            (["--demo", "xga32"], True, None),
            (["--demo", "vga32", "--trailing", "7"], False, "after"),
            (["--demo", "xga16", "--short-colors", "5"], False, "colour"),
        ]
        for board_args, stands, error in cases:
            with self.subTest(board=" ".join(board_args)):
                core = run_against_board([PRINT_JSON], board_args)
                command = run_against_board([GRAB, "--json"], board_args)
                self.assertEqual(core[0], 0 if stands else 1, core[2])
                self.assertEqual(command[0], 0 if stands else 1, command[2])
                doc = json.loads(core[1])
                self.assertEqual(doc["accepted"], stands)
                if stands:
                    self.assertGreater(len(doc["screen"]["cells"]), 0)
                else:
                    self.assertIn(error, doc["error"])
                self.assertEqual(core[1], command[1])
                self.assertEqual(core[2].splitlines()[0], command[2].splitlines()[0], "the same status line")

    def test_a_usage_error_prints_no_document(self):
        run = subprocess.run([PRINT_JSON], capture_output=True, timeout=10 * SLOW)
        self.assertEqual((run.returncode, run.stdout), (2, b""))
        self.assertIn(b"usage", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
