"""Stacks of slices equal the loop over their slices, bit for bit, however they are run."""

import dask
import dask.array as da
import numpy as np
import pytest

import pelimor

GEOMETRY = pelimor.parallel_beam(16, angles=12)


def volume():
    slices = [pelimor.phantom(name, 16) for name in ("shepp-logan", "disc", "square", "cell")]
    return np.stack([s * (1 + j) for j, s in enumerate(slices * 2)])


def loop_sinograms(v):
    return np.stack([pelimor.sinogram(s, GEOMETRY) for s in v])


def test_numpy_stacks_equal_the_loop():
    v = volume()
    sinograms = pelimor.sinogram_stack(v, GEOMETRY)
    assert np.array_equal(sinograms, loop_sinograms(v))
    images = pelimor.reconstruct_stack(sinograms, GEOMETRY, iterations=5)
    assert images.shape == v.shape
    for image, s in zip(images, sinograms):
        assert np.array_equal(image, pelimor.reconstruct(s, GEOMETRY, iterations=5))


def test_dask_stacks_equal_the_loop_on_threads():
    v = volume()
    lazy = pelimor.sinogram_stack(da.from_array(v, chunks=(3, 8, 8)), GEOMETRY)
    assert isinstance(lazy, da.Array) and lazy.shape == (8,) + GEOMETRY.shape
    with dask.config.set(scheduler="threads"):
        assert np.array_equal(lazy.compute(), loop_sinograms(v))
        images = pelimor.reconstruct_stack(lazy, GEOMETRY, method="fbp").compute()
    assert np.array_equal(images[5], pelimor.reconstruct(loop_sinograms(v)[5], GEOMETRY, "fbp"))


def test_dask_distributed_processes_equal_the_loop():
    distributed = pytest.importorskip("distributed")
    v = volume()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50,
                                  memory_limit=0) as cluster:
        with distributed.Client(cluster):
            lazy = pelimor.sinogram_stack(da.from_array(v, chunks=(2, 16, 16)), GEOMETRY)
            sinograms = lazy.compute()
            images = pelimor.reconstruct_stack(lazy, GEOMETRY, iterations=5).compute()
    assert np.array_equal(sinograms, loop_sinograms(v))
    assert np.array_equal(images, pelimor.reconstruct_stack(loop_sinograms(v), GEOMETRY,
                                                            iterations=5))


def test_stacks_refuse_what_is_not_a_stack():
    with pytest.raises(ValueError, match="3-D stack"):
        pelimor.sinogram_stack(np.ones((16, 16)), GEOMETRY)
    with pytest.raises(ValueError, match="3-D stack"):
        pelimor.reconstruct_stack(da.ones((12, 23)), GEOMETRY)
