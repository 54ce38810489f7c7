"""The wheel, installed by pip into a fresh venv of the system Python (no
system site packages, nothing of the build tree on its path), used against the
demo board: the font comes inside the package, the entry point with it."""
import os
import subprocess
import sys

import pytest

from conftest import BUILD, SLOWDOWN, grab

SOURCE = os.environ.get("Q1_SOURCE", "")


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    where = tmp_path_factory.mktemp("wheel")
    package = os.path.join(BUILD, "python", "quorlen1")
    info = [n for n in os.listdir(os.path.join(BUILD, "python")) if n.endswith(".dist-info")]
    assert len(info) == 1
    made = subprocess.run([sys.executable, os.path.join(SOURCE, "python", "make_wheel.py"), package,
                           os.path.join(BUILD, "python", info[0]), os.path.join(SOURCE, "LICENSE"),
                           os.path.join(SOURCE, "res", "font", "LICENSE-DejaVu.txt"), str(where)],
                          stdout=subprocess.PIPE, check=True, timeout=120 * SLOWDOWN)
    wheel = made.stdout.decode().strip()
    env_dir = where / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(env_dir)], check=True, timeout=300 * SLOWDOWN)
    python = str(env_dir / "bin" / "python")
    clean = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QUORLEN1_FONT")}
    subprocess.run([python, "-m", "pip", "install", "-q", "--no-index", wheel], check=True, env=clean,
                   timeout=300 * SLOWDOWN)
    return python, clean, where


def test_the_wheel_works_in_a_fresh_venv(venv):
    python, env, where = venv
    probe = ("import sys, importlib.metadata as m, quorlen1\n"
             "s = quorlen1.capture('demo:vga16').screen\n"
             "open(sys.argv[1], 'wb').write(s.png())\n"
             "sys.stdout.write(quorlen1.__file__ + '\\n')\n"
             "sys.stdout.write(str(sorted(e.value for e in m.entry_points(group='pytest11'))) + '\\n')\n"
             "sys.stdout.write(s.to_json())\n")
    png = where / "venv.png"
    r = subprocess.run([python, "-c", probe, str(png)], env=env, cwd=str(where), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120 * SLOWDOWN)
    assert r.returncode == 0, r.stderr.decode()
    where_from, entry_points, doc = r.stdout.decode().split("\n", 2)
    assert where_from.startswith(str(where / "venv")), where_from
    assert entry_points == "['quorlen1.pytest_plugin']"
    status, out, err = grab("--json", "demo:vga16")
    assert doc == out.decode()
    reference = where / "grab.png"
    assert grab("-o", str(reference), "demo:vga16")[0] == 0
    assert png.read_bytes() == reference.read_bytes()
    # Nothing of the system's site packages: labgrid and pytest are not there.
    r = subprocess.run([python, "-c", "import labgrid"], env=env, stderr=subprocess.DEVNULL)
    assert r.returncode != 0
