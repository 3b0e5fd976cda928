"""Volumes back from projections: reconstruct with a VolumeGeometry, and pelimor.dask's slabs."""
import dask
import dask.array as da
import numpy as np
import pytest

import pelimor

SHAPE = (10, 12, 12)
GEOMETRY = pelimor.cone_beam(SHAPE, angles=36)


@pytest.fixture(scope="module")
def head():
    volume = pelimor.phantom3d("shepp-logan", SHAPE)
    return volume, pelimor.project(volume, GEOMETRY)


def test_fdk_and_the_iterations_through_reconstruct(head):
    volume, projections = head
    fdk = pelimor.reconstruct(projections, GEOMETRY)
    assert fdk.shape == SHAPE and fdk.dtype == np.float64
    assert np.sqrt(((fdk - volume) ** 2).mean()) < 0.15
    single = pelimor.reconstruct(projections, GEOMETRY, dtype="float32")
    assert single.dtype == np.float32 and np.abs(single - fdk).max() < 1e-5
    for method in ("sirt", "cgls", "os-sart", "mlem", "osem", "tv"):
        residuals = []
        pelimor.reconstruct(projections, GEOMETRY, method=method, iterations=3,
                            callback=lambda i, x, r: residuals.append((i, x.shape, r)))
        assert [i for i, _, _ in residuals] == [1, 2, 3], method
        assert all(shape == SHAPE for _, shape, _ in residuals)
    # A tolerance as wide as the objective stops after the first iteration.
    seen = []
    pelimor.reconstruct(projections, GEOMETRY, method="cgls", iterations=10, tolerance=1.0,
                        callback=lambda i, x, r: seen.append(i))
    assert seen == [1]
    # The slice's reconstruct is still there for a slice's geometry.
    beam = pelimor.parallel_beam(8, angles=10)
    assert pelimor.reconstruct(np.ones(beam.shape), beam, method="fbp").shape == (8, 8)


def test_what_does_not_fit_is_refused_naming_it(head):
    _, projections = head
    helix = pelimor.cone_beam(SHAPE, angles=36, helical_pitch=6)
    with pytest.raises(ValueError, match="FDK needs a circular orbit"):
        pelimor.reconstruct(projections, helix)
    with pytest.raises(ValueError, match=r"projections must have shape \(36, "):
        pelimor.reconstruct(projections[:5], GEOMETRY)
    with pytest.raises(ValueError, match="method must be fdk, sirt"):
        pelimor.reconstruct(projections, GEOMETRY, method="art")
    with pytest.raises(ValueError, match="subsets must be from 1 to the 36 views"):
        pelimor.reconstruct(projections, GEOMETRY, method="osem", subsets=40)
    with pytest.raises(ValueError, match="dtype must be float32 or float64"):
        pelimor.reconstruct(projections, GEOMETRY, dtype="int8")


def test_dask_slabs_give_the_volume_of_one_process(head):
    volume, projections = head
    with dask.config.set(scheduler="threads"):
        lazy = pelimor.dask.project(da.from_array(volume, chunks=(3, 12, 12)), GEOMETRY)
        np.testing.assert_allclose(lazy.compute(), projections, rtol=1e-13, atol=1e-13)
        np.testing.assert_allclose(pelimor.dask.backproject(projections, GEOMETRY, 4).compute(),
                                   pelimor.backproject(projections, GEOMETRY), rtol=1e-13)
        fdk = pelimor.dask.fdk(projections, GEOMETRY, slices=3).compute()
        assert np.array_equal(fdk, pelimor.reconstruct(projections, GEOMETRY))
        np.testing.assert_allclose(pelimor.dask.fdk(projections, GEOMETRY, slices=4,
                                                    views=10).compute(), fdk,
                                   rtol=1e-12, atol=1e-12)
        lazy_projections = da.from_array(projections, chunks=(9, -1, -1))
        assert np.array_equal(pelimor.dask.fdk(lazy_projections, GEOMETRY, slices=4).compute(),
                              fdk)
        sirt = pelimor.dask.sirt(projections, GEOMETRY, iterations=2, slices=4)
        np.testing.assert_allclose(sirt, pelimor.reconstruct(projections, GEOMETRY,
                                                             method="sirt", iterations=2),
                                   rtol=1e-12, atol=1e-12)
        with pytest.warns(UserWarning, match="rechunked into whole slabs"):
            across = pelimor.dask.project(da.from_array(volume, chunks=(5, 6, 12)), GEOMETRY)
        np.testing.assert_allclose(across.compute(), projections, rtol=1e-13, atol=1e-13)
    with pytest.raises(ValueError, match=r"volume must have shape \(10, 12, 12\)"):
        pelimor.dask.project(da.ones((4, 12, 12)), GEOMETRY)


def test_dask_slabs_on_worker_processes(head):
    distributed = pytest.importorskip("distributed")
    volume, projections = head
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50,
                                  memory_limit="1GB") as cluster:
        with distributed.Client(cluster):
            fdk = pelimor.dask.fdk(projections, GEOMETRY, slices=4).compute()
            lazy = pelimor.dask.project(da.from_array(volume, chunks=(4, 12, 12)), GEOMETRY)
            summed = lazy.compute()
    assert np.array_equal(fdk, pelimor.reconstruct(projections, GEOMETRY))
    np.testing.assert_allclose(summed, projections, rtol=1e-13, atol=1e-13)


def test_ctrl_c_stops_a_volume_run_within_an_iteration(head):
    import os
    import signal
    import threading
    import time

    _, projections = head
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        pelimor.reconstruct(projections, GEOMETRY, method="sirt", iterations=10**7)
    timer.join()
    assert time.monotonic() - start < 10
    assert pelimor.reconstruct(projections, GEOMETRY).shape == SHAPE
