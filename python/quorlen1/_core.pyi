# The extension quorlen1._core; use the package quorlen1 rather than this.
from typing import List, Optional, Sequence, Tuple

__version__: str
MAX_EXPECTATION_BYTES: int
QUIET_MS: int
MAX_SCREEN_FILE_BYTES: int

class Cell:
    index: int
    row: int
    col: int
    line: int
    kind: str
    code_point: int
    char: str
    nearest: str
    text_color: Tuple[int, int, int]
    bk_color: Tuple[int, int, int]
    lower_half: bool

class Screen:
    cols: int
    rows: int
    display_type: int
    tile_mode: int
    status: str
    accepted: bool
    cells: Sequence[Cell]
    def text(self, glyphs: str = ..., rows: str = ...) -> str: ...
    def find(self, text: str, rows: str = ...) -> Optional[Tuple[int, int]]: ...
    def contains(self, text: str, rows: str = ...) -> bool: ...
    def png(self, scale: int, font: str, framed: Sequence[Tuple[int, int]] = ...) -> bytes: ...
    def diff(self, other: Screen, name: str = ..., other_name: str = ...) -> ScreenDiff: ...
    def to_json(self) -> str: ...
    def same_as(self, other: Screen) -> bool: ...

class DiffCell:
    row: int
    col: int
    first: Optional[Cell]
    second: Cell

class ScreenDiff:
    same: bool
    same_geometry: bool
    colors_only: int
    on_second_only: int
    on_first_only: int
    cells: Sequence[DiffCell]
    text: str

def load_screen(content: bytes, accept_any: bool = ...) -> Screen: ...

class Outcome:
    kind: str
    status: str
    status_lines: str
    reason: str
    next_quiet_ms: int
    retracted: bool
    retraction: str
    screen: Optional[Screen]
    raw: bytes

def capture(port: str, timeout: Optional[float], accept_any: bool, quiet_ms: int,
            busy_wait: Optional[float] = ...) -> Outcome: ...

class ParsedExpectation:
    def check(self, screen: Screen, tiles: bool, wildcard: Optional[str], file_name: str,
              colors: bool) -> str: ...
    def differing_cells(self, screen: Screen, tiles: bool, wildcard: Optional[str]) -> List[Tuple[int, int]]: ...

def parse_expectation(content: bytes) -> ParsedExpectation: ...
def updated_golden(screen: Screen, old: Optional[bytes], tiles: bool,
                   file_name: str = ...) -> Tuple[bytes, str]: ...
def check_json(screen: Screen, kind: str, reason: str, expectation: Optional[ParsedExpectation],
               tiles: bool, wildcard: Optional[str], file_name: str) -> str: ...
def find_font(package_dir: str, share_from_package: str) -> Tuple[str, str]: ...
def demo_screens() -> List[str]: ...
def animated_png(frames: Sequence[Tuple[Screen, int]], scale: int, font: str) -> bytes: ...
