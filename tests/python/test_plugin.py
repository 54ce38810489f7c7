"""The pytest plugin, run by pytester in a pytest of its own (found through its
pytest11 entry point, as an installed package is)."""
import json
import subprocess
import time
from xml.etree import ElementTree

import pytest

import quorlen1
from conftest import SLOWDOWN

GOLDEN_TEST = """
def test_boot(q1):
    q1.assert_screen("golden/boot.txt")
"""


def golden_text():
    """A new golden of the demo screen, as --update (and --q1-update) writes it."""
    return quorlen1.updated_golden(quorlen1.capture("demo:vga16").screen)[0].decode("utf-8")


def write_golden(pytester, text):
    pytester.mkdir("golden")
    (pytester.path / "golden" / "boot.txt").write_text(text, encoding="utf-8")


def test_a_screen_that_matches_passes(pytester):
    pytester.makepyfile(GOLDEN_TEST)
    write_golden(pytester, golden_text())
    result = pytester.runpytest_subprocess("--q1-port", "demo:vga16")
    result.assert_outcomes(passed=1)


def test_a_screen_that_differs_fails_with_the_difference_and_leaves_its_screen(pytester):
    pytester.makepyfile(GOLDEN_TEST)
    write_golden(pytester, golden_text().replace("READY", "READX"))
    artifacts = pytester.path / "out"
    result = pytester.runpytest_subprocess("--q1-port", "demo:vga16", "--q1-artifacts", str(artifacts))
    result.assert_outcomes(failed=1)
    expected = quorlen1.Expectation.load(pytester.path / "golden" / "boot.txt")
    difference = str(expected.check(quorlen1.capture("demo:vga16").screen))
    out = result.stdout.str()
    assert "the screen does not match %s:" % (pytester.path / "golden" / "boot.txt") in out
    assert difference.splitlines()[0] in out
    png = artifacts / "test_a_screen_that_differs_fails_with_the_difference_and_leaves_its_screen.py_test_boot.png"
    doc = png.with_suffix(".json")
    screen = quorlen1.capture("demo:vga16").screen
    assert png.read_bytes() == screen.png()
    assert json.loads(doc.read_text())["screen"]["cols"] == 40
    assert str(png) in out and str(doc) in out
    # Beside them the picture with the cell that differs outlined: the Y of
    # READY, in both tile rows of its 16x16 character.
    framed = png.with_suffix(".diff.png")
    col = screen.lines[13].index("READY") + 4
    assert framed.read_bytes() == screen.png(framed=[(26, col), (27, col)]) != screen.png()
    assert "  DIFF %s" % framed in out


def test_update_writes_the_golden_and_keeps_its_colour_block(pytester):
    pytester.makepyfile(GOLDEN_TEST)
    pytester.makeini("[pytest]\nq1_port = demo:vga16\n")
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(failed=1)
    assert "no golden file" in result.stdout.str()
    result = pytester.runpytest_subprocess("--q1-update")
    result.assert_outcomes(passed=1)
    golden = pytester.path / "golden" / "boot.txt"
    assert golden.read_text(encoding="utf-8") == golden_text()
    # A stale golden with a colour block that holds: the text is written anew,
    # the block kept.
    block = "\u00a7 colours\n* * * on *\n"
    golden.write_text(golden_text().replace("READY", "STALE") + block, encoding="utf-8")
    pytester.runpytest_subprocess().assert_outcomes(failed=1)
    pytester.runpytest_subprocess("--q1-update").assert_outcomes(passed=1)
    assert golden.read_text(encoding="utf-8") == golden_text() + block
    pytester.runpytest_subprocess().assert_outcomes(passed=1)


def test_waits_and_screens(pytester):
    pytester.makepyfile("""
        def test_ready(q1):
            assert "READY" in q1.wait_for("READY", timeout=10)
            assert q1.screen().cols == 40

        def test_never(q1):
            q1.wait_for("NEVER SHOWN", timeout=0.5)
    """)
    result = pytester.runpytest_subprocess("--q1-port", "demo:vga16")
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines(["*'NEVER SHOWN' not seen within the timeout of 0.5 s*",
                                 "*the last screen:*"])


def test_no_port_is_said(pytester):
    pytester.makepyfile(GOLDEN_TEST)
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*give --q1-port PORT, or q1_port in the ini file*"])


# Goldens x screens for --q1-update: what each golden holds before, what the
# update must say of it, and whether the file may change. Every update that
# passes must be followed by a plain run that passes.
UPDATE_CASES = [
    # (name, golden before (None: no file), what the update says, file changed)
    ("new", None, "wrote golden/new.txt: 15 lines", True),
    ("stale", lambda t: t.replace("READY", "STALE"), "updated golden/stale.txt: 1 line rewritten", True),
    ("same", lambda t: t, "golden/same.txt already holds this screen: not changed", False),
    ("wildcard", lambda t: t.replace("READY", "READ\u2591"),
     "golden/wildcard.txt already holds this screen: not changed", False),
    ("masked", lambda t: t.replace("READY", "READX") + "\u00a7 mask 26-27 2-6\n",
     "golden/masked.txt already holds this screen: not changed", False),
    ("rule holds", lambda t: t.replace("READY", "STALE") + "\u00a7 colours\n* * * on *\n",
     "updated golden/rule holds.txt: 1 line rewritten", True),
    ("rule fails", lambda t: t.replace("READY", "STALE") + "\u00a7 colours\n0 0-3 #123456 on *\n",
     "could not update golden/rule fails.txt: the screen would still not match it", False),
]


def test_an_update_says_what_it_did_and_never_passes_a_golden_that_fails(pytester):
    tests = []
    for name, before, _, _ in UPDATE_CASES:
        tests.append("def test_%s(q1):\n    q1.assert_screen('golden/%s.txt')\n"
                     % (name.replace(" ", "_"), name))
        if before is not None:
            write_golden_as(pytester, name, before(golden_text()))
    pytester.makepyfile("\n".join(tests))
    pytester.makeini("[pytest]\nq1_port = demo:vga16\n")
    before = {name: read_golden(pytester, name) for name, *_ in UPDATE_CASES}
    stale = pytester.path / "golden" / "stale.txt"
    stale.chmod(0o600)  # a file rewritten keeps its mode
    result = pytester.runpytest_subprocess("--q1-update", "-rf")
    out = result.stdout.str()
    updated = [name for name, _, _, changed in UPDATE_CASES if changed]
    refused = [name for name, _, said, _ in UPDATE_CASES if said.startswith("could not")]
    result.assert_outcomes(passed=len(UPDATE_CASES) - len(refused), failed=len(refused))
    for name, _, said, changed in UPDATE_CASES:
        assert said in out, name
        assert (read_golden(pytester, name) != before[name]) == changed, name
    assert stale.stat().st_mode & 0o777 == 0o600
    assert sorted(p.name for p in stale.parent.iterdir()) == \
        sorted("%s.txt" % name for name, *_ in UPDATE_CASES)  # nothing left beside them
    result.stdout.fnmatch_lines(["*= quorlen1 golden files =*"])
    assert out.count("could not update golden/rule fails.txt") == 2  # the test's failure, the list
    assert "golden/rule fails.txt:1: the colour rule" in out or "#123456" in out
    assert ("\n%d goldens updated, %d unchanged, %d could not be updated\n"
            % (len(updated), len(UPDATE_CASES) - len(updated) - len(refused), len(refused))) in out
    # What the update passed, a plain run passes; what it refused fails there too.
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(passed=len(UPDATE_CASES) - len(refused), failed=len(refused))
    assert "quorlen1 golden files" not in result.stdout.str()


def write_golden_as(pytester, name, text):
    (pytester.path / "golden").mkdir(exist_ok=True)
    (pytester.path / "golden" / (name + ".txt")).write_text(text, encoding="utf-8")


def read_golden(pytester, name):
    path = pytester.path / "golden" / (name + ".txt")
    return path.read_bytes() if path.exists() else None


def test_a_failed_wait_is_told_once(pytester):
    pytester.makepyfile("""
        import pytest

        @pytest.fixture
        def booted(q1):
            q1.wait_for("NOT BOOTED", timeout=0.5)

        def test_in_setup(booted):
            pass

        def test_in_call(q1):
            q1.wait_until("golden/boot.txt", timeout=0.5)
    """)
    write_golden(pytester, golden_text().replace("READY", "READX"))
    junit = pytester.path / "junit.xml"
    result = pytester.runpytest_subprocess("--q1-port", "demo:vga16", "--junitxml", str(junit))
    result.assert_outcomes(errors=1, failed=1)
    out = result.stdout.str()
    assert "During handling" not in out
    assert out.count("'NOT BOOTED' not seen within the timeout of 0.5 s") == 1
    assert out.count("the screen did not match") == 1
    cases = ElementTree.parse(str(junit)).getroot().iter("testcase")
    messages = {case.get("name"): [r.get("message") for r in case if r.tag in ("failure", "error")]
                for case in cases}
    assert sorted(messages) == ["test_in_call", "test_in_setup"]
    for name, (message,) in messages.items():
        assert "During handling" not in message, name
        assert message.count("within the timeout of 0.5 s") == 1, name
        assert "the last screen:\n" in message, name
    # The wait for a golden leaves the picture with the cells it did not match outlined.
    properties = {case.get("name"): {p.get("name") for p in case.iter("property")}
                  for case in ElementTree.parse(str(junit)).getroot().iter("testcase")}
    assert "q1_screen_diff_png" in properties["test_in_call"]
    assert "q1_screen_diff_png" not in properties["test_in_setup"]


def test_artefacts_for_setup_call_and_teardown_and_only_this_runs(pytester):
    write_golden(pytester, golden_text().replace("READY", "READX"))
    pytester.makepyfile(test_stages="""
        import pytest

        @pytest.fixture
        def booted(q1):
            q1.wait_for("NOT BOOTED", timeout=0.5)

        @pytest.fixture
        def checked_after(q1):
            yield
            q1.assert_screen("golden/boot.txt")

        def test_setup(booted):
            pass

        def test_call(q1):
            q1.assert_screen("golden/boot.txt")

        def test_teardown(checked_after, q1):
            q1.screen()

        def test_passes(q1):
            q1.screen()
    """)
    out_dir = pytester.path / "out"
    result = pytester.runpytest_subprocess("--q1-port", "demo:vga16", "--q1-artifacts", str(out_dir))
    result.assert_outcomes(passed=2, failed=1, errors=2)  # test_teardown passes, then errs
    expected = {
        "test_stages.py_test_setup.setup": ("wait-for", "'NOT BOOTED' not seen within the timeout"),
        "test_stages.py_test_call": ("expect", "the screen does not match"),
        "test_stages.py_test_teardown.teardown": ("expect", "the screen does not match"),
    }
    # A golden that did not match leaves its outlined picture too, and the
    # failed wait the screens it saw (the demo's one).
    assert sorted(p.name for p in out_dir.iterdir() if p.name != ".q1-run") == \
        sorted([base + ext for base, (kind, _) in expected.items()
                for ext in (".json", ".png") + ((".diff.png",) if kind == "expect" else ())] +
               ["test_stages.py_test_setup.setup.wait.png"])
    for base, (kind, reason) in expected.items():
        doc = json.loads((out_dir / (base + ".json")).read_text(encoding="utf-8"))
        assert doc["check"]["kind"] == kind and not doc["check"]["holds"], base
        assert doc["check"]["reason"].startswith(reason), base
        if kind == "expect":
            assert [(c["line"], c["expected"], c["captured"]) for c in doc["check"]["cells"]] == \
                [(13, "X", "Y")], base
        assert (out_dir / (base + ".png")).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        assert str(out_dir / (base + ".png")) in result.stdout.str()
    result.stdout.fnmatch_lines(["quorlen1: the last screens of failed tests in %s (9 files of this run)"
                                 % out_dir])
    # The next run holds only its own files; what the plugin did not write stays.
    (out_dir / "notes.txt").write_text("mine\n")
    result = pytester.runpytest_subprocess("--q1-port", "demo:vga16", "--q1-artifacts", str(out_dir),
                                           "-k", "test_call")
    result.assert_outcomes(failed=1, deselected=3)
    assert sorted(p.name for p in out_dir.iterdir() if p.name != ".q1-run") == \
        ["notes.txt", "test_stages.py_test_call.diff.png", "test_stages.py_test_call.json",
         "test_stages.py_test_call.png"]
    pytester.runpytest_subprocess("--q1-port", "demo:vga16", "--q1-artifacts", str(out_dir),
                                  "-k", "test_passes").assert_outcomes(passed=1, deselected=3)
    assert sorted(p.name for p in out_dir.iterdir() if p.name != ".q1-run") == ["notes.txt"]


def test_two_boards_each_by_its_name(pytester):
    pytester.makepyfile("""
        def test_both(q1_board):
            vga, xga = q1_board("vga"), q1_board("xga")
            assert (vga.screen().cols, xga.screen().cols) != (0, 0)
            assert vga.screen().display_type == 86 and xga.screen().display_type == 88
            assert q1_board("vga") is vga
            vga.wait_for("NEVER SHOWN", timeout=0.5)

        def test_no_default(q1):
            pass

        def test_unknown(q1_board):
            q1_board("usb")
    """)
    out_dir = pytester.path / "out"
    result = pytester.runpytest_subprocess("--q1-port", "vga=demo:vga16", "--q1-port", "xga=demo:xga32",
                                           "--q1-artifacts", str(out_dir))
    result.assert_outcomes(failed=2, errors=1)
    for said in ("\nboard vga: 'NEVER SHOWN' not seen within the timeout of 0.5 s",
                 "\nseveral boards (vga, xga) and none without a name: name one with q1_board(NAME)\n",
                 "\nno board named usb: give --q1-port usb=PORT (the boards given: vga, xga)\n"):
        assert said in result.stdout.str()
    for name, display in (("vga", 86), ("xga", 88)):
        doc = json.loads((out_dir / ("test_two_boards_each_by_its_name.py_test_both.%s.json" % name))
                         .read_text(encoding="utf-8"))
        assert doc["screen"]["displayType"] == display
        assert (doc["check"] is not None) == (name == "vga")
    # One board given without a name is q1's, beside named ones.
    pytester.makepyfile(test_default="def test_default(q1, q1_board):\n"
                                     "    assert q1.screen().display_type == 86\n"
                                     "    assert q1_board('x').screen().display_type == 88\n")
    pytester.runpytest_subprocess("--q1-port", "demo:vga16", "--q1-port", "x=demo:xga16",
                                  "test_default.py").assert_outcomes(passed=1)
    result = pytester.runpytest_subprocess("--q1-port", "x=demo:vga16", "--q1-port", "x=demo:xga16",
                                           "test_default.py")
    result.stderr.fnmatch_lines(["*--q1-port: the board x is given twice*"])


def test_pattern_waits_and_asserts(pytester):
    pytester.makepyfile("""
        import re

        def test_found(q1):
            screen = q1.wait_for(re.compile(r"Up \\d\\d:\\d\\d:\\d\\d"), timeout=10)
            q1.assert_text(re.compile(r"Link \\d+ 8N1"), screen=screen)
            q1.assert_text("READY")

        def test_waited(q1):
            q1.wait_for(re.compile(r"ERROR \\d+"), timeout=0.5)

        def test_asserted(q1):
            q1.assert_text(re.compile(r"^READY$"))
    """)
    result = pytester.runpytest_subprocess("--q1-port", "demo:vga16", "--q1-artifacts",
                                           str(pytester.path / "out"))
    result.assert_outcomes(passed=1, failed=2)
    result.stdout.fnmatch_lines([r"*pattern 'ERROR \d+' not seen within the timeout of 0.5 s*",
                                 "*pattern '^READY$' is not on the screen:*"])
    doc = json.loads((pytester.path / "out" / "test_pattern_waits_and_asserts.py_test_asserted.json")
                     .read_text(encoding="utf-8"))
    assert doc["check"]["kind"] == "wait-for"
    assert doc["check"]["reason"] == "pattern '^READY$' is not on the screen"


def test_a_board_another_program_holds_is_waited_for_when_asked(pytester, board):
    # A program that does not share the line holds it (a terminal program; a
    # Quorlen1 holder would serve the suite instead); a suite fails at once as
    # busy, or with --q1-busy-wait takes its screens once the line is free. Two
    # suites sharing the board both pass.
    import subprocess
    import sys
    import time
    from conftest import SLOWDOWN, hold_unshared
    pytester.makepyfile("""
        def test_screens(q1):
            for _ in range(5):
                assert q1.screen().cols == 40
    """)

    def held(seconds):
        watch = hold_unshared(board.path)
        return watch, time.monotonic() + seconds

    watch, free_at = held(2 * SLOWDOWN)
    try:
        started = time.monotonic()
        result = pytester.runpytest_subprocess("--q1-port", board.path)
        result.assert_outcomes(failed=1)
        assert "busy" in result.stdout.str()
        assert time.monotonic() - started < free_at - started + 10 * SLOWDOWN
    finally:
        watch.terminate()
        watch.wait(10)

    watch, free_at = held(2 * SLOWDOWN)
    ender = __import__("threading").Timer(max(0.0, free_at - time.monotonic()), watch.terminate)
    ender.start()
    try:
        result = pytester.runpytest_subprocess("--q1-port", board.path, "--q1-busy-wait", "30")
        result.assert_outcomes(passed=1)
        assert time.monotonic() >= free_at - 0.5, "it waited for the line"
    finally:
        ender.cancel()
        watch.terminate()
        watch.wait(10)

    suites = [subprocess.Popen([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q",
                                "--q1-port", board.path, "--q1-busy-wait", "30"],
                               cwd=str(pytester.path), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
              for _ in range(2)]
    for suite in suites:
        out, _ = suite.communicate(timeout=120 * SLOWDOWN)
        assert suite.returncode == 0, out.decode("utf-8", "replace")
    result = pytester.runpytest_subprocess("--q1-port", board.path, "--q1-busy-wait", "0")
    result.stderr.fnmatch_lines(["*--q1-busy-wait: SECONDS must be above 0, up to 86400*"])


def rgb_frames(data, tmp_path):
    """Every frame of a picture (PNG, animated or not) as ffmpeg decodes it: RGB bytes."""
    path = tmp_path / ("decode-%d.png" % time.monotonic_ns())
    path.write_bytes(data)
    return subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-fps_mode", "passthrough",
                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout


# A board's screen while a wait runs: the demo, then each write STEP seconds on.
WAIT_WRITES = ["2 2 HELLO", "2 2 WORLD", "4 3 AGAIN"]


def wait_script(tmp_path, timed):
    step = 0.6 * SLOWDOWN
    text = "0 show demo vga16\n" + "".join("%g write %s\n" % ((i + 1) * step if timed else 0, w)
                                              for i, w in enumerate(WAIT_WRITES))
    path = tmp_path / ("board-%s.script" % ("timed" if timed else "at-once"))
    path.write_text(text, encoding="utf-8")
    return str(path)


@pytest.mark.parametrize("kept", [None, 2])
def test_a_failed_wait_leaves_the_screens_it_saw(pytester, board_factory, tmp_path, kept):
    """Each changed screen of the wait is a frame of the artefact, the picture
    Screen.png paints of it; a wait keeps only the last FRAMES_KEPT."""
    states = []
    for k in range(len(WAIT_WRITES) + 1):
        script = tmp_path / ("state-%d.script" % k)
        script.write_text("0 show demo vga16\n" + "".join("0 write %s\n" % w for w in WAIT_WRITES[:k]),
                          encoding="utf-8")
        b = board_factory("--script", str(script))
        states.append(quorlen1.capture(b.path).screen.png())
    b = board_factory("--script", wait_script(tmp_path, True))
    pytester.makepyfile(test_waits="""
        import quorlen1
        %s

        def test_never(q1):
            q1.wait_for("NEVER SHOWN", timeout=%g)
    """ % ("" if kept is None else "quorlen1.FRAMES_KEPT = %d" % kept,
           (len(WAIT_WRITES) + 1) * 0.6 * SLOWDOWN + 0.5))
    out_dir = pytester.path / "out"
    result = pytester.runpytest_subprocess("--q1-port", b.path, "--q1-artifacts", str(out_dir))
    result.assert_outcomes(failed=1)
    recording = out_dir / "test_waits.py_test_never.wait.png"
    seen = states if kept is None else states[-kept:]
    result.stdout.fnmatch_lines(["*the %d screens the wait saw:*" % len(seen), "*APNG %s" % recording])
    frames = rgb_frames(recording.read_bytes(), tmp_path)
    wanted = [rgb_frames(png, tmp_path) for png in seen]
    assert len(frames) == sum(len(w) for w in wanted)
    assert frames == b"".join(wanted)

