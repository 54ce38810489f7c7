"""Runs quorlen1-grab.exe's Windows parts (tests/win32/q1_grab_win32_test.exe)
under Wine: COM3 linked to a pty, QUORLEN1_FONT naming the device font, the
program's stdin on a terminal of its own so that Wine gives it a console (as a
command prompt would; its output stays a pipe, readable here), and the names of
the registry's serial port table in QUORLEN1_SERIALCOMM. Exit status: the
program's, 77 when no Windows build is named (QUORLEN1_WIN64 unset)."""

import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_env import WineEnv, built_test_program, open_pty, to_windows_path  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = os.path.join(HERE, "..", "..", "res", "Tarnwick.ttf")
SERIALCOMM = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"


def natural(name):
    return [int(p) if p.isdigit() else p.upper() for p in re.split(r"(\d+)", name)]


def serialcomm_names(wine):
    """The COM names the registry's table holds, as reg.exe reads them."""
    out = wine.run(["reg.exe", "query", SERIALCOMM], capture_output=True, text=True,
                   timeout=60).stdout
    names = {m.group(1) for m in re.finditer(r"REG_SZ\s+(\S+)", out)}
    return sorted(names, key=natural)


def main():
    exe, status = built_test_program("q1_grab_win32_test.exe")
    if exe is None:
        return status
    line = open_pty()
    term = open_pty(raw=False)
    try:
        env = {"QUORLEN1_FONT": to_windows_path(FONT)}
        with WineEnv(env=env) as wine:
            wine.link_port("com3", line.slave_path)
            # Wine fills the table once, at boot; a second port shows the order.
            wine.run(["reg.exe", "add", SERIALCOMM, "/v", r"\Device\Quorlen1Test", "/t",
                      "REG_SZ", "/d", "COM10", "/f"], timeout=60, check=True,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wine.env["QUORLEN1_SERIALCOMM"] = ",".join(serialcomm_names(wine))
            sys.stdout.flush()
            # A process without the device font first: Wine keeps a font
            # mapping for the life of a process.
            status = 0
            for only in ("GdiPictureWithoutFont.*", "-GdiPictureWithoutFont.*"):
                result = wine.run([exe, "--gtest_color=no", "--gtest_filter=" + only]
                                  + sys.argv[1:], timeout=240, stdin=term.slave)
                status = status or result.returncode
    finally:
        term.close()
        line.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
