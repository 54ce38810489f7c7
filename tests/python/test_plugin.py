"""The pytest plugin, run by pytester in a pytest of its own (found through its
pytest11 entry point, as an installed package is)."""
import json

import pytest

import quorlen1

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
    assert png.read_bytes() == quorlen1.capture("demo:vga16").screen.png()
    assert json.loads(doc.read_text())["screen"]["cols"] == 40
    assert str(png) in out and str(doc) in out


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
