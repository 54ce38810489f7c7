#!/usr/bin/python3
"""Figures for the Python module, not a timed test: a 40x30 capture in Python
against quorlen1-grab over the same line (a board at 115200 baud), the time of
`import quorlen1`, and RSS and open descriptors over many captures.

    PYTHONPATH=build/native/python tests/bench/python_figures.py BUILD [CAPTURES]"""
import os
import statistics
import subprocess
import sys
import time


def rss_kib():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def main(build, captures):
    board = subprocess.Popen([os.path.join(build, "tools/board/quorlen1-board"), "--baud", "115200"],
                             stdout=subprocess.PIPE)
    path = board.stdout.readline().decode().strip()
    grab = os.path.join(build, "tools/grab/quorlen1-grab")
    imports = []
    for _ in range(9):
        r = subprocess.run([sys.executable, "-X", "importtime", "-c", "import quorlen1"],
                           stderr=subprocess.PIPE)
        last = r.stderr.decode().strip().split("\n")[-1]
        imports.append(int(last.split("|")[1]) / 1000.0)
    print("import quorlen1: median %.1f ms (cumulative, -X importtime)" % statistics.median(imports))
    import quorlen1
    py, cmd = [], []
    for _ in range(20):
        t = time.monotonic()
        quorlen1.capture(path)
        py.append(time.monotonic() - t)
        t = time.monotonic()
        subprocess.run([grab, path], stderr=subprocess.DEVNULL, check=True)
        cmd.append(time.monotonic() - t)
    print("40x30 capture: Python %.1f ms, quorlen1-grab %.1f ms (medians of 20): %.3fx"
          % (statistics.median(py) * 1000, statistics.median(cmd) * 1000,
             statistics.median(py) / statistics.median(cmd)))
    fds = lambda: len(os.listdir("/proc/self/fd"))
    quorlen1.capture(path)
    start_rss, start_fds = rss_kib(), fds()
    for i in range(captures):
        quorlen1.capture(path).screen.to_json()
        if i == captures // 2:
            mid_rss = rss_kib()
    print("%d captures: RSS %d -> %d -> %d KiB, fds %d -> %d"
          % (captures, start_rss, mid_rss, rss_kib(), start_fds, fds()))
    board.terminate()
    board.wait()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1000)
