#!/usr/bin/python3
"""The layers' rule on the tree as it is, and that the check finds, by file and
line, an include that runs up a layer (quoted, angled or relative), two folders
that include each other, a folder with sources in no layer, and a link line of
the build that runs up a layer or links a library the target uses nothing of."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["Q1_SOURCE"]
CHECK = os.path.join(SOURCE, "scripts", "check-includes")

# A small tree that keeps the layers: each case plants its fault in a copy.
BASE = {
    "CMakeLists.txt": "add_library(q1_warnings INTERFACE)  # every target links it\n"
                      "add_subdirectory(screen)\n",
    "screen/CMakeLists.txt": "add_library(q1_screen STATIC glyph.cpp)\n"
                             "target_link_libraries(q1_screen PRIVATE q1_warnings)\n",
    "screen/glyph.cpp": '#include "screen/snapshot.h"\n',
    "screen/snapshot.h": "#include <cstdint>\n",
    "capture/CMakeLists.txt": "add_library(q1_capture STATIC exchange.cpp)\n"
                              "# target_link_libraries(q1_capture PUBLIC q1_grab)\n"
                              "target_link_libraries(q1_capture PUBLIC q1_screen PRIVATE q1_warnings)\n",
    # q1_capture uses q1_screen through its own header only.
    "capture/exchange.cpp": '#include "capture/exchange.h"\n',
    "capture/exchange.h": '#include "screen/snapshot.h"\n',
    "capture/port.h": "#include <string>\n",
    "link/CMakeLists.txt": "add_library(q1_link STATIC byte_link.cpp)\n"
                           "target_link_libraries(q1_link PUBLIC q1_capture PRIVATE q1_warnings)\n",
    "link/byte_link.cpp": '#include "capture/port.h"\n',
    "view/CMakeLists.txt": "add_library(q1_view STATIC draw.cpp)\n"
                           "target_link_libraries(q1_view PUBLIC q1_screen)\n",
    "view/draw.cpp": '#include "view/draw.h"\n',
    "view/draw.h": '#include "screen/snapshot.h"\n',
    "platform/posix/CMakeLists.txt": "add_library(q1_posix_port STATIC port.cpp)\n"
                                     "target_link_libraries(q1_posix_port PUBLIC q1_capture q1_link)\n",
    "platform/posix/port.cpp": '#include "platform/posix/port.h"\n#include "link/byte_link.h"\n',
    "platform/posix/port.h": '#include "capture/port.h"\n#include <sys/socket.h>\n',
    "emulator/CMakeLists.txt": "add_library(q1_board_core STATIC answer.cpp)\n"
                               "target_link_libraries(q1_board_core PUBLIC q1_capture)\n",
    "emulator/answer.cpp": '#include "emulator/answer.h"\n#include "capture/port.h"\n',
    "tools/grab/CMakeLists.txt":
        "add_library(q1_grab STATIC grab_json.cpp\n            grab_check.cpp)\n\n"
        "target_link_libraries(q1_grab PUBLIC q1_capture q1_view\n"
        "  PRIVATE q1_version q1_warnings)\n"
        "add_library(q1_grab_posix STATIC posix/grab_system_posix.cpp)\n"
        "target_link_libraries(q1_grab_posix PUBLIC q1_grab q1_posix_port)\n"
        "add_executable(quorlen1-grab posix/main.cpp)\n"
        "target_link_libraries(quorlen1-grab PRIVATE q1_grab_posix q1_warnings)\n",
    "tools/grab/grab_json.cpp": '#include "tools/grab/grab_json.h"\n#include "view/draw.h"\n',
    "tools/grab/grab_json.h": '#include "capture/exchange.h"\n',
    "tools/grab/grab_check.cpp": '#include "grab_json.h"\n',
    "tools/grab/posix/grab_system_posix.cpp":
        '#include "tools/grab/posix/grab_system_posix.h"\n#include "platform/posix/port.h"\n',
    "tools/grab/posix/grab_system_posix.h": '#include "../grab_json.h"\n',
    "tools/grab/posix/main.cpp": '#include "tools/grab/posix/grab_system_posix.h"\n'
                                 '#include <emulator/answer.h>\n#include "quorlen1/version.h"\n',
    "viewer/CMakeLists.txt": "add_library(q1_viewer STATIC capture_worker.cpp)\n"
                             "target_link_libraries(q1_viewer PUBLIC q1_capture q1_view)\n",
    "viewer/capture_worker.cpp": '#include "capture/port.h"\n#include "view/draw.h"\n',
    # Above every layer, and not read: the tests and a build tree.
    "tests/unit/judge_test.cpp": '#include "tools/grab/grab_json.h"\n',
    "tests/CMakeLists.txt": "add_executable(t judge_test.cpp)\ntarget_link_libraries(t q1_grab)\n",
    "build/native/gen.cpp": '#include "viewer/capture_worker.h"\n',
}

# (what, files planted over BASE, every fault the check names).
CASES = [
    ("up from the core",
     {"capture/judge.cpp": '#include "capture/judge.h"\n#include "tools/grab/grab_format.h"\n'},
     ["capture/judge.cpp:2: capture (layer 2) includes tools/grab/grab_format.h (layer 5), a layer above",
      "capture/judge.cpp:2: capture and tools/grab include each other (also tools/grab/grab_json.h:1)"]),
    ("up from a platform into a program",
     {"platform/posix/port.cpp": '#include "platform/posix/port.h"\n#include "link/byte_link.h"\n'
                                 '#include "viewer/capture_worker.h"\n'},
     ["platform/posix/port.cpp:3: platform/posix (layer 3) includes viewer/capture_worker.h (layer 5), a layer above"]),
    ("two programs of one layer",
     {"viewer/a.cpp": '#include "tools/grab/grab_json.h"\n'},
     ["viewer/a.cpp:1: viewer includes tools/grab/grab_json.h of the same layer 5"]),
    ("the core backwards",
     {"capture/x.cpp": '#include "link/read_rules.h"\n'},
     ["capture/x.cpp:1: capture includes link/read_rules.h of the same layer 2",
      "capture/x.cpp:1: capture and link include each other (also link/byte_link.cpp:1)"]),
    ("an angled include up a layer",
     {"capture/judge.cpp": '#include <string>\n#include <viewer/capture_worker.h>\n'},
     ["capture/judge.cpp:2: capture (layer 2) includes viewer/capture_worker.h (layer 5), a layer above",
      "capture/judge.cpp:2: capture and viewer include each other (also viewer/capture_worker.cpp:1)"]),
    ("a relative include up a layer",
     {"platform/posix/port.cpp": '#include "platform/posix/port.h"\n#include "link/byte_link.h"\n'
                                 '#include "../../viewer/capture_worker.h"\n'},
     ["platform/posix/port.cpp:3: platform/posix (layer 3) includes ../../viewer/capture_worker.h = "
      "viewer/capture_worker.h (layer 5), a layer above"]),
    ("a relative include sideways",
     {"platform/posix/port.h": '#include "capture/port.h"\n#include "../win32/text_win32.h"\n'},
     ["platform/posix/port.h:2: platform/posix includes ../win32/text_win32.h = "
      "platform/win32/text_win32.h of the same layer 3"]),
    ("a header beside the file that reaches up",
     {"view/draw.h": '#include "screen/snapshot.h"\n#include "../tools/grab/grab_json.h"\n'},
     ["view/draw.h:2: view (layer 2) includes ../tools/grab/grab_json.h = tools/grab/grab_json.h "
      "(layer 5), a layer above",
      "tools/grab/grab_json.cpp:2: tools/grab and view include each other (also view/draw.h:2)"]),
    ("an include into a folder in no layer",
     {"view/draw.cpp": '#include "view/draw.h"\n#include "tests/support/pty.h"\n'},
     ["view/draw.cpp:2: view includes tests/support/pty.h, in no layer"]),
    ("an include out of the tree",
     {"screen/glyph.cpp": '#include "../../elsewhere/x.h"\n'},
     ["screen/glyph.cpp:1: screen includes ../../elsewhere/x.h, outside the source tree"]),
    ("a new folder not in the table",
     {"scan/expect.cpp": '#include "screen/snapshot.h"\n'},
     ["scan: not in any layer"]),
    ("the Python module into the command",
     {"python/core_module.cpp": '#include "tools/grab/grab_json.h"\n'},
     ["python/core_module.cpp:1: python includes tools/grab/grab_json.h of the same layer 5"]),
    ("the documents up into a platform",
     {"check/json_document.cpp": '#include "check/json_document.h"\n#include "platform/posix/port.h"\n'},
     ["check/json_document.cpp:2: check (layer 2) includes platform/posix/port.h (layer 3), a layer above"]),
    ("a new folder beside layered ones",
     {"platform/mac/port.cpp": '#include "capture/port.h"\n'},
     ["platform/mac: not in any layer"]),
    ("a link line that runs up a layer",
     {"link/CMakeLists.txt": "# the line's pieces\nadd_library(q1_link STATIC byte_link.cpp)\n"
                             "target_link_libraries(q1_link PUBLIC q1_capture\n  q1_grab PRIVATE q1_warnings)\n",
      "link/byte_link.cpp": '#include "capture/port.h"\n'},
     ["link/CMakeLists.txt:3: q1_link (layer 2) links q1_grab of tools/grab (layer 5), a layer above",
      "link/CMakeLists.txt:3: q1_link links q1_grab and includes none of it"]),
    ("a link line sideways between programs",
     {"viewer/CMakeLists.txt": "add_library(q1_viewer STATIC capture_worker.cpp)\n"
                               "target_link_libraries(q1_viewer PUBLIC q1_view q1_grab)\n",
      "viewer/capture_worker.cpp": '#include "view/draw.h"\n'},
     ["viewer/CMakeLists.txt:2: q1_viewer links q1_grab of tools/grab, of the same layer 5",
      "viewer/CMakeLists.txt:2: q1_viewer links q1_grab and includes none of it"]),
    ("a stale link line",
     {"tools/grab/grab_json.cpp": '#include "tools/grab/grab_json.h"\n'},
     ["tools/grab/CMakeLists.txt:4: q1_grab links q1_view and includes none of it"]),
    ("a stale link line of a program whose sources come later",
     {"app/CMakeLists.txt": "add_executable(quorlen1 WIN32 main.cpp)\n"
                            "target_sources(quorlen1 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/dlg.cpp)\n"
                            "target_link_libraries(quorlen1 PRIVATE q1_view q1_capture)\n",
      "app/main.cpp": "int main() {}\n", "app/dlg.cpp": '#include "capture/port.h"\n'},
     ["app/CMakeLists.txt:3: quorlen1 links q1_view and includes none of it"]),
]


def check(root):
    r = subprocess.run(["/usr/bin/python3", CHECK, root], capture_output=True, text=True)
    return r.returncode, r.stdout


class Includes(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp(prefix="q1-layers-")
        self.addCleanup(shutil.rmtree, root)
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return root

    def test_the_tree_keeps_its_layers(self):
        self.assertEqual(check(SOURCE), (0, ""))

    def test_a_small_tree_that_keeps_them_passes(self):
        self.assertEqual(check(self.tree(BASE)), (0, ""))

    def test_a_planted_fault_is_named_by_file_and_line(self):
        for what, files, faults in CASES:
            with self.subTest(what):
                code, out = check(self.tree({**BASE, **files}))
                self.assertEqual((code, sorted(out.splitlines())), (1, sorted(faults)), out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
