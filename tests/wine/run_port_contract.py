"""Runs the Win32 port contract program under Wine, COM3 (and COM12) being a
pty whose other end is the peer in port_peer.py, reached over a loopback
control channel.
Exit status: the program's, 77 when no Windows build is named (QUORLEN1_WIN64
unset), 1 when the peer saw a fault."""

import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from port_peer import PortPeer  # noqa: E402
from wine_env import WineEnv, built_test_program, open_pty, to_windows_path  # noqa: E402



def main():
    exe, status = built_test_program("q1_port_contract_win32.exe")
    if exe is None:
        return status
    pty = open_pty()
    plain = tempfile.NamedTemporaryFile(prefix="q1-plain-", delete=False)
    plain.write(b"plain contents\n")
    plain.close()
    try:
        with PortPeer(pty) as peer:
            started = time.monotonic()
            env = {"QUORLEN1_LINE_CONTROL": str(peer.port),
                   "QUORLEN1_PLAIN_FILE": to_windows_path(plain.name)}
            with WineEnv(env=env) as wine:
                booted = time.monotonic()
                wine.link_port("com3", pty.slave_path)
                wine.link_port("com12", pty.slave_path)  # known only as \\.\COM12
                wine.link_port("p\u00f6rt\u00e4", pty.slave_path)  # the program's non-ASCII name
                linked = time.monotonic()
                sys.stdout.flush()
                result = wine.run([exe, "--gtest_color=no"], timeout=200)
                ran = time.monotonic()
            print(f"timings: prefix boot {booted - started:.1f} s, port link "
                  f"{linked - booted:.1f} s, contract run {ran - linked:.1f} s, "
                  f"clean-up {time.monotonic() - ran:.1f} s")
    finally:
        pty.close()
        os.unlink(plain.name)
    if peer.faults:
        return 1
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
