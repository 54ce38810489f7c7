"""The labgrid driver through labgrid's Environment, from a YAML config, with
the console driver (SerialDriver) active on the same port beforehand: a board's
pty as RawSerialPort, and ser2net's raw and rfc2217 ports as NetworkSerialPort."""
import json

import pytest

labgrid = pytest.importorskip("labgrid")
from labgrid import Environment  # noqa: E402
from labgrid.binding import BindingState  # noqa: E402

import quorlen1  # noqa: E402
from conftest import SLOWDOWN, grab, let_the_line_go  # noqa: E402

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
