"""`make demo`'s script, run as a user runs it: from a folder of their own, it
prints the built-in board's screen as text, says the status line, and leaves
demo.png painted at twice the size."""
import os
import struct
import subprocess
import sys
import tempfile

SOURCE = os.environ["Q1_SOURCE"]
BUILD = os.environ["Q1_BUILD"]

# screen, status line, text lines (a 16x16 character's two tile rows print as one),
# picture size at scale 2
CASES = [
    ("vga16", "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16", 15, (800, 900)),
    ("xga32", "Cols= 64, Rows= 24, BytesRead=3328, Type=XGA, Mode=16x32", 24, (1536, 864)),
]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def main():
    failures = []
    for screen, status, lines, size in CASES:
        with tempfile.TemporaryDirectory() as here:
            run = subprocess.run(["bash", os.path.join(SOURCE, "scripts/demo"), BUILD, screen],
                                 cwd=here, capture_output=True, text=True, timeout=60)
            problems = []
            if run.returncode != 0:
                problems.append(f"exit {run.returncode}: {run.stderr.strip()}")
            elif run.stderr.splitlines()[:1] != [status]:
                problems.append(f"status line {run.stderr.splitlines()[:1]}")
            else:
                text = run.stdout.splitlines()
                framed = bool(text) and text[0].startswith("\u250c") and text[-1].startswith("\u2514")
                if len(text) != lines or not framed:
                    problems.append(f"{len(text)} text lines, framed: {framed}")
                picture = os.path.join(here, "demo.png")
                if not os.path.exists(picture):
                    problems.append("no demo.png")
                elif png_size(picture) != size:
                    problems.append(f"demo.png is {png_size(picture)}, not {size}")
            if problems:
                failures.append(f"{screen}: " + "; ".join(problems))
    for f in failures:
        print("FAIL", f)
    print(f"{len(CASES) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
