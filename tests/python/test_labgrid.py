"""The labgrid driver through labgrid's Environment, from a YAML config, with
the console driver (SerialDriver) active on the same port beforehand: a board's
pty as RawSerialPort, and ser2net's raw and rfc2217 ports as NetworkSerialPort."""
import json
import re
from pathlib import Path

import pytest

labgrid = pytest.importorskip("labgrid")
from labgrid import Environment  # noqa: E402
from labgrid.binding import BindingState  # noqa: E402

import quorlen1  # noqa: E402
from conftest import SLOWDOWN, grab, hold_unshared, let_the_line_go  # noqa: E402

CONFIG = """
targets:
  main:
    resources:
{resource}
    drivers:
      SerialDriver: {{}}
      Quorlen1ScreenDriver:
        timeout: {timeout}
imports:
  - quorlen1.labgrid_driver
"""


def environment(tmp_path, resource):
    path = tmp_path / "env.yaml"
    path.write_text(CONFIG.format(resource=resource, timeout=10.0 * SLOWDOWN))
    return Environment(config_file=str(path))


def check_driver(env, port_name, tmp_path):
    target = env.get_target("main")
    console = target.get_driver("SerialDriver")  # active first, as a test's console is
    console.write(b"\r\n")
    q1 = target.get_driver("Quorlen1ScreenDriver")
    assert q1.port_name() == port_name
    cap = q1.capture()
    assert cap.accepted and cap.screen.cols == 40
    # The console has the line again afterwards.
    assert console.state is BindingState.active
    console.write(b"\r\n")
    assert "READY" in q1.wait_for("READY", timeout=10 * SLOWDOWN)
    assert console.state is BindingState.active
    golden = tmp_path / "boot.txt"
    golden.write_bytes(quorlen1.updated_golden(cap.screen)[0])
    q1.assert_screen(str(golden))
    golden.write_text(quorlen1.updated_golden(cap.screen)[0].decode("utf-8").replace("READY", "READX"), encoding="utf-8")
    with pytest.raises(AssertionError, match="the screen does not match"):
        q1.assert_screen(str(golden))
    target.deactivate(console)
    let_the_line_go()
    return cap


def test_a_local_serial_port(board, tmp_path):
    env = environment(tmp_path, "      RawSerialPort:\n        port: %s\n        speed: 115200" % board.path)
    cap = check_driver(env, board.path, tmp_path)
    status, out, err = grab("--json", board.path)
    assert status == 0, err
    assert json.loads(cap.screen.to_json())["screen"] == json.loads(out)["screen"]


@pytest.mark.parametrize("protocol", ["rfc2217", "raw"])
def test_a_network_serial_port(ser2net, tmp_path, protocol):
    port = ser2net.rfc_port if protocol == "rfc2217" else ser2net.raw_port
    env = environment(tmp_path, "      NetworkSerialPort:\n        host: 127.0.0.1\n"
                                "        port: %d\n        protocol: %s" % (port, protocol))
    name = ser2net.rfc2217 if protocol == "rfc2217" else ser2net.raw
    cap = check_driver(env, name, tmp_path)
    status, out, err = grab("--json", name)
    assert status == 0, err
    assert cap.screen.to_json() == out.decode()


RELATIVE_CONFIG = """
targets:
  main:
    resources:
      RawSerialPort:
        port: {port}
        speed: 115200
    drivers:
      Quorlen1ScreenDriver:
        timeout: {timeout}
        golden_dir: goldens
        artifacts_dir: ../out
imports:
  - quorlen1.labgrid_driver
"""


def test_paths_are_resolved_against_the_environment_file(board, tmp_path, monkeypatch):
    lab = tmp_path / "lab" / "env"
    (lab / "goldens").mkdir(parents=True)
    (lab / "env.yaml").write_text(RELATIVE_CONFIG.format(port=board.path, timeout=10.0 * SLOWDOWN))
    screen = quorlen1.capture(board.path).screen
    let_the_line_go()
    good = quorlen1.updated_golden(screen)[0]
    (lab / "goldens" / "boot.txt").write_bytes(good)
    (lab / "goldens" / "stale.txt").write_bytes(good.decode("utf-8").replace("READY", "READX").encode())
    # Run from a folder of its own below, the environment named relative to it.
    run = tmp_path / "run" / "sub"
    run.mkdir(parents=True)
    monkeypatch.chdir(run)
    env = Environment(config_file="../../lab/env/env.yaml")
    q1 = env.get_target("main").get_driver("Quorlen1ScreenDriver")
    assert q1.assert_screen("boot.txt").cols == 40
    assert "READY" in q1.wait_until("boot.txt", timeout=10 * SLOWDOWN)
    assert "READY" in q1.wait_for(re.compile(r"READ\w"), timeout=10 * SLOWDOWN)
    out = tmp_path / "lab" / "out"
    assert not out.exists()
    bound = 2 * SLOWDOWN  # long enough for a screen or two over the line
    failures = [
        # (what is done, the exception, what its message starts with, the check's kind)
        (lambda: q1.assert_screen("stale.txt"), AssertionError,
         "the screen does not match %s" % (lab / "goldens" / "stale.txt"), "expect"),
        (lambda: q1.wait_until("stale.txt", timeout=bound), quorlen1.Timeout,
         "the screen did not match %s within the timeout of %g s" % (lab / "goldens" / "stale.txt", bound),
         "wait-until"),
        (lambda: q1.wait_for(re.compile(r"ERROR \d+"), timeout=bound), quorlen1.Timeout,
         r"pattern 'ERROR \d+' not seen within the timeout of %g s" % bound, "wait-for"),
    ]
    for n, (do, error, message, kind) in enumerate(failures, 1):
        with pytest.raises(error) as caught:
            do()
        assert str(caught.value).startswith(message), kind
        (note,) = caught.value.__notes__
        docs = sorted(out.glob("*.json"))
        assert len(docs) == n and len(list(out.glob("*.png"))) == n, kind
        newest = max(docs, key=lambda p: int(p.stem.rsplit("-", 1)[1]))
        # Named as labgrid resolves the folder: the environment's folder joined with it.
        head, png, doc = note.split("\n")
        assert (head, Path(png.split("PNG  ")[1]).resolve(), Path(doc.split("JSON ")[1]).resolve()) == \
            ("the last screen:", newest.with_suffix(".png").resolve(), newest.resolve()), kind
        check = json.loads(newest.read_text(encoding="utf-8"))["check"]
        assert check["kind"] == kind and not check["holds"] and check["reason"].startswith(message), kind
        if kind != "wait-for":
            assert [(c["line"], c["expected"], c["captured"]) for c in check["cells"]] == [(13, "X", "Y")]
    assert not (run / "goldens").exists() and not (run / "q1-artifacts").exists()


BUSY_CONFIG = """
targets:
  main:
    resources:
      RawSerialPort:
        port: {port}
        speed: 115200
    drivers:
      SerialDriver: {{}}
      Quorlen1ScreenDriver:
        timeout: {timeout}
{busy_wait}
imports:
  - quorlen1.labgrid_driver
"""


def test_a_line_another_program_holds_is_waited_for_with_busy_wait(board, tmp_path):
    """Another program holds the board's line: the driver fails at once as
    busy, or with busy_wait captures as soon as that program lets go; the
    console the driver turned away has the line again after either."""
    import threading
    import time

    def env(busy_wait, name):
        path = tmp_path / name
        path.write_text(BUSY_CONFIG.format(port=board.path, timeout=20.0 * SLOWDOWN,
                                           busy_wait="" if busy_wait is None else
                                           "        busy_wait: %s" % busy_wait))
        return Environment(config_file=str(path)).get_target("main")

    # Held longer than the driver's own hand-over from its console (2 s) lasts.
    hold = 4.0 * SLOWDOWN
    for busy_wait in (None, 15.0 * SLOWDOWN):
        target = env(busy_wait, "busy-%s.yaml" % busy_wait)
        console = target.get_driver("SerialDriver")
        q1 = target.get_driver("Quorlen1ScreenDriver")
        target.deactivate(console)
        let_the_line_go()
        watch = hold_unshared(board.path)
        free_at = time.monotonic() + hold
        ender = threading.Timer(hold, watch.terminate)
        ender.start()
        try:
            target.activate(console)
            started = time.monotonic()
            if busy_wait is None:
                with pytest.raises(quorlen1.PortBusy):
                    q1.capture()
                assert time.monotonic() < free_at, "failed at once, while the line was held"
            else:
                assert q1.capture().screen.cols == 40
                assert time.monotonic() >= free_at - 0.5, "it waited for the line"
            assert time.monotonic() - started < 20 * SLOWDOWN
            assert console.state is BindingState.active
        finally:
            ender.cancel()
            watch.terminate()
            watch.wait(10)
            target.deactivate(console)
            let_the_line_go()


@pytest.mark.parametrize("busy_wait", ["0.0", "86401.0", "'long'"])
def test_a_busy_wait_out_of_range_is_refused(board, tmp_path, busy_wait):
    path = tmp_path / "env.yaml"
    path.write_text(BUSY_CONFIG.format(port=board.path, timeout=5.0, busy_wait="        busy_wait: " + busy_wait))
    from labgrid.exceptions import InvalidConfigError  # a wrong type, as labgrid says it
    with pytest.raises((ValueError, InvalidConfigError), match="busy_wait"):
        Environment(config_file=str(path)).get_target("main").get_driver("Quorlen1ScreenDriver")
