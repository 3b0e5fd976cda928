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


STACK_OPTIONS = [
    dict(method="sirt", iterations=3, matrix_free=True, clip=(0, 1.5), tolerance=0.0),
    dict(method="osem", iterations=2, subsets=3),
    dict(method="tv", iterations=2, tv_lambda=0.05, nonnegative=True),
    dict(method="fbp", interpolation="cubic", filter="hann"),
]


@pytest.mark.parametrize("options", STACK_OPTIONS)
def test_stacks_take_every_option_of_reconstruct(options):
    sinograms = loop_sinograms(volume())[:3]
    expected = [pelimor.reconstruct(s, GEOMETRY, **options) for s in sinograms]
    assert np.array_equal(pelimor.reconstruct_stack(sinograms, GEOMETRY, **options), expected)
    with dask.config.set(scheduler="threads"):
        lazy = pelimor.reconstruct_stack(da.from_array(sinograms, chunks=(1, 12, 23)), GEOMETRY,
                                         **options)
        assert np.array_equal(lazy.compute(), expected)


def test_stacks_start_from_one_image_or_one_per_slice_and_call_back():
    sinograms = loop_sinograms(volume())[:4]
    starts = np.stack([np.full((16, 16), 0.1 * j) for j in range(4)])
    calls = []
    images = pelimor.reconstruct_stack(sinograms, GEOMETRY, iterations=2, initial=starts,
                                       callback=lambda i, x, r: calls.append(i))
    assert calls == [1, 2] * 4
    for j in range(4):
        assert np.array_equal(images[j], pelimor.reconstruct(sinograms[j], GEOMETRY, iterations=2,
                                                             initial=starts[j]))
    with dask.config.set(scheduler="threads"):
        lazy = pelimor.reconstruct_stack(da.from_array(sinograms, chunks=(3, 12, 23)), GEOMETRY,
                                         iterations=2, initial=starts)
        assert np.array_equal(lazy.compute(), images)
    same = pelimor.reconstruct_stack(sinograms, GEOMETRY, iterations=2, initial=starts[1])
    assert np.array_equal(same[3], pelimor.reconstruct(sinograms[3], GEOMETRY, iterations=2,
                                                       initial=starts[1]))
    with pytest.raises(ValueError, match=r"initial must have shape \(16, 16\) or \(4, 16, 16\)"):
        pelimor.reconstruct_stack(sinograms, GEOMETRY, initial=starts[:2])
    with pytest.raises(TypeError):
        pelimor.reconstruct_stack(sinograms, GEOMETRY, iterationz=2)


def test_beams_that_differ_only_in_their_offset_do_not_share_a_matrix():
    # Two stacks in flight at once on Dask's threads, each with its own beam.
    moved = pelimor.parallel_beam(16, angles=12, detector_offset=0.5)
    sinograms = loop_sinograms(volume())[:2]
    with dask.config.set(scheduler="threads"):
        both = da.stack([
            pelimor.reconstruct_stack(da.from_array(sinograms, chunks=(1, 12, 23)), beam,
                                      iterations=2)
            for beam in (GEOMETRY, moved)]).compute()
    assert np.array_equal(both[1][0], pelimor.reconstruct(sinograms[0], moved, iterations=2))
    assert np.array_equal(both[0][0], pelimor.reconstruct(sinograms[0], GEOMETRY, iterations=2))
