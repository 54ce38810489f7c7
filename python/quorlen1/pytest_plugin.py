"""The pytest plugin of quorlen1 (entry point pytest11): the ``q1`` fixture.

Options: ``--q1-port PORT`` (or ``q1_port`` in the ini file), ``--q1-update``
(write or update the golden files of ``assert_screen``), ``--q1-artifacts DIR``
(where the last screen of a failed test goes, as PNG and JSON; default
``q1-artifacts`` under the root folder)."""
from __future__ import annotations

import os
import re
from pathlib import Path
from typing import Any, Dict, Optional, Union

import pytest

import quorlen1

# An existing golden's colour block starts with this line; an update keeps it.
_COLOUR_MARKER = "\u00a7 colours"


def pytest_addoption(parser: Any) -> None:
    group = parser.getgroup("quorlen1", "Quorlen1 board screens")
    group.addoption("--q1-port", dest="q1_port", default=None, metavar="PORT",
                    help="the board's port: a serial device, tcp:HOST:PORT, "
                         "rfc2217://HOST:PORT or demo:NAME (ini: q1_port)")
    group.addoption("--q1-update", dest="q1_update", action="store_true", default=False,
                    help="write the golden files of q1.assert_screen from the screens seen")
    group.addoption("--q1-artifacts", dest="q1_artifacts", default=None, metavar="DIR",
                    help="where a failed test's last screen is saved as PNG and JSON "
                         "(default: q1-artifacts under the root folder)")
    parser.addini("q1_port", "the board's port for the q1 fixture", default="")


class Quorlen1Fixture:
    """What the ``q1`` fixture gives a test: captures of the configured port,
    waits, and golden-file checks. ``last_screen`` is the last screen seen."""

    def __init__(self, port: str, update: bool, base: Path) -> None:
        self.port = port
        self.update = update
        self._base = base
        self.last_screen: Optional[quorlen1.Screen] = None

    def _seen(self, cap: quorlen1.Capture) -> quorlen1.Capture:
        if cap.screen is not None:
            self.last_screen = cap.screen
        return cap

    def capture(self, timeout: Optional[float] = None, accept_any: bool = False) -> quorlen1.Capture:
        """One capture (quorlen1.capture); a failure raises its Quorlen1Error."""
        try:
            return self._seen(quorlen1.capture(self.port, timeout, accept_any))
        except quorlen1.Quorlen1Error as e:
            if e.capture is not None and e.capture.screen is not None:
                self.last_screen = e.capture.screen
            raise

    def screen(self, timeout: Optional[float] = None, accept_any: bool = False) -> quorlen1.Screen:
        """The board's screen now."""
        screen = self.capture(timeout, accept_any).screen
        assert screen is not None
        return screen

    def _waited(self, wait: Any, what: Any, timeout: Optional[float]) -> quorlen1.Screen:
        try:
            cap = self._seen(wait(self.port, what, timeout))
        except quorlen1.Timeout as e:
            if e.last_screen is not None:
                self.last_screen = e.last_screen
            message = str(e)
            if e.last_failure:
                message += "\nthe last capture: " + e.last_failure
            if e.last_screen is not None:
                message += "\nthe last screen:\n" + e.last_screen.text()
                if e.difference:
                    message += "the difference:\n" + str(e.difference)
            pytest.fail(message, pytrace=False)
        assert cap.screen is not None
        return cap.screen

    def wait_for(self, text: str, timeout: Optional[float] = 10.0) -> quorlen1.Screen:
        """Captures until a line holds text (as --wait-for); fails the test
        with the last screen when the time is up."""
        return self._waited(quorlen1.wait_for, text, timeout)

    def wait_until(self, golden: Union[str, "os.PathLike[str]"],
                   timeout: Optional[float] = 10.0) -> quorlen1.Screen:
        """Captures until the screen matches the golden file (as --wait-until)."""
        return self._waited(quorlen1.wait_until, quorlen1.Expectation.load(self.path(golden)), timeout)

    def path(self, golden: Union[str, "os.PathLike[str]"]) -> Path:
        """A golden file's path: relative ones from the test file's folder."""
        p = Path(golden)
        return p if p.is_absolute() else self._base / p

    def assert_screen(self, golden: Union[str, "os.PathLike[str]"], timeout: Optional[float] = None,
                      tiles: bool = False, screen: Optional[quorlen1.Screen] = None) -> quorlen1.Screen:
        """Captures (or takes screen) and compares it with the golden file as
        --expect does; the test fails with the difference as its message. With
        --q1-update the golden is written from the screen instead, as
        quorlen1-grab --update writes it."""
        if screen is None:
            screen = self.screen(timeout)
        else:
            self.last_screen = screen
        path = self.path(golden)
        rows = "tiles" if tiles else "text"
        if self.update:
            # As quorlen1-grab --update writes it: the settings, masks and colour
            # rules of an existing file kept, a new one in the characters the
            # check reads back as this screen.
            old = path.read_bytes() if path.exists() else None
            written, _ = quorlen1.updated_golden(screen, old, tiles=tiles)
            path.parent.mkdir(parents=True, exist_ok=True)
            if written != old:
                path.write_bytes(written)
            return screen
        if not path.exists():
            pytest.fail("no golden file %s (run pytest with --q1-update to write it)" % path,
                        pytrace=False)
        try:
            expected = quorlen1.Expectation.load(path, tiles=tiles)
        except quorlen1.ExpectationError as e:
            pytest.fail(str(e), pytrace=False)
        difference = expected.check(screen)
        if difference:
            pytest.fail("the screen does not match %s:\n%s" % (path, difference), pytrace=False)
        return screen


def _port(config: Any) -> str:
    return config.getoption("q1_port") or config.getini("q1_port") or ""


@pytest.fixture
def q1(request: Any) -> Quorlen1Fixture:
    """The board of --q1-port (or ini q1_port): screen(), wait_for(),
    wait_until(), assert_screen()."""
    port = _port(request.config)
    if not port:
        pytest.fail("no board for the q1 fixture: give --q1-port PORT, or q1_port in the ini file",
                    pytrace=False)
    fixture = Quorlen1Fixture(port, request.config.getoption("q1_update"),
                              Path(str(request.node.fspath)).parent)
    request.node._q1_fixture = fixture
    return fixture


def _artifact_name(nodeid: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", nodeid).strip("_") or "test"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: Any, call: Any):
    outcome = yield
    report = outcome.get_result()
    fixture: Optional[Quorlen1Fixture] = getattr(item, "_q1_fixture", None)
    if not report.failed or fixture is None or fixture.last_screen is None or call.when != "call":
        return
    folder = item.config.getoption("q1_artifacts")
    folder = Path(folder) if folder else Path(str(item.config.rootpath)) / "q1-artifacts"
    folder.mkdir(parents=True, exist_ok=True)
    base = _artifact_name(item.nodeid)
    saved: Dict[str, str] = {}
    screen = fixture.last_screen
    (folder / (base + ".json")).write_text(screen.to_json(), encoding="utf-8")
    saved["json"] = str(folder / (base + ".json"))
    try:
        (folder / (base + ".png")).write_bytes(screen.png())
        saved["png"] = str(folder / (base + ".png"))
    except quorlen1.Quorlen1Error as e:  # no font: the JSON still tells everything
        saved["png"] = "not written: " + str(e)
    for kind, where in saved.items():
        item.user_properties.append(("q1_screen_" + kind, where))
    report.sections.append(("quorlen1", "the last screen:\n  PNG  %s\n  JSON %s\n"
                            % (saved["png"], saved["json"])))
