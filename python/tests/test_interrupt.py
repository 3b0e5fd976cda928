"""Ctrl-C stops long work with KeyboardInterrupt, and the module keeps working."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import pelimor


def interrupt_after(seconds):
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


@pytest.mark.parametrize("work", ["sinogram", "reconstruct"])
def test_ctrl_c_raises_keyboard_interrupt(work):
    # Minutes of work, one angle or iteration a step.
    geometry = pelimor.parallel_beam(2048, angles=20000, rays=3000)
    small = pelimor.parallel_beam(64, angles=64)
    values = np.ones((2048, 2048))
    calls = {
        "sinogram": lambda: pelimor.sinogram(values, geometry, threads=2),
        "reconstruct": lambda: pelimor.reconstruct(
            np.ones(small.shape), small, method="art", iterations=10**7),
    }
    timer = interrupt_after(0.3)
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        calls[work]()
    timer.join()
    # Well under the work's own minutes; the watch looks every 50 ms.
    assert time.monotonic() - start < 10
    g = pelimor.parallel_beam(4, angles=2)
    assert pelimor.sinogram(np.ones((4, 4)), g).shape == g.shape


def test_work_releases_the_gil():
    geometry = pelimor.parallel_beam(256, angles=400)
    values = np.ones((256, 256))
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(1)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        start = time.monotonic()
        while time.monotonic() - start < 0.3:
            pelimor.sinogram(values, geometry, threads=1)
    finally:
        done.set()
        counter.join()
    assert len(ticks) > 20
