"""Capture the screen of a Quorlen1 board from Python.

    >>> import quorlen1
    >>> cap = quorlen1.capture("/dev/ttyUSB0", timeout=5)
    >>> print(cap.screen.text())

A capture is judged exactly as ``quorlen1-grab`` judges it: a reply stands only
as a board sends it, with nothing after it; every failure raises a subclass of
:class:`Quorlen1Error` whose message is the command's reason. PORT is a serial
device (``/dev/ttyUSB0``), a network line (``tcp:HOST:PORT``,
``rfc2217://HOST:PORT``) or a built-in demo board (``demo:vga16``).
"""
from __future__ import annotations

import os
import re
import time
from typing import Callable, Dict, Iterable, List, Optional, Pattern, Sequence, Tuple, Union


def _in_a_sub_interpreter() -> bool:
    for name in ("_xxsubinterpreters", "_interpreters"):
        try:
            interpreters = __import__(name)
        except ImportError:
            continue
        return bool(interpreters.get_current() != interpreters.get_main())
    return False


# The extension keeps its state (pybind11's internals, the line session) once a
# process: loading it again in a sub-interpreter would wait for ever on a lock
# the main interpreter holds.
if _in_a_sub_interpreter():
    raise ImportError("quorlen1 cannot be imported in a sub-interpreter: "
                      "import it in the main interpreter")

from . import _core  # noqa: E402
from . import _paths as _paths  # noqa: E402

__version__: str = _core.__version__

__all__ = [
    "__version__", "capture", "wait_for", "wait_until", "Capture", "Screen", "Cell",
    "Expectation", "Difference", "demo_screens", "updated_golden", "check_json", "Text",
    "Quorlen1Error", "OpenError", "PortNotFound", "AccessDenied", "PortBusy", "NotASerialPort",
    "OpenFailed", "LineSetupFailed", "LineNotQuiet", "ReplyError", "NoReply", "ShortReply",
    "ReadFailed", "Refused", "Misframed", "UnknownScreen", "Timeout", "ExpectationError",
    "FontNotFound", "ScreenDifference", "DiffCell", "ScreenFileError",
]

Cell = _core.Cell
DiffCell = _core.DiffCell

# What find, in, wait_for and the assert helpers look for: plain text (special
# glyphs written either way), or a compiled pattern searched in each line.
Text = Union[str, Pattern[str]]

# Between the captures of a wait, as the command's --wait-for and --wait-until.
RETRY_PAUSE_S = 0.2


class Quorlen1Error(Exception):
    """A capture (or a check) that failed: ``str(e)`` is the command's reason.

    ``reason`` is that text, ``status`` the status line ("Error" when the
    exchange composed none), ``port`` the port asked and ``capture`` the
    :class:`Capture` with whatever was read (its ``screen`` is the refused
    screen of a :class:`Refused`)."""

    def __init__(self, reason: str, port: str = "", status: str = "Error",
                 capture: Optional["Capture"] = None) -> None:
        super().__init__(reason)
        self.reason = reason
        self.port = port
        self.status = status
        self.capture = capture


class OpenError(Quorlen1Error):
    """The port could not be opened or set up."""


class PortNotFound(OpenError):
    """No such port (or no such demo screen, or an unknown host)."""


class AccessDenied(OpenError):
    """Permission denied; the message carries the hint (the dialout group)."""


class PortBusy(OpenError):
    """Another program holds the line (a lock, an exclusive tty, a busy server)."""


class NotASerialPort(OpenError):
    """A directory, a plain file, this terminal: not a serial line."""


class OpenFailed(OpenError):
    """The system (or a network server) refused the line for another reason."""


class LineSetupFailed(OpenError):
    """The line cannot be set to 115200 8N1 or given its time-outs."""


class LineNotQuiet(Quorlen1Error):
    """The line never went quiet before the request: someone else is sending."""


class ReplyError(Quorlen1Error):
    """The board's reply did not come whole."""


class NoReply(ReplyError):
    """Nothing came within the header time-out."""


class ShortReply(ReplyError):
    """A block of the reply ended short (a board that stalled or restarted)."""


class ReadFailed(ReplyError):
    """A read failed: a line error, or the device went away."""


class Refused(Quorlen1Error):
    """The reply came whole but is none a board sends (``accept_any`` takes it)."""


class Misframed(Refused):
    """Bytes followed the reply: it was read out of step."""


class UnknownScreen(Refused):
    """A header of a kind no board sends (display type, tile mode, size)."""


class Timeout(Quorlen1Error):
    """No whole reply (or no matching screen) within the time-out.

    For a wait, ``last_screen`` is the last screen captured (or None),
    ``difference`` how it differs from the expectation, ``last_failure`` the
    reason of the last capture that failed (a capture's own timeout too),
    ``owed_drain_ms`` the drain the wait's first capture owed the line after
    an earlier capture that went wrong (0: the usual one), and ``document``
    the last screen's ``--json`` document with the check that failed on it
    ("" without a screen). ``frames`` are the screens the wait saw, each
    (seconds from the wait's start, screen) where it differed from the one
    before, the last FRAMES_KEPT of them; ``waited`` how long the wait lasted:
    :func:`animated_png` makes a picture of them."""

    last_screen: Optional["Screen"] = None
    frames: List[Tuple[float, "Screen"]] = []
    waited: float = 0.0
    difference: Optional["Difference"] = None
    last_failure: str = ""
    owed_drain_ms: int = 0
    document: str = ""

    def explained(self) -> str:
        """The message with what the wait saw: the last failure, the drain
        owed, the last screen and its difference."""
        message = str(self)
        if self.last_failure:
            message += "\nthe last capture: " + self.last_failure
        if self.owed_drain_ms:
            message += ("\nthe line owed a drain of %d ms after an earlier capture that went wrong"
                        % self.owed_drain_ms)
        if self.last_screen is not None:
            message += "\nthe last screen:\n" + self.last_screen.text()
            if self.difference:
                message += "the difference:\n" + str(self.difference)
        else:
            message += "\nno screen was captured"
        return message


class ExpectationError(Quorlen1Error):
    """An expectation file that cannot be read or parsed."""


class ScreenFileError(Quorlen1Error):
    """A file that holds no screen :meth:`Screen.load` can read."""


class FontNotFound(Quorlen1Error):
    """The device font for :meth:`Screen.png` is nowhere to be found."""


_KINDS = {cls.__name__: cls for cls in (
    PortNotFound, AccessDenied, PortBusy, NotASerialPort, OpenFailed, LineSetupFailed,
    LineNotQuiet, NoReply, ShortReply, ReadFailed, Misframed, UnknownScreen, Timeout)}


class Screen:
    """A captured screen: its geometry, text renditions, cells, PNG and JSON."""

    __slots__ = ("_s",)

    def __init__(self, core: "_core.Screen") -> None:
        self._s = core

    @property
    def cols(self) -> int:
        """Columns of tiles."""
        return self._s.cols

    @property
    def rows(self) -> int:
        """Rows of tiles (two a text line in 16x16 tiles)."""
        return self._s.rows

    @property
    def display_type(self) -> int:
        """The header's display type: 86 (VGA) or 88 (XGA) from a board."""
        return self._s.display_type

    @property
    def tile_mode(self) -> int:
        """The header's tile mode: 16 (16x16 tiles) or 32 (16x32)."""
        return self._s.tile_mode

    @property
    def status(self) -> str:
        """The status line of the capture, as the command prints it first."""
        return self._s.status

    def text(self, glyphs: str = "nearest", rows: str = "text") -> str:
        """The screen as text, each line ended by a newline, as ``--text``
        (``rows="tiles"``: ``--tiles``). ``glyphs="nearest"`` writes the
        font's special glyphs as their nearest standard characters,
        ``"font"`` as the device font's own code points."""
        return self._s.text(glyphs, rows)

    @property
    def lines(self) -> List[str]:
        """The lines of :meth:`text` (nearest characters), without newlines."""
        return self._s.text("nearest", "text").splitlines()

    @property
    def cells(self) -> Sequence[Cell]:
        """Every cell in layout order (row by row), as ``--cells`` lists them."""
        return self._s.cells

    def find(self, text: Text, rows: str = "text") -> Optional[Tuple[int, int]]:
        """Where text first stands on one line, as (line, column), or None.
        Special glyphs may be written either way, as for ``--wait-for``. A
        compiled pattern is searched in each line (never across lines), in
        the nearest characters first, then in the font's code points."""
        if isinstance(text, str):
            return self._s.find(text, rows)
        if not isinstance(text, re.Pattern) or not isinstance(text.pattern, str):
            raise TypeError("find takes a str or a compiled str pattern, not %s" % type(text).__name__)
        for glyphs in ("nearest", "font"):
            for i, line in enumerate(self._s.text(glyphs, rows).splitlines()):
                found = text.search(line)
                if found is not None:
                    return i, found.start()
        return None

    def __contains__(self, text: Text) -> bool:
        if isinstance(text, str):
            return self._s.contains(text, "text")
        return self.find(text) is not None

    def png(self, scale: int = 1, framed: Iterable[Tuple[int, int]] = ()) -> bytes:
        """The picture exactly as ``quorlen1-grab -o`` writes it (the same
        painter, font and encoder), enlarged ``scale`` times; each cell of
        ``framed`` (tile row, column) outlined as ``--diff-png`` outlines it."""
        return self._s.png(scale, _font(), list(framed))

    def diff(self, other: "Screen", name: str = "this", other_name: str = "other") -> "ScreenDifference":
        """How ``other`` differs from this screen, cell by cell, as
        ``quorlen1-grab --diff`` compares two screens (the names are those its
        text gives them); falsy when they are the same."""
        if not isinstance(other, Screen):
            raise TypeError("diff takes a Screen, not %s" % type(other).__name__)
        return ScreenDifference(self._s.diff(other._s, name, other_name), other)

    @classmethod
    def load(cls, path: Union[str, "os.PathLike[str]"], accept_any: bool = False) -> "Screen":
        """A screen kept in a file: a ``--json`` document or a ``--raw`` reply
        (a reply's header must be one a board sends, unless ``accept_any``).
        Raises :class:`ScreenFileError` with the reason when it holds none."""
        name = os.fspath(path)
        try:
            with open(name, "rb") as f:
                data = f.read(_core.MAX_SCREEN_FILE_BYTES + 1)
        except OSError as e:
            raise ScreenFileError("cannot read %s: %s" % (name, e.strerror or e)) from None
        try:
            return cls(_core.load_screen(data, accept_any))
        except ValueError as e:
            raise ScreenFileError("cannot read %s: %s" % (name, e)) from None

    def to_json(self) -> str:
        """The capture as ``quorlen1-grab --json`` prints it (one line)."""
        return self._s.to_json()

    def __str__(self) -> str:
        return self.text()

    def __repr__(self) -> str:
        return "<quorlen1.Screen %dx%d %s>" % (self.cols, self.rows, self.status)


class ScreenDifference:
    """Two screens compared (:meth:`Screen.diff`): falsy when they are the
    same. ``cells`` are every cell that differs or that the first screen
    lacks, row by row over the second; ``str`` is the difference as
    ``quorlen1-grab --diff`` prints it; :meth:`png` the second screen's
    picture with those cells outlined, as ``--diff-png`` paints it."""

    __slots__ = ("_d", "_second")

    def __init__(self, core: "_core.ScreenDiff", second: Screen) -> None:
        self._d = core
        self._second = second

    @property
    def same(self) -> bool:
        return self._d.same

    @property
    def same_geometry(self) -> bool:
        """Columns, rows, display type and tile mode all agree."""
        return self._d.same_geometry

    @property
    def cells(self) -> Sequence["_core.DiffCell"]:
        """Each differing cell: ``row``, ``col``, ``first`` (the first screen's
        :class:`Cell`, None where it has none) and ``second``."""
        return self._d.cells

    @property
    def colors_only(self) -> int:
        """How many of the differing cells differ in their colours alone."""
        return self._d.colors_only

    @property
    def text(self) -> str:
        return self._d.text

    def png(self, scale: int = 1) -> bytes:
        return self._second.png(scale, [(c.row, c.col) for c in self._d.cells])

    def __bool__(self) -> bool:
        return not self._d.same

    def __str__(self) -> str:
        return self._d.text

    def __repr__(self) -> str:
        return "<quorlen1.ScreenDifference %s>" % ("same" if self._d.same else "%d cells" % len(self._d.cells))


class Capture:
    """One capture: ``accepted`` (the reply stands), ``status`` (the status
    line), ``reason`` (empty when accepted), ``screen`` (the screen read whole,
    or None) and ``raw`` (every byte read, as ``--raw`` saves them)."""

    __slots__ = ("port", "accepted", "status", "reason", "screen", "raw", "_next_quiet_ms",
                 "_retracted")

    def __init__(self, port: str, outcome: "_core.Outcome") -> None:
        self.port = port
        self.accepted: bool = outcome.kind == ""
        self.status: str = outcome.status
        self.reason: str = outcome.reason
        self.screen: Optional[Screen] = Screen(outcome.screen) if outcome.screen is not None else None
        self.raw: bytes = outcome.raw
        self._next_quiet_ms: int = outcome.next_quiet_ms
        # The line's last screen that stood was found misframed before this one.
        self._retracted: bool = outcome.retracted

    def __bool__(self) -> bool:
        return self.accepted

    def __repr__(self) -> str:
        return "<quorlen1.Capture %s: %s>" % (self.port, self.reason or self.status)


_FONT: Optional[str] = None


def _font() -> str:
    global _FONT
    if _FONT is None:
        path, missing = _core.find_font(os.path.dirname(os.path.abspath(__file__)),
                                        _paths.SHARE_FROM_PACKAGE)
        if not path:
            raise FontNotFound(missing)
        _FONT = path
    return _FONT


# The drain each line's next capture owes, after one that went wrong (the rest
# of a stalled reply must be dropped, not read as a header). A demo board is a
# fresh board every capture: nothing of an earlier reply is left on its line.
_QUIET: Dict[str, int] = {}


def _owed(port: str) -> int:
    return _QUIET.get(port, _core.QUIET_MS)


def _capture(port: str, timeout: Optional[float], accept_any: bool,
             busy_wait: Optional[float] = None) -> Tuple[Capture, Optional[Quorlen1Error]]:
    outcome = _core.capture(port, timeout, accept_any, _owed(port), busy_wait)
    cap = Capture(port, outcome)
    if not port.startswith("demo:"):
        _QUIET[port] = cap._next_quiet_ms
    if cap.accepted:
        return cap, None
    return cap, _KINDS.get(outcome.kind, Quorlen1Error)(outcome.reason, port, outcome.status, cap)


def capture(port: Union[str, "os.PathLike[str]"], timeout: Optional[float] = None,
            accept_any: bool = False, busy_wait: Optional[float] = None) -> Capture:
    """One capture of port, judged as the command judges it.

    ``timeout`` bounds the whole capture in seconds (None: the line's own
    time-outs, under 3 s); ``accept_any`` takes a whole reply of any kind, as
    ``--accept-any``; ``busy_wait`` waits up to that many seconds for a line
    another program holds, as ``--busy-wait``, instead of failing at once.
    Raises a :class:`Quorlen1Error` subclass on a failure, KeyboardInterrupt on
    Ctrl+C (the line given back first). The GIL is released while the line is
    read."""
    cap, error = _capture(os.fspath(port), timeout, accept_any, busy_wait)
    if error is not None:
        raise error
    return cap


class Difference:
    """How a screen differs from an expectation: falsy when it holds; ``str``
    is the command's difference text (lines ended by newlines)."""

    __slots__ = ("text",)

    def __init__(self, text: str) -> None:
        self.text = text

    @property
    def holds(self) -> bool:
        return not self.text

    def __bool__(self) -> bool:
        return bool(self.text)

    def __str__(self) -> str:
        return self.text

    def __repr__(self) -> str:
        return "<quorlen1.Difference %s>" % ("holds" if self.holds else "%d lines" % self.text.count("\n"))


class Expectation:
    """An expectation file as ``--expect`` reads it: the screen written as
    ``--text`` (or ``--tiles``), a wildcard character, an optional colour block."""

    def __init__(self, content: Union[str, bytes], name: str = "expectation",
                 tiles: bool = False, wildcard: Optional[str] = None) -> None:
        data = content.encode("utf-8") if isinstance(content, str) else bytes(content)
        if len(data) > _core.MAX_EXPECTATION_BYTES:
            raise ExpectationError("cannot read %s: %s" % (name, _too_large()))
        try:
            self._e = _core.parse_expectation(data)
        except ValueError as e:
            raise ExpectationError("cannot read %s: %s" % (name, e)) from None
        self.name = name
        self.tiles = tiles
        self.wildcard = wildcard

    @classmethod
    def load(cls, path: Union[str, "os.PathLike[str]"], tiles: bool = False,
             wildcard: Optional[str] = None) -> "Expectation":
        """Reads the file (at most the size any screen needs) and parses it."""
        name = os.fspath(path)
        try:
            with open(name, "rb") as f:
                data = f.read(_core.MAX_EXPECTATION_BYTES + 1)
        except OSError as e:
            raise ExpectationError("cannot read %s: %s" % (name, e.strerror or e)) from None
        return cls(data, name, tiles, wildcard)

    def check(self, screen: Screen, colors: bool = False) -> Difference:
        """The difference the command shows (``colors``: with each differing
        cell's colours, as ``--color``); falsy when the screen holds."""
        return Difference(self._e.check(screen._s, self.tiles, self.wildcard, self.name, colors))

    def differing_cells(self, screen: Screen) -> List[Tuple[int, int]]:
        """The cells (tile row, column) of the screen that do not match, as
        many as the difference lists (its first 16 lines), each in every tile
        row of its line (a 16x16 character's two), row by row."""
        return self._e.differing_cells(screen._s, self.tiles, self.wildcard)

    def framed_png(self, screen: Screen, scale: int = 1) -> bytes:
        """The screen's picture with each cell that does not match outlined."""
        return screen.png(scale, self.differing_cells(screen))


def check_json(screen: Screen, kind: str, reason: str = "",
               expectation: Optional[Expectation] = None) -> str:
    """The screen's ``--json`` document with the check made of it, as
    ``--expect``/``--wait-for``/``--wait-until`` with ``--json`` print it:
    kind "expect", "wait-for" or "wait-until"; reason why it does not hold
    (empty: it holds); with an expectation, its differing cells and rules."""
    e = expectation
    return _core.check_json(screen._s, kind, reason, None if e is None else e._e,
                            False if e is None else e.tiles, None if e is None else e.wildcard,
                            "" if e is None else e.name)


def updated_golden(screen: Screen, old: Optional[bytes] = None, tiles: bool = False,
                   name: str = "") -> Tuple[bytes, str]:
    """What ``quorlen1-grab --expect FILE --update`` writes for screen: old (a
    golden file's bytes, or None for a new one) with the captured screen in
    place of its screen lines, its settings, masks and colour rules kept; a new
    file in the characters the check reads back as this very screen. Returns
    (bytes, what changed), the file named name in what changed."""
    try:
        return _core.updated_golden(screen._s, old, tiles, name)
    except ValueError as e:
        raise ExpectationError("cannot read the golden file: %s" % e) from None


def _too_large() -> str:
    return ("it is larger than any expectation file can be (%d bytes at most)"
            % _core.MAX_EXPECTATION_BYTES)


# The screens a wait keeps for its Timeout: the last ones, so that a long wait
# on a board that keeps changing holds no more than these.
FRAMES_KEPT = 100


def animated_png(frames: Sequence[Tuple[float, Screen]], end: float, scale: int = 1) -> bytes:
    """The screens as one animated PNG, each picture as :meth:`Screen.png`
    paints it and shown from its time (seconds) until the next one's, the last
    until ``end``: the ``frames`` and ``waited`` of a :class:`Timeout`."""
    if not frames:
        raise ValueError("no frame")
    times = [t for t, _ in frames] + [max(end, frames[-1][0])]
    delays = [max(0, int(round((times[i + 1] - times[i]) * 1000))) for i in range(len(frames))]
    return _core.animated_png([(s._s, d) for (_, s), d in zip(frames, delays)], scale, _font())


def _wait(port: Union[str, "os.PathLike[str]"], timeout: Optional[float], accept_any: bool,
          holds: Callable[[Screen], bool], awaited: str, difference_of: Callable[[Screen], Difference],
          document_of: Callable[[Screen, str], str]) -> Capture:
    """Captures until holds(screen), retrying every error, as the command's waits."""
    key = os.fspath(port)
    started = time.monotonic()
    tries = 0
    last_screen: Optional[Screen] = None
    last_failure = ""
    frames: List[Tuple[float, Screen]] = []
    owed = _owed(key)
    owed_drain_ms = owed if owed > _core.QUIET_MS else 0
    while True:
        left = None if timeout is None else max(0.001, timeout - (time.monotonic() - started))
        cap, error = _capture(key, left, accept_any)
        tries += 1
        if cap._retracted:
            # The screen seen before was read out of step: it is no screen of the board's.
            last_screen = None
        if error is None:
            assert cap.screen is not None
            if holds(cap.screen):
                return cap
            last_screen = cap.screen
            if not frames or not frames[-1][1]._s.same_as(last_screen._s):
                frames.append((time.monotonic() - started, last_screen))
                del frames[:-FRAMES_KEPT]
        else:
            last_failure = cap.reason
        remaining = None if timeout is None else timeout - (time.monotonic() - started)
        if timeout is not None and remaining is not None and remaining <= 0:
            e = Timeout("%s within the timeout of %g s (%d %s)"
                        % (awaited, timeout, tries, "capture" if tries == 1 else "captures"),
                        key, cap.status if error is None else "Error", cap)
            e.last_screen = last_screen
            e.frames = frames
            e.waited = time.monotonic() - started
            e.last_failure = last_failure
            e.owed_drain_ms = owed_drain_ms
            e.difference = difference_of(last_screen) if last_screen is not None else Difference("")
            e.document = document_of(last_screen, str(e)) if last_screen is not None else ""
            raise e
        time.sleep(RETRY_PAUSE_S if remaining is None else min(RETRY_PAUSE_S, remaining))


def _shown(text: Text) -> str:
    return "'%s'" % text if isinstance(text, str) else "pattern '%s'" % text.pattern


def wait_for(port: Union[str, "os.PathLike[str]"], text: Text, timeout: Optional[float] = None,
             accept_any: bool = False) -> Capture:
    """Captures until a line of the screen holds text (or a compiled pattern
    is found in a line), as ``--wait-for``: every failed capture is retried,
    200 ms apart, within ``timeout`` seconds (None: for ever). Raises
    :class:`Timeout` when the time is up."""
    if not isinstance(text, (str, re.Pattern)):
        raise TypeError("wait_for takes a str or a compiled pattern, not %s" % type(text).__name__)
    return _wait(port, timeout, accept_any, lambda s: text in s, "%s not seen" % _shown(text),
                 lambda s: Difference(""), lambda s, why: check_json(s, "wait-for", why))


def wait_until(port: Union[str, "os.PathLike[str]"], expectation: Union[Expectation, str, "os.PathLike[str]"],
               timeout: Optional[float] = None, accept_any: bool = False) -> Capture:
    """Captures until the screen matches expectation (an :class:`Expectation`
    or a file's path), as ``--wait-until``. Raises :class:`Timeout` with the
    last screen and its difference when the time is up."""
    e = expectation if isinstance(expectation, Expectation) else Expectation.load(expectation)
    return _wait(port, timeout, accept_any, lambda s: not e.check(s),
                 "the screen did not match %s" % e.name, e.check,
                 lambda s, why: check_json(s, "wait-until", why, e))


def demo_screens() -> List[str]:
    """The names of the demo boards, for ``demo:NAME``."""
    return list(_core.demo_screens())
