"""A labgrid driver for the board's screen: ``Quorlen1ScreenDriver``.

Importing this module registers the driver with labgrid's target factory (name
the module under ``imports:`` in the environment YAML). It binds to a
``SerialPort`` (RawSerialPort, USBSerialPort) or a ``NetworkSerialPort``
(protocol ``rfc2217`` or ``raw``) and captures over the line 115200 8N1 as
``quorlen1-grab`` does.

The line is shared with the console: a capture needs the line to itself (its
request and the reply must not be read by anyone else, and a network server
serves one client at a time), so for the length of a capture every other active
driver on the same port (the SerialDriver, and what stands on it such as a
ShellDriver) is deactivated, and activated again afterwards. Bytes the board
sends on the console meanwhile are not seen by the console.

Paths (``golden_dir``, ``artifacts_dir``) are resolved as labgrid resolves its
own: a relative one against the environment file's folder. When a wait or a
check fails, the last screen is saved there as PNG and JSON (with the check
that failed), and the exception names both files."""
from __future__ import annotations

import os
import re
import time
from pathlib import Path
from typing import Any, Callable, List, Optional, Tuple, TypeVar, Union, cast

import attr
from labgrid.binding import BindingState  # type: ignore[import]
from labgrid.driver.common import Driver  # type: ignore[import]
from labgrid.factory import target_factory  # type: ignore[import]
from labgrid.resource import SerialPort  # type: ignore[import]
from labgrid.step import step  # type: ignore[import]
from labgrid.util.proxy import proxymanager  # type: ignore[import]

import quorlen1

# A network server (ser2net) lets the device go a moment after its client has
# gone; a capture that comes at once after the console is turned away as busy.
_HANDOVER_S = 2.0
_HANDOVER_PAUSE_S = 0.1

_F = TypeVar("_F", bound=Callable[..., Any])
Golden = Union[str, "os.PathLike[str]"]


# labgrid's decorators carry no types: these keep the methods' own.
def _active(func: _F) -> _F:
    return cast(_F, Driver.check_active(func))


def _step(**kwargs: Any) -> Callable[[_F], _F]:
    return cast(Callable[[_F], _F], step(**kwargs))


@target_factory.reg_driver
@attr.s(eq=False)
class Quorlen1ScreenDriver(Driver):  # type: ignore[misc]
    """Captures the board's screen over the port it is bound to.

    Args:
        timeout (float): the bound on one capture in seconds (default 5)
        golden_dir (str): where relative golden files of assert_screen and
            wait_until are (default: the current folder); relative to the
            environment file's folder
        artifacts_dir (str): where the last screen of a failed wait or check
            is saved (default q1-artifacts); relative to the environment
            file's folder; "" saves nothing
        busy_wait (float): how long a capture waits for a line another
            program holds (a viewer, another suite, a watch), within its
            timeout, as the plugin's --q1-busy-wait (default: none, it fails
            at once as busy; the waits retry a busy line within their own)
    """

    bindings = {"port": {"SerialPort", "NetworkSerialPort"}}

    timeout: float = attr.ib(default=5.0, validator=attr.validators.instance_of(float))
    golden_dir: str = attr.ib(default="", validator=attr.validators.instance_of(str))
    artifacts_dir: str = attr.ib(default="q1-artifacts", validator=attr.validators.instance_of(str))
    busy_wait: Optional[float] = attr.ib(
        default=None, validator=attr.validators.optional(attr.validators.instance_of(float)))

    def __attrs_post_init__(self) -> None:
        super().__attrs_post_init__()
        if self.busy_wait is not None and not 0 < self.busy_wait <= 86400:
            raise ValueError("Quorlen1ScreenDriver: busy_wait must be above 0 seconds, up to 86400, not %r"
                             % self.busy_wait)
        self.last_screen: Optional[quorlen1.Screen] = None
        self._saved = 0

    def _resolved(self, path: str) -> str:
        """path as labgrid resolves the paths of its environment file."""
        env = getattr(self.target, "env", None)
        if env is not None and getattr(env, "config", None) is not None:
            return str(env.config.resolve_path(path))
        return os.path.abspath(os.path.expandvars(os.path.expanduser(path)))

    def port_name(self) -> str:
        """The port as quorlen1 names it: the device, tcp:HOST:PORT or
        rfc2217://HOST:PORT."""
        if isinstance(self.port, SerialPort):
            return str(self.port.port)
        host, port = proxymanager.get_host_and_port(self.port)
        if self.port.protocol == "rfc2217":
            return "rfc2217://%s:%s" % (host, port)
        if self.port.protocol == "raw":
            return "tcp:%s:%s" % (host, port)
        raise ValueError("Quorlen1ScreenDriver: unknown protocol %r" % self.port.protocol)

    def _others(self) -> List[Any]:
        return [d for d in self.port.clients if d is not self and d.state is BindingState.active]

    def _with_line(self, run: Callable[[str], quorlen1.Capture]) -> quorlen1.Capture:
        """Runs run(port) with the line to itself (see the module's words)."""
        others = self._others()
        active_before = [d for d in self.target.drivers if d.state is BindingState.active]
        for d in others:
            self.target.deactivate(d)
        try:
            name = self.port_name()
            handover_until = time.monotonic() + _HANDOVER_S if others else 0.0
            while True:
                try:
                    return run(name)
                except quorlen1.PortBusy:
                    if time.monotonic() >= handover_until:
                        raise
                    time.sleep(_HANDOVER_PAUSE_S)
        finally:
            for d in active_before:
                if d.state is not BindingState.active:
                    self.target.activate(d)

    def _keep(self, cap: quorlen1.Capture) -> quorlen1.Screen:
        if cap.screen is not None:
            self.last_screen = cap.screen
        assert cap.screen is not None
        return cap.screen

    def _save(self, screen: quorlen1.Screen, document: str) -> Tuple[str, str]:
        """Writes the screen's PNG and JSON into artifacts_dir; their paths, or
        ("", "") when it is not set."""
        if not self.artifacts_dir:
            return "", ""
        folder = Path(self._resolved(self.artifacts_dir))
        folder.mkdir(parents=True, exist_ok=True)
        self._saved += 1
        base = "%s-%s-%d-%d" % (re.sub(r"[^A-Za-z0-9_.-]+", "_", self.target.name or "target"),
                                time.strftime("%Y%m%d-%H%M%S"), os.getpid(), self._saved)
        doc = folder / (base + ".json")
        doc.write_text(document, encoding="utf-8")
        png = folder / (base + ".png")
        try:
            png.write_bytes(screen.png())
            shown = str(png)
        except quorlen1.Quorlen1Error as e:  # no font: the JSON still tells everything
            shown = "not written: " + str(e)
        return shown, str(doc)

    def _saved_note(self, error: BaseException, screen: Optional[quorlen1.Screen], document: str) -> None:
        if screen is None:
            return
        png, doc = self._save(screen, document)
        if doc and hasattr(error, "add_note"):  # Python 3.11 on
            error.add_note("the last screen:\n  PNG  %s\n  JSON %s" % (png, doc))

    @_active
    @_step(title="capture")
    def capture(self, timeout: Optional[float] = None, accept_any: bool = False) -> quorlen1.Capture:
        """One capture (quorlen1.capture); a failure raises its Quorlen1Error."""
        bound = self.timeout if timeout is None else timeout
        cap = self._with_line(lambda name: quorlen1.capture(name, bound, accept_any, self.busy_wait))
        self._keep(cap)
        return cap

    def screen(self, timeout: Optional[float] = None) -> quorlen1.Screen:
        """The board's screen now."""
        return self._keep(self.capture(timeout))

    def _waited(self, run: Callable[[str], quorlen1.Capture]) -> quorlen1.Screen:
        try:
            return self._keep(self._with_line(run))
        except quorlen1.Timeout as e:
            if e.last_screen is not None:
                self.last_screen = e.last_screen
            self._saved_note(e, e.last_screen, e.document)
            raise

    @_active
    @_step(args=["text"], title="wait_for")
    def wait_for(self, text: quorlen1.Text, timeout: float = 30.0) -> quorlen1.Screen:
        """Captures until a line holds text, or a compiled pattern is found in
        a line (as --wait-for); quorlen1.Timeout when the time is up, its last
        screen saved."""
        return self._waited(lambda name: quorlen1.wait_for(name, text, timeout))

    @_active
    @_step(args=["golden"], title="wait_until")
    def wait_until(self, golden: Golden, timeout: float = 30.0, tiles: bool = False) -> quorlen1.Screen:
        """Captures until the screen matches the golden file (as
        --wait-until); quorlen1.Timeout with its difference when the time is
        up, its last screen saved."""
        expected = quorlen1.Expectation.load(self._golden(golden), tiles=tiles)
        return self._waited(lambda name: quorlen1.wait_until(name, expected, timeout))

    def _golden(self, golden: Golden) -> str:
        path = os.fspath(golden)
        if os.path.isabs(path) or not self.golden_dir:
            return path
        return os.path.join(self._resolved(self.golden_dir), path)

    @_active
    @_step(args=["golden"], title="assert_screen")
    def assert_screen(self, golden: Golden, timeout: Optional[float] = None,
                      tiles: bool = False) -> quorlen1.Screen:
        """Captures and compares the screen with the golden file as --expect
        does; AssertionError with the difference when it does not match, the
        screen saved."""
        path = self._golden(golden)
        expected = quorlen1.Expectation.load(path, tiles=tiles)
        screen = self.screen(timeout)
        difference = expected.check(screen)
        if difference:
            reason = "the screen does not match %s" % path
            error = AssertionError("%s:\n%s" % (reason, difference))
            self._saved_note(error, screen, quorlen1.check_json(screen, "expect", reason, expected))
            raise error
        return screen
