"""Runs the Win32 port contract program under Wine, COM3 being a pty whose other
end is the scripted peer. Exit status: the program's, 77 when no Windows build
is named (QUORLEN1_WIN64 unset), 1 when the peer saw a fault."""

import os
import sys
import termios
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from port_peer import PortPeer  # noqa: E402
from wine_env import WineEnv, open_pty  # noqa: E402

SKIP = 77


def main():
    build = os.environ.get("QUORLEN1_WIN64")
    if not build:
        print("SKIPPED: QUORLEN1_WIN64 is not set; `make test` sets it to the x86_64 "
              "Windows build (build/win64) after building it")
        return SKIP
    exe = os.path.join(build, "tests", "win32", "q1_port_contract_win32.exe")
    if not os.path.isfile(exe):
        print(f"FAILED: {exe} not built (run `make windows`)")
        return 1
    pty = open_pty()
    # Start the line away from 115200 8N1, so reading those back proves a change.
    # (Linux keeps every pty at 8 data bits without parity; speed and stop bits
    # carry the proof.)
    attrs = termios.tcgetattr(pty.slave)
    attrs[2] = (attrs[2] & ~termios.CSIZE) | termios.CS7 | termios.PARENB | termios.CSTOPB
    attrs[4] = attrs[5] = termios.B9600
    termios.tcsetattr(pty.slave, termios.TCSANOW, attrs)
    try:
        started = time.monotonic()
        with WineEnv() as wine:
            booted = time.monotonic()
            wine.link_port("com3", pty.slave_path)
            wine.link_port("p\u00f6rt\u00e4", pty.slave_path)  # the program's non-ASCII name
            linked = time.monotonic()
            with PortPeer(pty) as peer:
                result = wine.run([exe, "COM3"], timeout=120)
            ran = time.monotonic()
        print(f"timings: prefix boot {booted - started:.1f} s, port link {linked - booted:.1f} s, "
              f"contract run {ran - linked:.1f} s, clean-up {time.monotonic() - ran:.1f} s")
    finally:
        pty.close()
    if peer.faults:
        return 1
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
