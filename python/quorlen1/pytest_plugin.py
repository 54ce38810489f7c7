"""The pytest plugin of quorlen1 (entry point pytest11): the ``q1`` and
``q1_board`` fixtures.

Options: ``--q1-port [NAME=]PORT`` (or ``q1_port`` lines in the ini file; given
again with names for more boards), ``--q1-update`` (write or update the golden
files of ``assert_screen``, each said at the end), ``--q1-artifacts DIR``
(where the last screen of a failed test goes, as PNG and JSON; after a
golden that did not match, the PNG with each differing cell outlined; and the
screens a failed wait saw as an animated PNG; default ``q1-artifacts`` under
the root folder; it holds only the last run's files)."""
from __future__ import annotations

import os
import re
from pathlib import Path
from typing import Any, Callable, Dict, Generator, List, Optional, Tuple, Union

import pytest

import quorlen1

# NAME=PORT names a board; a port itself never starts so (a device path starts
# with '/', a network or demo line has ':' first).
_NAMED = re.compile(r"^([A-Za-z_][A-Za-z0-9_-]*)=(.+)$")

# In the artefact folder: the files the plugin wrote in its last run, so that a
# new run removes those and nothing of anyone else's.
_RUN_INDEX = ".q1-run"

Golden = Union[str, "os.PathLike[str]"]


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("quorlen1", "Quorlen1 board screens")
    group.addoption("--q1-port", dest="q1_port", action="append", default=None,
                    metavar="[NAME=]PORT",
                    help="the board's port: a serial device, tcp:HOST:PORT, "
                         "rfc2217://HOST:PORT or demo:NAME; NAME=PORT, given again, "
                         "names more boards for q1_board(NAME) (ini: q1_port)")
    group.addoption("--q1-busy-wait", dest="q1_busy_wait", type=float, default=None, metavar="SECONDS",
                    help="wait up to SECONDS for a board another program holds (another run, "
                         "a viewer) instead of failing at once")
    group.addoption("--q1-update", dest="q1_update", action="store_true", default=False,
                    help="write the golden files of q1.assert_screen from the screens seen")
    group.addoption("--q1-artifacts", dest="q1_artifacts", default=None, metavar="DIR",
                    help="where a failed test's last screen is saved as PNG and JSON "
                         "(default: q1-artifacts under the root folder)")
    parser.addini("q1_port", "the board's port for the q1 fixture ([NAME=]PORT, one a line)",
                  type="linelist", default=[])


class _Run:
    """What the plugin keeps for one pytest run: the boards, what --q1-update
    did to each golden, the artefacts written."""

    def __init__(self, config: pytest.Config) -> None:
        given: List[str] = config.getoption("q1_port") or list(config.getini("q1_port"))
        self.busy_wait: Optional[float] = config.getoption("q1_busy_wait")
        if self.busy_wait is not None and not 0 < self.busy_wait <= 86400:
            raise pytest.UsageError("--q1-busy-wait: SECONDS must be above 0, up to 86400")
        self.boards: Dict[str, str] = {}
        for value in given:
            named = _NAMED.match(value)
            name, port = (named.group(1), named.group(2)) if named else ("", value)
            if name in self.boards:
                raise pytest.UsageError("--q1-port: %s is given twice"
                                        % ("the board " + name if name else "a board with no name"))
            self.boards[name] = port
        self.update: bool = config.getoption("q1_update")
        folder = config.getoption("q1_artifacts")
        self.folder = Path(folder) if folder else Path(str(config.rootpath)) / "q1-artifacts"
        self.root = Path(str(config.rootpath))
        self.goldens: List[Tuple[str, str]] = []  # (written|unchanged|failed, what was done)
        self.artifacts: List[Path] = []

    def default_board(self) -> str:
        if "" in self.boards or not self.boards:
            return ""
        if len(self.boards) == 1:
            return next(iter(self.boards))
        pytest.fail("several boards (%s) and none without a name: name one with q1_board(NAME)"
                    % ", ".join(sorted(self.boards)), pytrace=False)

    def port(self, name: str) -> str:
        if name in self.boards:
            return self.boards[name]
        if not self.boards:
            pytest.fail("no board for the q1 fixture: give --q1-port PORT, or q1_port in the ini file",
                        pytrace=False)
        pytest.fail("no board named %s: give --q1-port %s=PORT (the boards given: %s)"
                    % (name or "''", name or "NAME", ", ".join(repr(n) if n == "" else n
                                                               for n in self.boards)),
                    pytrace=False)

    def shown(self, path: Path) -> str:
        try:
            return str(path.relative_to(self.root))
        except ValueError:
            return str(path)

    def clear_last_run(self) -> None:
        """Removes the files the last run wrote in the artefact folder."""
        index = self.folder / _RUN_INDEX
        try:
            names = index.read_text(encoding="utf-8").splitlines()
        except OSError:
            return
        for name in names:
            # Only plain names of this folder: the index is a file anyone could edit.
            if name and name == os.path.basename(name) and name not in (".", "..", _RUN_INDEX):
                try:
                    os.unlink(self.folder / name)
                except FileNotFoundError:
                    pass
        index.unlink()

    def keep(self, path: Path, data: bytes) -> None:
        self.folder.mkdir(parents=True, exist_ok=True)
        with open(self.folder / _RUN_INDEX, "a", encoding="utf-8") as index:
            index.write(path.name + "\n")
        path.write_bytes(data)
        self.artifacts.append(path)


_RUN = pytest.StashKey[_Run]()


def pytest_configure(config: pytest.Config) -> None:
    config.stash[_RUN] = _Run(config)


def pytest_sessionstart(session: pytest.Session) -> None:
    session.config.stash[_RUN].clear_last_run()


def _plural(n: int, one: str, many: str) -> str:
    return "%d %s" % (n, one if n == 1 else many)


def pytest_terminal_summary(terminalreporter: Any, exitstatus: int, config: pytest.Config) -> None:
    run = config.stash[_RUN]
    if run.update:
        terminalreporter.section("quorlen1 golden files")
        for _, what in run.goldens:
            terminalreporter.write_line(what)
        counts = {k: sum(1 for kind, _ in run.goldens if kind == k)
                  for k in ("written", "unchanged", "failed")}
        terminalreporter.write_line("%s updated, %d unchanged, %d could not be updated"
                                    % (_plural(counts["written"], "golden", "goldens"),
                                       counts["unchanged"], counts["failed"]))
    if run.artifacts:
        terminalreporter.write_line("quorlen1: the last screens of failed tests in %s (%s of this run)"
                                    % (run.folder, _plural(len(run.artifacts), "file", "files")))


class Quorlen1Fixture:
    """What the ``q1`` fixture (or ``q1_board(NAME)``) gives a test: captures
    of its board's port, waits, and golden-file checks. ``last_screen`` is the
    last screen seen."""

    def __init__(self, port: str, update: bool, base: Path, name: str = "",
                 run: Optional[_Run] = None) -> None:
        self.port = port
        self.name = name
        self.update = update
        self._base = base
        self._run = run
        self.last_screen: Optional[quorlen1.Screen] = None
        self.busy_wait: Optional[float] = None if run is None else run.busy_wait
        # The last screen's --json document with the check that failed on it,
        # and the golden it did not match (its differing cells are outlined).
        self.last_document: Optional[str] = None
        # The screens of the last wait, when it failed, and how long it lasted.
        self.wait_frames: List[Tuple[float, quorlen1.Screen]] = []
        self.waited = 0.0
        self.last_expectation: Optional[quorlen1.Expectation] = None

    def _record(self, screen: Optional[quorlen1.Screen], document: Optional[str] = None,
                expectation: Optional[quorlen1.Expectation] = None) -> None:
        if screen is not None:
            self.last_screen = screen
            self.last_document = document
            self.last_expectation = expectation

    def _fail(self, message: str) -> None:
        # Called outside any except block, so that the failure is told once.
        pytest.fail(("board %s: " % self.name if self.name else "") + message, pytrace=False)

    def capture(self, timeout: Optional[float] = None, accept_any: bool = False) -> quorlen1.Capture:
        """One capture (quorlen1.capture); a failure raises its Quorlen1Error."""
        try:
            cap = quorlen1.capture(self.port, timeout, accept_any, self.busy_wait)
        except quorlen1.Quorlen1Error as e:
            if e.capture is not None:
                self._record(e.capture.screen)
            raise
        self._record(cap.screen)
        return cap

    def screen(self, timeout: Optional[float] = None, accept_any: bool = False) -> quorlen1.Screen:
        """The board's screen now."""
        screen = self.capture(timeout, accept_any).screen
        assert screen is not None
        return screen

    def _waited(self, wait: Callable[[str, Any, Optional[float]], quorlen1.Capture], what: Any,
                timeout: Optional[float]) -> quorlen1.Screen:
        failure = ""
        self.wait_frames, self.waited = [], 0.0
        try:
            cap = wait(self.port, what, timeout)
        except quorlen1.Timeout as e:
            self._record(e.last_screen, e.document or None,
                         what if isinstance(what, quorlen1.Expectation) else None)
            self.wait_frames, self.waited = e.frames, e.waited
            failure = e.explained()
        if failure:
            self._fail(failure)
        self._record(cap.screen)
        assert cap.screen is not None
        return cap.screen

    def wait_for(self, text: quorlen1.Text, timeout: Optional[float] = 10.0) -> quorlen1.Screen:
        """Captures until a line holds text, or a compiled pattern is found in
        a line (as --wait-for); fails the test with the last screen when the
        time is up."""
        return self._waited(quorlen1.wait_for, text, timeout)

    def wait_until(self, golden: Golden, timeout: Optional[float] = 10.0) -> quorlen1.Screen:
        """Captures until the screen matches the golden file (as --wait-until)."""
        return self._waited(quorlen1.wait_until, self._expectation(self.path(golden), False), timeout)

    def path(self, golden: Golden) -> Path:
        """A golden file's path: relative ones from the test file's folder."""
        p = Path(golden)
        return p if p.is_absolute() else self._base / p

    def _expectation(self, path: Path, tiles: bool) -> quorlen1.Expectation:
        failure = ""
        try:
            return quorlen1.Expectation.load(path, tiles=tiles)
        except quorlen1.ExpectationError as e:
            failure = str(e)
        self._fail(failure)
        raise AssertionError(failure)  # not reached: _fail raises

    def assert_text(self, text: quorlen1.Text, timeout: Optional[float] = None,
                    screen: Optional[quorlen1.Screen] = None) -> quorlen1.Screen:
        """Captures (or takes screen) and fails the test with the screen unless
        a line holds text, or a compiled pattern is found in a line."""
        if screen is None:
            screen = self.screen(timeout)
        if text in screen:
            self._record(screen)
            return screen
        shown = "'%s'" % text if isinstance(text, str) else "pattern '%s'" % text.pattern
        reason = "%s is not on the screen" % shown
        self._record(screen, quorlen1.check_json(screen, "wait-for", reason))
        self._fail("%s:\n%s" % (reason, screen.text()))
        return screen

    def assert_screen(self, golden: Golden, timeout: Optional[float] = None,
                      tiles: bool = False, screen: Optional[quorlen1.Screen] = None) -> quorlen1.Screen:
        """Captures (or takes screen) and compares it with the golden file as
        --expect does; the test fails with the difference as its message. With
        --q1-update the golden is written from the screen instead, as
        quorlen1-grab --update writes it, and the test fails when what it
        would hold still does not match the screen (a colour rule)."""
        if screen is None:
            screen = self.screen(timeout)
        self._record(screen)
        path = self.path(golden)
        if self.update:
            self._update(path, screen, tiles)
            return screen
        if not path.exists():
            self._fail("no golden file %s (run pytest with --q1-update to write it)" % path)
        expected = self._expectation(path, tiles)
        difference = expected.check(screen)
        if difference:
            reason = "the screen does not match %s" % path
            self._record(screen, quorlen1.check_json(screen, "expect", reason, expected), expected)
            self._fail("%s:\n%s" % (reason, difference))
        return screen

    def _update(self, path: Path, screen: quorlen1.Screen, tiles: bool) -> None:
        shown = self._run.shown(path) if self._run is not None else str(path)
        failure = ""
        written = b""
        old: Optional[bytes] = None
        try:
            old = path.read_bytes() if path.exists() else None
            written, summary = quorlen1.updated_golden(screen, old, tiles=tiles, name=shown)
            # An update that passes must leave a golden the next plain run
            # passes: what would be written is checked as that run checks it.
            expected = quorlen1.Expectation(written, shown, tiles=tiles)
            difference = expected.check(screen)
            if difference:
                failure = ("could not update %s: the screen would still not match it:\n%s"
                           % (shown, difference))
                self._record(screen, quorlen1.check_json(screen, "expect", failure.split(":\n")[0],
                                                         expected), expected)
        except OSError as e:
            failure = "could not update %s: %s" % (shown, e.strerror or e)
        except quorlen1.ExpectationError as e:
            failure = "could not update %s: %s" % (shown, e)
        if not failure and written != old:
            try:
                _write_beside(path, written)
            except OSError as e:
                failure = "could not update %s: %s" % (shown, e.strerror or e)
        if self._run is not None:
            kind = "failed" if failure else ("unchanged" if written == old else "written")
            self._run.goldens.append((kind, failure.split("\n")[0] if failure else summary))
        if failure:
            self._fail(failure)


def _write_beside(path: Path, data: bytes) -> None:
    """Writes path whole or not at all: a file of its own beside it (never one
    found there, nor through a link), renamed into place with the old file's mode."""
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_name(".%s.%d.q1-update" % (path.name, os.getpid()))
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)
    try:
        fd = os.open(partial, flags, 0o666)
    except FileExistsError:  # left by a run of this process id that ended early
        os.unlink(partial)
        fd = os.open(partial, flags, 0o666)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        if path.exists():
            os.chmod(partial, path.stat().st_mode & 0o7777)
        os.replace(partial, path)
    except BaseException:
        try:
            os.unlink(partial)
        except FileNotFoundError:
            pass
        raise


def _fixtures(request: pytest.FixtureRequest) -> Dict[str, Quorlen1Fixture]:
    made: Dict[str, Quorlen1Fixture] = getattr(request.node, "_q1_fixtures", {})
    request.node._q1_fixtures = made
    return made


@pytest.fixture
def q1_board(request: pytest.FixtureRequest) -> Callable[[str], Quorlen1Fixture]:
    """q1_board(NAME): the board given as --q1-port NAME=PORT (one object for
    the whole test, whoever asks for it)."""
    run = request.config.stash[_RUN]
    made = _fixtures(request)
    base = Path(str(request.node.fspath)).parent

    def board(name: str) -> Quorlen1Fixture:
        if name not in made:
            made[name] = Quorlen1Fixture(run.port(name), run.update, base, name, run)
        return made[name]
    return board


@pytest.fixture
def q1(q1_board: Callable[[str], Quorlen1Fixture], request: pytest.FixtureRequest) -> Quorlen1Fixture:
    """The board of --q1-port (or ini q1_port): screen(), wait_for(),
    wait_until(), assert_screen(), assert_text(). With several boards, the one
    given without a name."""
    return q1_board(request.config.stash[_RUN].default_board())


def _artifact_name(nodeid: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", nodeid).strip("_") or "test"


def _save(run: _Run, base: str, fixture: Quorlen1Fixture) -> Tuple[str, str, Optional[str]]:
    screen = fixture.last_screen
    assert screen is not None
    doc = run.folder / (base + ".json")
    run.keep(doc, (fixture.last_document or screen.to_json()).encode("utf-8"))
    png = run.folder / (base + ".png")
    expectation = fixture.last_expectation
    framed: Optional[str] = None
    try:
        run.keep(png, screen.png())
        shown = str(png)
        if expectation is not None:
            # The same picture, each cell that does not match the golden outlined.
            path = run.folder / (base + ".diff.png")
            run.keep(path, expectation.framed_png(screen))
            framed = str(path)
    except quorlen1.Quorlen1Error as e:  # no font: the JSON still tells everything
        shown = "not written: " + str(e)
        framed = None if expectation is None else shown
    return shown, str(doc), framed


def _save_wait(run: _Run, base: str, fixture: Quorlen1Fixture) -> str:
    """The screens of the failed wait, as an animated PNG (at most
    quorlen1.FRAMES_KEPT of them: the last)."""
    recording = run.folder / (base + ".wait.png")
    try:
        run.keep(recording, quorlen1.animated_png(fixture.wait_frames, fixture.waited))
    except quorlen1.Quorlen1Error as e:
        return "not written: " + str(e)
    return str(recording)


def _makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report = outcome.get_result()
    fixtures: Dict[str, Quorlen1Fixture] = getattr(item, "_q1_fixtures", {})
    if not report.failed:
        return
    run = item.config.stash[_RUN]
    for name, fixture in fixtures.items():
        if fixture.last_screen is None:
            continue
        base = _artifact_name(item.nodeid) + ("." + name if name else "") + \
            ("" if call.when == "call" else "." + call.when)
        png, doc, framed = _save(run, base, fixture)
        kind = "" if call.when == "call" else " (%s)" % call.when
        board = "" if not name else " of board " + name
        suffix = "_" + name if name else ""
        item.user_properties.append(("q1_screen_png" + suffix, png))
        item.user_properties.append(("q1_screen_json" + suffix, doc))
        text = "the last screen%s:\n  PNG  %s\n  JSON %s\n" % (board, png, doc)
        if framed is not None:
            item.user_properties.append(("q1_screen_diff_png" + suffix, framed))
            text += "  DIFF %s\n" % framed
        if fixture.wait_frames:
            recording = _save_wait(run, base, fixture)
            item.user_properties.append(("q1_wait_png" + suffix, recording))
            text += "the %s the wait saw:\n  APNG %s\n" % (
                _plural(len(fixture.wait_frames), "screen", "screens"), recording)
        report.sections.append(("quorlen1%s" % kind, text))


# A wrapper around the report's making; pluggy's marker has no types, so it is
# applied as a call rather than as a decorator.
pytest_runtest_makereport = pytest.hookimpl(hookwrapper=True)(_makereport)
