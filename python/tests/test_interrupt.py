"""Ctrl-C stops long work with KeyboardInterrupt, and the module keeps working."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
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


def largest_pause_of_other_threads(call):
    """The longest the other threads waited for the GIL while call ran."""
    gaps = []
    done = threading.Event()

    def count():
        last = time.monotonic()
        while not done.is_set():
            time.sleep(0.001)
            now = time.monotonic()
            gaps.append(now - last)
            last = now

    counter = threading.Thread(target=count)
    counter.start()
    try:
        call()
    finally:
        done.set()
        counter.join()
    return max(gaps)


def test_the_projectors_copy_of_the_matrix_releases_the_gil():
    # Beyond the matrix itself an iterative reconstruction makes its transposed copy, a tenth
    # of a second or more here; other threads wait for the GIL a few milliseconds at most.
    g = pelimor.parallel_beam(256, angles=360)
    s = np.ones(g.shape)
    pause = largest_pause_of_other_threads(
        lambda: pelimor.reconstruct(s, g, iterations=1, threads=1))
    assert pause < 0.05


@pytest.mark.skipif(not shutil.which("prlimit"), reason="needs prlimit")
def test_without_room_for_threads_the_work_runs_on_the_calling_thread():
    # The limit counts the user's threads; root is not held to it, so run as nobody.
    as_user = []
    if os.geteuid() == 0:
        if not shutil.which("setpriv"):
            pytest.skip("needs setpriv to leave root")
        as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    script = (
        "import numpy as np, pelimor\n"
        "g = pelimor.parallel_beam(16, angles=8)\n"
        "s = pelimor.sinogram(pelimor.phantom('disc', 16), g)\n"
        "x = pelimor.reconstruct(s, g, method='sirt', iterations=3, callback=lambda *a: None)\n"
        "print(pelimor.system_matrix(g).nnz, x.shape)\n"
    )
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    env["PYTHONPATH"] = os.path.abspath(env.get("PYTHONPATH", ""))
    with tempfile.TemporaryDirectory() as folder:
        if as_user:
            # nobody may not reach the build (a clone in root's home): a copy it can read.
            os.chmod(folder, 0o755)
            shutil.copytree(os.path.dirname(pelimor.__file__), os.path.join(folder, "pelimor"))
            for root, folders, files in os.walk(folder):
                for name in folders + files:
                    os.chmod(os.path.join(root, name), 0o755)
            env["PYTHONPATH"] = folder
        result = subprocess.run(as_user + ["prlimit", "--nproc=1", sys.executable, "-c", script],
                                capture_output=True, text=True, env=env, cwd="/", timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith("(16, 16)\n")
