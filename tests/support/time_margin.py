"""Time bounds in tests: what a program waits for by its own rules, plus a
margin for the machine. The margin is a base that holds on an idle machine,
scaled by QUORLEN1_TEST_SLOWDOWN (a factor, default 1) and by the load on the
cores this process may run on, so a loaded 2-core CI machine gets its time and
an idle one still catches a wait that never ends. tests/support/time_margin.h
is the same for the C++ tests."""

import os


def slowdown():
    """At least 1: QUORLEN1_TEST_SLOWDOWN times max(1, load average / usable cores)."""
    factor = 1.0
    try:
        factor = max(1.0, float(os.environ.get("QUORLEN1_TEST_SLOWDOWN", "1")))
    except ValueError:
        pass
    try:
        load = os.getloadavg()[0]
        cores = len(os.sched_getaffinity(0)) or 1
    except (OSError, AttributeError):
        return factor
    return factor * max(1.0, load / cores)


def margin(seconds):
    """seconds, scaled for this machine now."""
    return seconds * slowdown()


def bound(own, base_margin):
    """The bound on something that ends by the program's own time-out of own
    seconds: that time-out plus a scaled margin."""
    return own + margin(base_margin)
