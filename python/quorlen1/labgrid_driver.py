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
sends on the console meanwhile are not seen by the console."""
from __future__ import annotations

import time
from typing import Any, List, Optional, Union

import attr
from labgrid.binding import BindingState
from labgrid.driver.common import Driver
from labgrid.factory import target_factory
from labgrid.resource import SerialPort
from labgrid.step import step
from labgrid.util.proxy import proxymanager

import quorlen1

# A network server (ser2net) lets the device go a moment after its client has
# gone; a capture that comes at once after the console is turned away as busy.
_HANDOVER_S = 2.0
_HANDOVER_PAUSE_S = 0.1


@target_factory.reg_driver
@attr.s(eq=False)
class Quorlen1ScreenDriver(Driver):
    """Captures the board's screen over the port it is bound to.

    Args:
        timeout (float): the bound on one capture in seconds (default 5)
        golden_dir (str): where relative golden files of assert_screen are
            (default: the current folder)
    """

    bindings = {"port": {"SerialPort", "NetworkSerialPort"}}

    timeout = attr.ib(default=5.0, validator=attr.validators.instance_of(float))
    golden_dir = attr.ib(default="", validator=attr.validators.instance_of(str))

    def __attrs_post_init__(self) -> None:
        super().__attrs_post_init__()
        self.last_screen: Optional[quorlen1.Screen] = None

    def port_name(self) -> str:
        """The port as quorlen1 names it: the device, tcp:HOST:PORT or
        rfc2217://HOST:PORT."""
        if isinstance(self.port, SerialPort):
            return self.port.port
        host, port = proxymanager.get_host_and_port(self.port)
        if self.port.protocol == "rfc2217":
            return "rfc2217://%s:%s" % (host, port)
        if self.port.protocol == "raw":
            return "tcp:%s:%s" % (host, port)
        raise ValueError("Quorlen1ScreenDriver: unknown protocol %r" % self.port.protocol)

    def _others(self) -> List[Any]:
        return [d for d in self.port.clients if d is not self and d.state is BindingState.active]

    def _with_line(self, run: Any) -> Any:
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

    def _keep(self, cap: quorlen1.Capture) -> quorlen1.Capture:
        if cap.screen is not None:
            self.last_screen = cap.screen
        return cap

    @Driver.check_active
    @step(title="capture")
    def capture(self, timeout: Optional[float] = None, accept_any: bool = False) -> quorlen1.Capture:
        """One capture (quorlen1.capture); a failure raises its Quorlen1Error."""
        bound = self.timeout if timeout is None else timeout
        return self._keep(self._with_line(lambda name: quorlen1.capture(name, bound, accept_any)))

    def screen(self, timeout: Optional[float] = None) -> quorlen1.Screen:
        """The board's screen now."""
        screen = self.capture(timeout).screen
        assert screen is not None
        return screen

    @Driver.check_active
    @step(args=["text"], title="wait_for")
    def wait_for(self, text: str, timeout: float = 30.0) -> quorlen1.Screen:
        """Captures until a line holds text (as --wait-for); quorlen1.Timeout
        when the time is up."""
        cap = self._with_line(lambda name: quorlen1.wait_for(name, text, timeout))
        return self._keep(cap).screen

    def _golden(self, golden: Union[str, Any]) -> str:
        import os
        path = os.fspath(golden)
        return path if os.path.isabs(path) or not self.golden_dir else os.path.join(self.golden_dir, path)

    @Driver.check_active
    @step(args=["golden"], title="assert_screen")
    def assert_screen(self, golden: Union[str, Any], timeout: Optional[float] = None,
                      tiles: bool = False) -> quorlen1.Screen:
        """Captures and compares the screen with the golden file as --expect
        does; AssertionError with the difference when it does not match."""
        path = self._golden(golden)
        expected = quorlen1.Expectation.load(path, tiles=tiles)
        screen = self.screen(timeout)
        difference = expected.check(screen)
        if difference:
            raise AssertionError("the screen does not match %s:\n%s" % (path, difference))
        return screen
