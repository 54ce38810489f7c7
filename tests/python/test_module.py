"""The module against emulated boards on pseudo-terminals, ser2net and the demo
boards: what it gives is what quorlen1-grab gives for the same line."""
import fcntl
import os
import re
import pty
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

import pytest

import quorlen1
from conftest import GRAB, SLOWDOWN, grab, grab_reason, let_the_line_go

TIOCGEXCL = 0x80045440  # Linux: whether the tty is marked exclusive


def hold_exclusive(path):
    """Holds the line as a program that keeps it does: locked and marked exclusive
    (a mark with no lock behind it is taken as left by a program that ended)."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    fcntl.ioctl(fd, termios.TIOCEXCL)
    return fd


# Each typed failure, made by a board's fault mode (or a port that is no line),
# with the command's reason for the same port to compare with.
BOARD_FAULTS = [
    ("no reply", ["--silent"], quorlen1.NoReply),
    ("short header", ["--short-header"], quorlen1.ShortReply),
    ("short words", ["--short-words", "10"], quorlen1.ShortReply),
    ("short colours", ["--short-colors", "7"], quorlen1.ShortReply),
    ("bytes after", ["--trailing", "5"], quorlen1.Misframed),
]


@pytest.mark.parametrize("name,args,error", BOARD_FAULTS, ids=[f[0] for f in BOARD_FAULTS])
def test_a_faulty_board_raises_its_type_with_the_commands_reason(board_factory, name, args, error):
    b = board_factory(*args)
    expected = grab_reason(b.path)
    with pytest.raises(error) as caught:
        quorlen1.capture(b.path)
    assert str(caught.value) == expected
    assert isinstance(caught.value, quorlen1.Quorlen1Error)
    assert caught.value.port == b.path


def test_a_refused_screen_carries_what_was_read(board_factory, tmp_path):
    status, raw, _ = grab("--raw", "-", "demo:vga16")
    assert status == 0
    reply = bytearray(raw)
    reply[0] = 0x41  # a display type no board sends
    (tmp_path / "reply").write_bytes(bytes(reply))
    b = board_factory("--reply", str(tmp_path / "reply"))
    expected = grab_reason(b.path)
    with pytest.raises(quorlen1.UnknownScreen) as caught:
        quorlen1.capture(b.path)
    assert str(caught.value) == expected
    assert isinstance(caught.value, quorlen1.Refused)
    assert caught.value.capture.screen.display_type == 0x41
    # accept_any takes it, as --accept-any does.
    assert quorlen1.capture(b.path, accept_any=True).screen.display_type == 0x41


def test_ports_that_are_no_line(tmp_path, board):
    refused = "tcp:127.0.0.1:%d" % __import__("conftest").free_port()
    cases = [
        ("/dev/q1-no-such-port", quorlen1.PortNotFound),
        ("/dev/null", quorlen1.NotASerialPort),
        (str(tmp_path), quorlen1.NotASerialPort),
        (refused, quorlen1.OpenFailed),
    ]
    for port, error in cases:
        expected = grab_reason(port)
        with pytest.raises(error) as caught:
            quorlen1.capture(port)
        assert str(caught.value) == expected, port
        assert isinstance(caught.value, quorlen1.OpenError)
    with pytest.raises(quorlen1.PortNotFound, match=r"^unknown demo screen 'nosuch' \(known: vga16 \(default\), "):
        quorlen1.capture("demo:nosuch")


def test_a_line_another_holds_is_busy(board):
    fd = hold_exclusive(board.path)
    try:
        expected = grab_reason(board.path)
        with pytest.raises(quorlen1.PortBusy) as caught:
            quorlen1.capture(board.path)
        assert str(caught.value) == expected
    finally:
        fcntl.ioctl(fd, termios.TIOCNXCL)
        os.close(fd)
    assert quorlen1.capture(board.path).accepted


def test_permission_denied_as_another_user(board):
    if os.getuid() != 0:
        pytest.skip("needs root, to run a capture as another user")
    nobody = 65534
    os.chmod(board.path, 0o600)

    def as_nobody():
        os.setgid(nobody)
        os.setuid(nobody)
    probe = ("import quorlen1, sys\n"
             "try: quorlen1.capture(sys.argv[1])\n"
             "except quorlen1.AccessDenied as e: print(e)\n")
    env = dict(os.environ)
    mine = subprocess.run([sys.executable, "-c", probe, board.path], env=env, preexec_fn=as_nobody,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60 * SLOWDOWN)
    theirs = subprocess.run([__import__("conftest").GRAB, board.path], preexec_fn=as_nobody,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60 * SLOWDOWN)
    assert mine.stdout.decode().strip(), mine.stderr.decode()
    assert mine.stdout.decode().strip() == theirs.stderr.decode().strip().split("\n")[-1]


def test_a_line_that_never_goes_quiet():
    master, slave = pty.openpty()
    path = os.ttyname(slave)
    stop = threading.Event()

    def chatter():
        while not stop.is_set():
            try:
                os.write(master, b"x" * 16)
            except OSError:
                pass
            time.sleep(0.005)
    t = threading.Thread(target=chatter)
    t.start()
    try:
        with pytest.raises(quorlen1.LineNotQuiet, match="never went quiet"):
            quorlen1.capture(path)
    finally:
        stop.set()
        t.join()
        os.close(master)
        os.close(slave)


def test_a_capture_bounded_by_its_timeout(board_factory):
    slow = board_factory("--baud", "1200")  # the whole reply takes 22 s
    started = time.monotonic()
    with pytest.raises(quorlen1.Timeout, match="no whole reply within the timeout of 0.5 s"):
        quorlen1.capture(slow.path, timeout=0.5)
    assert time.monotonic() - started < 0.5 + 3 * SLOWDOWN


def test_a_timeout_spent_waiting_for_another_threads_capture_is_a_timeout(board_factory):
    # One capture at a time: the second thread's bound runs out while the first
    # reads a slow reply, and what it then reports is the timeout, not a read
    # its own bound cut.
    slow = board_factory("--baud", "4800")  # about 5.5 s for the reply
    other = board_factory("--baud", "1200")
    first = threading.Thread(target=quorlen1.capture, args=(slow.path,))
    first.start()
    try:
        time.sleep(0.5 * SLOWDOWN)  # the first capture is reading
        started = time.monotonic()
        with pytest.raises(quorlen1.Timeout, match="no whole reply within the timeout of 0.5 s"):
            quorlen1.capture(other.path, timeout=0.5)
        assert time.monotonic() - started < 0.5 + 8 * SLOWDOWN
    finally:
        first.join(30)


def test_a_board_that_goes_away_mid_reply(board_factory):
    slow = board_factory("--baud", "1200")
    # Past the drain, which may be long: an earlier test may have left this pty's
    # name owing a longer one.
    threading.Timer(1.0, slow.proc.kill).start()
    with pytest.raises(quorlen1.ReadFailed, match="^read failed in the word block"):
        quorlen1.capture(slow.path)


def test_ctrl_c_ends_a_capture_with_the_line_given_back(board_factory):
    slow = board_factory("--baud", "1200")
    fd = os.open(slow.path, os.O_RDWR | os.O_NOCTTY)
    try:
        # Settings a capture would change: cooked, echoing, 9600 baud.
        attrs = termios.tcgetattr(fd)
        attrs[3] |= termios.ECHO | termios.ICANON
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        before = termios.tcgetattr(fd)
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            quorlen1.capture(slow.path)
        assert time.monotonic() - started < 0.5 + 3 * SLOWDOWN  # not the 22 s of the reply
        assert termios.tcgetattr(fd) == before
        assert struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0] == 0
    finally:
        os.close(fd)


def test_the_gil_is_released_while_the_line_is_read(board_factory):
    slow = board_factory("--baud", "19200")  # about 1.4 s
    done = []
    t = threading.Thread(target=lambda: done.append(quorlen1.capture(slow.path)))
    t.start()
    time.sleep(0.1)
    spins = 0
    end = time.monotonic() + 0.3
    while time.monotonic() < end:
        spins += 1
    still_reading = t.is_alive()
    t.join()
    assert still_reading and spins > 1000
    assert done[0].accepted


@pytest.mark.parametrize("screen", quorlen1.demo_screens())
def test_png_and_json_are_the_commands_bytes(screen, tmp_path):
    cap = quorlen1.capture("demo:" + screen)
    status, out, err = grab("--json", "demo:" + screen)
    assert status == 0, err
    assert cap.screen.to_json() == out.decode()
    for scale in (1, 3):
        png = tmp_path / ("%d.png" % scale)
        status, _, err = grab("-o", str(png), "--scale", str(scale), "demo:" + screen)
        assert status == 0, err
        assert cap.screen.png(scale) == png.read_bytes()
    status, out, _ = grab("--text", "--glyphs=nearest", "demo:" + screen)
    assert cap.screen.text() == out.decode()
    status, out, _ = grab("--tiles", "--glyphs=font", "demo:" + screen)
    assert cap.screen.text("font", "tiles") == out.decode()


def test_cells_are_the_commands_cells():
    cap = quorlen1.capture("demo:vga16")
    _, out, _ = grab("--json", "demo:vga16")
    import json
    theirs = json.loads(out)["screen"]["cells"]
    cells = cap.screen.cells
    assert len(cells) == len(theirs) == 40 * 30

    def hex_rgb(rgb):
        return "#%02X%02X%02X" % rgb
    for mine, their in zip(cells, theirs):
        assert (mine.row, mine.col, mine.code_point, mine.char, mine.lower_half, mine.kind) == \
            (their["row"], their["col"], their["codePoint"], their["char"], their["lowerHalf"],
             their["kind"])
        assert (hex_rgb(mine.text_color), hex_rgb(mine.bk_color)) == (their["textColor"], their["bkColor"])
    # 16x16 tiles: two tile rows a text line.
    assert [c.line for c in cells if c.col == 0][:4] == [0, 0, 1, 1]
    line, col = cap.screen.find("READY")
    assert cap.screen.lines[line][col:col + 5] == "READY"
    assert cap.screen.find("NOT ON THE SCREEN") is None


@pytest.mark.parametrize("form", ["raw", "rfc2217"])
def test_network_lines_through_ser2net(ser2net, form):
    port = getattr(ser2net, form)
    cap = quorlen1.capture(port, timeout=10)
    let_the_line_go()
    status, out, err = grab("--json", port)
    assert status == 0, err
    assert cap.screen.to_json() == out.decode()
    let_the_line_go()
    assert "READY" in quorlen1.wait_for(port, "READY", timeout=10 * SLOWDOWN).screen


GOLDEN_EDITS = [
    ("as captured", lambda t: t, False),
    ("one character", lambda t: t.replace("READY", "READX"), True),
    ("a wildcard", lambda t: t.replace("READY", "READ\u2591"), False),
    ("a colour rule", lambda t: t + "\u00a7 colours\n0 0-3 #123456 on *\n", True),
    ("a line missing", lambda t: "\n".join(t.split("\n")[1:]), True),
]


@pytest.mark.parametrize("name,edit,differs", GOLDEN_EDITS, ids=[g[0] for g in GOLDEN_EDITS])
def test_expectations_give_the_commands_results(tmp_path, name, edit, differs):
    cap = quorlen1.capture("demo:vga16")
    golden = tmp_path / "golden.txt"
    written, _ = quorlen1.updated_golden(cap.screen)  # as --update writes a new one
    golden.write_text(edit(written.decode("utf-8")), encoding="utf-8")
    difference = quorlen1.Expectation.load(golden).check(cap.screen)
    status, _, err = grab("--expect", str(golden), "demo:vga16")
    assert status == (1 if differs else 0), err
    assert bool(difference) == differs
    if differs:
        head = "quorlen1-grab: the screen does not match %s:\n" % golden
        assert head in err
        assert str(difference) == err.split(head, 1)[1]


def test_expectation_files_that_cannot_be_read(tmp_path):
    with pytest.raises(quorlen1.ExpectationError, match="cannot read .*nothing"):
        quorlen1.Expectation.load(tmp_path / "nothing")
    bad = tmp_path / "bad.txt"
    bad.write_text("x\n\u00a7 colours\nnot a rule\n", encoding="utf-8")
    with pytest.raises(quorlen1.ExpectationError):
        quorlen1.Expectation.load(bad)


def test_wait_for_retries_until_the_port_comes(board_factory, tmp_path):
    link = str(tmp_path / "board")
    threading.Timer(0.5, board_factory, ("--link", link)).start()
    cap = quorlen1.wait_for(link, "READY", timeout=10 * SLOWDOWN)
    assert "READY" in cap.screen


def test_waits_that_time_out_say_what_the_command_says(tmp_path):
    with pytest.raises(quorlen1.Timeout) as caught:
        quorlen1.wait_for("demo:vga16", "NEVER SHOWN", timeout=1)
    assert str(caught.value).startswith("'NEVER SHOWN' not seen within the timeout of 1 s (")
    assert caught.value.last_screen is not None
    golden = tmp_path / "g.txt"
    golden.write_text("NOT THIS\n", encoding="utf-8")
    with pytest.raises(quorlen1.Timeout) as caught:
        quorlen1.wait_until("demo:vga16", golden, timeout=1)
    assert str(caught.value).startswith("the screen did not match %s within the timeout" % golden)
    assert str(caught.value.difference) == str(quorlen1.Expectation.load(golden).check(caught.value.last_screen))
    assert quorlen1.wait_until("demo:vga16", _captured_golden(tmp_path), timeout=10).accepted


def _captured_golden(tmp_path):
    path = tmp_path / "same.txt"
    path.write_bytes(quorlen1.updated_golden(quorlen1.capture("demo:vga16").screen)[0])
    return path


def test_the_version_is_the_programs():
    _, out, _ = grab("--version")
    assert out.decode() == "quorlen1-grab %s\n" % quorlen1.__version__


PATTERNS = [
    # (pattern, where it is first found: (line, column), or None)
    (r"READ\w", (13, 2)),
    (r"Temp [0-9.]+°C", (2, 2)),
    (r"^│ READY _\s+│$", (13, 0)),       # anchored to one line, not the whole text
    (r"READY.*Q1 MONITOR", None),        # never across lines
    (r"\bNOT HERE\b", None),
]


@pytest.mark.parametrize("pattern,where", PATTERNS, ids=[p[0] for p in PATTERNS])
def test_patterns_are_searched_line_by_line(pattern, where):
    screen = quorlen1.capture("demo:vga16").screen
    compiled = re.compile(pattern)
    assert screen.find(compiled) == where
    assert (compiled in screen) == (where is not None)
    if where is not None:
        line, col = where
        assert compiled.search(screen.lines[line]).start() == col
        assert "READY" in quorlen1.wait_for("demo:vga16", compiled, timeout=10 * SLOWDOWN).screen
    else:
        with pytest.raises(quorlen1.Timeout, match=r"^pattern '%s' not seen within the timeout of 0.5 s"
                           % re.escape(pattern)):
            quorlen1.wait_for("demo:vga16", compiled, timeout=0.5)


def test_what_find_takes():
    screen = quorlen1.capture("demo:vga16").screen
    for wrong in (b"READY", re.compile(b"READY"), 42):
        with pytest.raises(TypeError):
            screen.find(wrong)
    with pytest.raises(TypeError):
        quorlen1.wait_for("demo:vga16", 42, timeout=0.5)


def _cut_short(port, bounds):
    """A capture of port cut short by its timeout after some of the reply came,
    so that the line owes the longer drain."""
    for bound in bounds:
        with pytest.raises(quorlen1.Timeout) as caught:
            quorlen1.capture(port, timeout=bound)
        if caught.value.capture._next_quiet_ms > quorlen1._core.QUIET_MS:
            return
    pytest.fail("no capture of %s was cut short mid-reply" % port)


def test_a_wait_that_sees_no_screen_says_why(board_factory):
    slow = board_factory("--baud", "1200")  # the whole reply takes 22 s
    _cut_short(slow.path, [0.5, 1.0, 2.0])
    with pytest.raises(quorlen1.Timeout) as caught:
        quorlen1.wait_for(slow.path, "READY", timeout=1)
    e = caught.value
    assert e.last_screen is None
    assert e.last_failure.startswith("no whole reply within the timeout of ")
    assert e.owed_drain_ms > quorlen1._core.QUIET_MS
    explained = e.explained()
    assert "\nthe last capture: no whole reply within the timeout of " in explained
    assert "\nthe line owed a drain of %d ms after an earlier capture that went wrong" % e.owed_drain_ms \
        in explained
    assert explained.endswith("\nno screen was captured")


def test_a_demo_board_owes_no_drain():
    # Each capture of a demo board is a fresh board: a capture cut short leaves
    # nothing on its line for the next one to drain.
    _cut_short("demo:vga16", [0.06, 0.1, 0.2, 0.3, 0.5])
    with pytest.raises(quorlen1.Timeout) as caught:
        quorlen1.wait_for("demo:vga16", "NEVER SHOWN", timeout=0.5)
    assert caught.value.owed_drain_ms == 0
    assert caught.value.last_screen is not None
    assert "owed a drain" not in caught.value.explained()


SUB_INTERPRETER = """
import sys, time
try:
    import _xxsubinterpreters as interpreters
except ImportError:
    print("no sub-interpreters"); sys.exit(0)
started = time.monotonic()
sub = interpreters.create()
try:
    interpreters.run_string(sub, "import quorlen1")
except interpreters.RunFailedError as e:
    print(e)
print("after %.1f s" % (time.monotonic() - started))
import quorlen1  # the main interpreter still imports it
print(quorlen1.capture("demo:vga16").accepted)
"""


def test_a_sub_interpreter_is_refused_at_once():
    r = subprocess.run([sys.executable, "-c", SUB_INTERPRETER], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=30 * SLOWDOWN)
    out = r.stdout.decode()
    if out.startswith("no sub-interpreters"):
        pytest.skip("this Python has no _xxsubinterpreters")
    assert r.returncode == 0, r.stderr.decode()
    lines = out.splitlines()
    assert lines[0] == ("<class 'ImportError'>: quorlen1 cannot be imported in a sub-interpreter: "
                        "import it in the main interpreter")
    assert lines[-1] == "True"


@pytest.fixture(scope="module")
def screen_files(tmp_path_factory):
    """Screens kept as the command keeps them, and two of them edited: one
    glyph (tile rows 4-5, column 3) and one tile's colours (row 6, column 2)."""
    import json
    folder = tmp_path_factory.mktemp("screens")
    for screen in ("vga16", "xga32"):
        status, out, err = grab("--json", "--raw", str(folder / (screen + ".bin")), "demo:" + screen)
        assert status == 0, err
        (folder / (screen + ".json")).write_bytes(out)
    doc = json.loads((folder / "vga16.json").read_text())
    for name, which, members in (
            ("glyph", lambda c: c["row"] in (4, 5) and c["col"] == 3, {"codePoint": ord("Z"), "char": "Z"}),
            ("colour", lambda c: c["row"] == 6 and c["col"] == 2, {"textColor": "#FF0000"})):
        edited = json.loads(json.dumps(doc))
        for cell in edited["screen"]["cells"]:
            if which(cell):
                cell.update(members)
        (folder / (name + ".json")).write_text(json.dumps(edited))
    return folder


# A, B, the cells that differ (row, col, A's char, B's char), of them in colours only, the same geometry.
SCREEN_PAIRS = [
    ("the same screen", "vga16.json", "vga16.bin", [], 0, True),
    ("one cell", "vga16.bin", "glyph.json", [(4, 3, "e", "Z"), (5, 3, "e", "Z")], 0, True),
    ("colours only", "vga16.json", "colour.json", [(6, 2, "S", "S")], 1, True),
    ("another geometry", "vga16.json", "xga32.json", None, None, False),
]


@pytest.mark.parametrize("what,a,b,cells,colors_only,same_geometry", SCREEN_PAIRS, ids=[p[0] for p in SCREEN_PAIRS])
def test_screen_diff_is_the_commands(screen_files, tmp_path, what, a, b, cells, colors_only, same_geometry):
    first, second = (quorlen1.Screen.load(screen_files / name) for name in (a, b))
    d = first.diff(second, a, b)
    run = subprocess.run([GRAB, "--diff", a, b, "--diff-png", str(tmp_path / "d.png")], cwd=screen_files,
                         capture_output=True, timeout=60 * SLOWDOWN)
    status, out, err = run.returncode, run.stdout, run.stderr.decode()
    assert status == (1 if d else 0), err
    assert bool(d) == (cells != [])
    assert d.same_geometry == same_geometry
    # The command's difference is its count line, then the module's text.
    if d:
        assert out.decode().split("\n", 1)[1] == str(d)
    else:
        assert out == b"" and str(d) == ""
    assert d.png() == (tmp_path / "d.png").read_bytes()
    if cells is not None:
        assert [(c.row, c.col, c.first.nearest, c.second.nearest) for c in d.cells] == cells
        assert d.colors_only == colors_only
    else:
        assert len(d.cells) > 64 * 24 - 40 * 24 and all(c.row < 24 for c in d.cells)
        assert any(c.first is None for c in d.cells) and "the geometry differs" in str(d)
    if what == "colours only":
        assert (d.cells[0].first.text_color, d.cells[0].second.text_color) == ((170, 170, 170), (255, 0, 0))


def test_a_captured_screen_is_the_same_as_the_one_kept(screen_files):
    captured = quorlen1.capture("demo:vga16").screen
    kept = quorlen1.Screen.load(screen_files / "vga16.bin")
    assert not captured.diff(kept) and captured.diff(kept).same
    assert kept.status == captured.status
    with pytest.raises(TypeError):
        captured.diff("vga16.bin")


def test_screen_files_that_cannot_be_read(tmp_path, screen_files):
    reply = (screen_files / "vga16.bin").read_bytes()
    cases = [
        # what, the file, the reason, whether --diff refuses it too (it compares a golden)
        ("a golden", "\u2502 Temp\n".encode(), "a golden file holds no screen", False),
        ("a document cut short", (screen_files / "vga16.json").read_bytes()[:100], "not a whole JSON document",
         True),
        ("a reply with bytes after it", reply + b"\x00", "1 more bytes follow it", True),
        ("a header no board sends", b"\x41" + reply[1:], "unknown display type 65", True),
    ]
    for what, content, said, refused in cases:
        path = tmp_path / "f"
        path.write_bytes(content)
        with pytest.raises(quorlen1.ScreenFileError) as caught:
            quorlen1.Screen.load(path)
        assert said in str(caught.value), what
        status, _, err = grab("--diff", str(path), str(screen_files / "vga16.bin"))
        assert (status == 2 and said in err) == refused, what
    (tmp_path / "f").write_bytes(b"\x41" + reply[1:])
    assert quorlen1.Screen.load(tmp_path / "f", accept_any=True).display_type == 0x41
    with pytest.raises(quorlen1.ScreenFileError, match="cannot read .*none"):
        quorlen1.Screen.load(tmp_path / "none")
    with pytest.raises(ValueError, match="no cell at row 30"):
        quorlen1.Screen.load(screen_files / "vga16.bin").png(1, [(30, 0)])
