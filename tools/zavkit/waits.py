"""Bounded waits and process ends shared by every part of the kit: a wait that runs out says what
it waited for, and a child that will not end is killed."""

import subprocess
import time

DEFAULT_TIMEOUT = 20.0


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition", required=True):
    """Polls `predicate` until it returns something truthy and returns that. After `timeout`:
    raises TimeoutError naming `what`, or returns None when not `required` (a measurement that
    notes a miss instead of failing)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            if not required:
                return None
            raise TimeoutError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def stop_process(process, timeout=5.0):
    """Asks `process` to end, and kills it when it has not after `timeout`."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout)
