#!/usr/bin/python3
"""A long recording's memory, by hand (minutes, so not in the test run):
quorlen1-grab --watch 0.1 --json --record FILE on an emulated XGA board whose
screen changes every 50 ms, its resident size sampled every 5 s.

    Q1_BUILD=build/native tests/bench/record_memory.py MINUTES cast|apng
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

BUILD = os.environ.get("Q1_BUILD", "build/native")
minutes, kind = float(sys.argv[1]), sys.argv[2]
folder = tempfile.mkdtemp(prefix="q1-record-memory-")
script = os.path.join(folder, "board.script")
with open(script, "w", encoding="utf-8") as f:
    f.write("0 show demo xga16\n")
    for i in range(1, int(minutes * 60 / 0.05)):
        f.write("%.2f write %d 2 %08d\n" % (i * 0.05, 2 + i % 40, i))
board = subprocess.Popen([os.path.join(BUILD, "tools/board/quorlen1-board"), "--script", script],
                         stdout=subprocess.PIPE, text=True)
port = board.stdout.readline().strip()
rec = os.path.join(folder, "watch." + kind)
grab = subprocess.Popen([os.path.join(BUILD, "tools/grab/quorlen1-grab"), port, "--watch", "0.1", "--json",
                         "--record", rec], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
samples = []
start = time.monotonic()
while time.monotonic() - start < minutes * 60:
    time.sleep(5)
    with open("/proc/%d/status" % grab.pid) as f:
        samples.append(int([l for l in f if l.startswith("VmRSS:")][0].split()[1]))
grab.send_signal(signal.SIGTERM)
_, err = grab.communicate()
board.send_signal(signal.SIGTERM)
board.wait()
print("%s: exit %d, RSS kB first %s, last %s, peak %d; %d bytes written; %s" % (
    kind, grab.returncode, samples[:3], samples[-3:], max(samples), os.path.getsize(rec),
    err.decode().strip().splitlines()[-1]))
print("the recording is kept in", folder)
