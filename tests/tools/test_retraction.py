#!/usr/bin/python3
"""A watch withdraws a frame it showed once bytes that came later prove it
misframed: a peer whose reply holds, inside its words, the header of a reply that
the next bytes complete. The frame stands (its second witness agrees), then the
rest comes before the next request, and the watch says so: a retraction document
in JSON Lines, valid against its schema, and a line on stderr in text."""
import json
import os
import select
import struct
import subprocess
import tempfile
import threading
import time
import tty
import unittest

import jsonschema  # Debian's python3-jsonschema

BUILD = os.environ["Q1_BUILD"]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GRAB = os.path.join(BUILD, "tools/grab/quorlen1-grab")
SLOW = float(os.environ.get("QUORLEN1_TEST_SLOWDOWN", "1"))
REQUEST = b"\xf5Screen"


def schema(name):
    with open(os.path.join(SOURCE, "docs/schema", name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def reply(display, mode, cols, rows, words, colours):
    return (bytes([display, mode, cols, rows]) + struct.pack("<%dH" % len(words), *words)
            + struct.pack("<64I", *colours))


# VGA, 16x16 tiles, 2 x 1: its words are the bytes 86 16 1 1, the header of a
# 1 x 1 reply that begins at byte 4 and would end two bytes after this one.
COLOURS = [0x00FFFFFF if i % 2 else 0x00000000 for i in range(64)]
FRAME = reply(86, 16, 2, 1, [0x1056, 0x0101], COLOURS)
REST = bytes([0x41, 0x00])  # what completes it: 4 + (1 x 1 words) + colours = 262 bytes from byte 4
assert 4 + 4 + 2 + 256 == len(FRAME) + len(REST)


class Peer:
    """Answers every request with FRAME; well after the second answer (the
    frame's witness), between two frames of the watch, it sends REST on its own,
    as the rest of a reply would come from a board that stalled."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.answers = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        seen = b""
        while not self.done.is_set():
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                seen += os.read(self.master, 4096)
            except OSError:
                return
            while REQUEST in seen:
                seen = seen[seen.index(REQUEST) + len(REQUEST):]
                os.write(self.master, FRAME)
                self.answers += 1
                if self.answers == 2:
                    time.sleep(0.4 * SLOW)  # long after the look past the colour block
                    os.write(self.master, REST)

    def close(self):
        self.done.set()
        self.thread.join(timeout=5)
        os.close(self.master)
        os.close(self.slave)


class Retraction(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="q1-retract-")
        self.peer = Peer()
        self.addCleanup(self.peer.close)

    def watch(self, *args):
        """The watch's stdout lines and stderr once it has written lines JSON
        documents or stderr has said a frame was withdrawn."""
        env = dict(os.environ, QUORLEN1_STATE_DIR=self.state)
        proc = subprocess.Popen([GRAB, "--watch", "1", *args, self.peer.path], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        try:
            time.sleep(5 * SLOW)
        finally:
            proc.terminate()
            out, err = proc.communicate(timeout=20 * SLOW)
        return out.decode("utf-8"), err.decode("utf-8", "replace")

    def test_json_lines_withdraw_the_frame_as_its_schema_says(self):
        out, err = self.watch("--json")
        docs = [json.loads(line) for line in out.splitlines() if line.strip()]
        withdrawn = [k for k, doc in enumerate(docs) if doc["format"] == "quorlen1-retraction"]
        self.assertEqual(len(withdrawn), 1, out + err)
        at = withdrawn[0]
        shown = [k + 1 for k, doc in enumerate(docs[:at]) if doc["format"] == "quorlen1-screen"
                 and doc["accepted"]]
        self.assertTrue(shown, "a frame stood before the rest came")
        self.assertEqual(docs[shown[-1] - 1]["screen"]["cols"], 2)
        # The last frame that stood, counted as the documents are.
        self.assertEqual(docs[at]["retracts"], shown[-1])
        self.assertIn("misframed", docs[at]["reason"])
        # A document the watch writes is one of the formats it has a schema for.
        for doc in docs:
            jsonschema.Draft202012Validator(schema(doc["format"])).validate(doc)

    def test_text_says_on_stderr_which_frame_is_withdrawn(self):
        _, err = self.watch("--text")
        self.assertRegex(err, r"frame [0-9]+ withdrawn: the last screen shown was misframed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
