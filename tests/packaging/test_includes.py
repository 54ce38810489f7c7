#!/usr/bin/python3
"""The layers' rule on the tree as it is, and that the check finds an include
that runs up a layer, or two folders that include each other, by file and line."""
import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ["Q1_SOURCE"]
CHECK = os.path.join(SOURCE, "scripts", "check-includes")


def check(root):
    r = subprocess.run(["/usr/bin/python3", CHECK, root], capture_output=True, text=True)
    return r.returncode, r.stdout


def tree(files):
    root = tempfile.mkdtemp(prefix="q1-layers-")
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    return root


class Includes(unittest.TestCase):
    def test_the_tree_keeps_its_layers(self):
        self.assertEqual(check(SOURCE), (0, ""))

    def test_a_planted_include_is_named_by_file_and_line(self):
        cases = [
            ("up from the core",
             {"capture/judge.cpp": '#include "capture/judge.h"\n#include "tools/grab/grab_format.h"\n'},
             "capture/judge.cpp:2: capture (layer 2) includes tools/grab/grab_format.h (layer 5), a layer above"),
            ("up from a platform into a program",
             {"platform/posix/port.cpp": '// a port\n\n#include "viewer/capture_worker.h"\n'},
             "platform/posix/port.cpp:3: platform/posix (layer 3) includes viewer/capture_worker.h (layer 5), a layer above"),
            ("two programs of one layer",
             {"viewer/a.cpp": '#include "tools/grab/grab_json.h"\n'},
             "viewer/a.cpp:1: viewer includes tools/grab/grab_json.h of the same layer 5"),
            ("the Python module into the command",
             {"python/core_module.cpp": '#include "tools/grab/grab_request.h"\n'},
             "python/core_module.cpp:1: python includes tools/grab/grab_request.h of the same layer 5"),
            ("the documents up into a platform",
             {"check/json_document.cpp": '#include "check/json_document.h"\n#include "platform/posix/posix_port.h"\n'},
             "check/json_document.cpp:2: check (layer 2) includes platform/posix/posix_port.h (layer 3), a layer above"),
            ("the core backwards",
             {"capture/x.cpp": '#include "link/read_rules.h"\n', "link/y.cpp": '#include "capture/port.h"\n'},
             "capture/x.cpp:1: capture includes link/read_rules.h of the same layer 2"),
        ]
        for what, files, fault in cases:
            with self.subTest(what):
                code, out = check(tree(files))
                self.assertEqual(code, 1, out)
                self.assertIn(fault, out.splitlines())
        # Down and within a folder: nothing to say.
        code, out = check(tree({"tools/grab/posix/main.cpp": '#include "tools/grab/grab_command.h"\n'
                                '#include "emulator/board.h"\n#include "platform/posix/posix_port.h"\n'
                                '#include "screen/snapshot.h"\n'}))
        self.assertEqual((code, out), (0, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
