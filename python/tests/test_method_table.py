"""reconstruct renders the core's method table as pelimor-cli reconstruct and the window do:
the same defaults, the same warnings for arguments a method does not read, and the same
fallback to no stored matrix when it would not fit."""
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import pelimor

G = pelimor.parallel_beam(6, angles=6)
S = pelimor.sinogram(pelimor.phantom("disc", 6), G)


@pytest.mark.parametrize("method,arguments,text", [
    ("cgls", dict(relaxation=0.5),
     "relaxation is ignored: cgls does not use it (sirt, art and sart do)"),
    ("bp", dict(initial=np.ones((6, 6))),
     "initial is ignored: bp does not use it (sirt, art, sart, cgls, mlem, osem and tv do)"),
    ("cgls", dict(nonnegative=True),
     "nonnegative is ignored: cgls does not use it (sirt, art, sart and tv do)"),
    ("sirt", dict(subsets=2), "subsets is ignored: sirt does not use it (osem does)"),
    ("fbp", dict(iterations=5), "iterations is ignored: fbp does not use it"),
    ("sart", dict(tv_lambda=1.0), "tv_lambda is ignored: sart does not use it (tv does)"),
    ("tv", dict(filter="hann"), "filter is ignored: tv does not use it (fbp does)"),
])
def test_an_argument_the_method_does_not_read_is_warned_about_and_ignored(method, arguments,
                                                                          text):
    with pytest.warns(UserWarning, match=r"^" + text.replace("(", r"\(").replace(")", r"\)")):
        given = pelimor.reconstruct(S, G, method, **arguments)
    assert np.array_equal(given, pelimor.reconstruct(S, G, method))


def test_defaults_are_the_tables():
    # OSEM's 8 subsets, or one per angle when there are fewer; 100 iterations.
    assert np.array_equal(pelimor.reconstruct(S, G, "osem", iterations=3),
                          pelimor.reconstruct(S, G, "osem", iterations=3, subsets=6))
    seen = []
    pelimor.reconstruct(S, G, callback=lambda i, image, residual: seen.append(i))
    assert seen == list(range(1, 101))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pelimor.reconstruct(S, G, "fbp", filter="hann", interpolation="cubic")


def test_only_sart_floors_at_zero_unless_told_and_a_clip_replaces_the_floor():
    g = pelimor.parallel_beam(16, angles=24)
    s = pelimor.sinogram(pelimor.phantom("shepp-logan", 16), g)
    sart = pelimor.reconstruct(s, g, "sart", iterations=2)
    assert sart.min() == 0
    assert np.array_equal(sart, pelimor.reconstruct(s, g, "sart", iterations=2, nonnegative=True))
    free = pelimor.reconstruct(s, g, "sart", iterations=2, nonnegative=False)
    assert free.min() < 0
    wide = (float(free.min()) - 1, float(free.max()) + 1)
    assert np.array_equal(free, pelimor.reconstruct(s, g, "sart", iterations=2, clip=wide))
    stack = np.stack([s, 0.5 * s])
    for nonnegative in (None, False):
        slices = pelimor.reconstruct_stack(stack, g, "sart", iterations=2,
                                           nonnegative=nonnegative)
        assert np.array_equal(slices[0], sart if nonnegative is None else free)
    # The others are free of a floor unless asked.
    for method in ("sirt", "art", "tv"):
        assert np.array_equal(pelimor.reconstruct(s, g, method, iterations=2),
                              pelimor.reconstruct(s, g, method, iterations=2, nonnegative=False))


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's shadow memory needs the address space")
def test_a_matrix_that_would_not_fit_is_left_out_and_that_is_said():
    # Under 130 MiB more of address space the matrix (94 MiB with its copy) and the rest of the
    # run would not fit; the same values come without it.
    script = textwrap.dedent("""
        import resource, warnings
        import numpy as np
        import pelimor
        g = pelimor.parallel_beam(160, angles=120)
        s = pelimor.sinogram(pelimor.phantom("shepp-logan", 160), g)
        stored = pelimor.reconstruct(s, g, iterations=3, threads=2, matrix_free=False)
        used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (130 << 20), resource.RLIM_INFINITY))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            chosen = pelimor.reconstruct(s, g, iterations=3, threads=2)
        print([str(w.message) for w in caught], np.array_equal(chosen, stored))
    """)
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=environment, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "; iterating without the matrix (matrix_free=True)'] True" in run.stdout, run.stdout
    assert "The run with its system matrix may need " in run.stdout, run.stdout
