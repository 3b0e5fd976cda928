"""Stacks of slices: a volume probed slice by slice, each slice its own sinogram.

Slices are independent, so a stack is a loop, or under Dask a map over blocks of slices;
Dask's scheduler (threads, processes, or a dask.distributed cluster of many machines) does
the rest. The result is the loop's, bit for bit, wherever a block runs.
"""

import numpy as np

from . import _core


def _is_dask(array):
    return type(array).__module__.startswith("dask.")


def _sinogram_block(block, geometry, threads):
    return np.stack([_core.sinogram(s, geometry, threads, False) for s in block])


def _reconstruct_one(sinogram, geometry, arguments):
    method, iterations, filter_name, relaxation, nonnegative, threads = arguments
    return _core.reconstruct(
        sinogram, geometry, method, iterations, filter_name, relaxation, nonnegative, None,
        threads, False, "linear", None, None, None, None, None, None,
    )


def _map(stack, function, geometry, argument, out_shape, name):
    if not _is_dask(stack):
        stack = np.asarray(stack, dtype=np.float64)
        if stack.ndim != 3:
            raise ValueError("%s must be a 3-D stack of slices, not of shape %s" % (name, stack.shape))
        if stack.shape[0] == 0:
            return np.zeros((0,) + out_shape)
        return function(stack, geometry, argument)
    if stack.ndim != 3:
        raise ValueError("%s must be a 3-D stack of slices, not of shape %s" % (name, stack.shape))
    # Each block holds whole slices; only the slice axis is split.
    stack = stack.astype(np.float64).rechunk({1: -1, 2: -1})
    return stack.map_blocks(
        function, geometry, argument, dtype=np.float64,
        chunks=(stack.chunks[0], (out_shape[0],), (out_shape[1],)),
    )


def sinogram_stack(volume, geometry, threads=None):
    """The sinogram of each slice of a (slices, n, n) volume: (slices, angles, rays).

    volume: a NumPy array or a dask.array; with a dask array the result is a dask array of
    the same blocks along the slice axis (each block's slices whole), to be computed by
    whatever scheduler is active. threads: per slice; None is every core for NumPy and 1 for
    Dask, whose workers already run blocks side by side.
    """
    if threads is None and _is_dask(volume):
        threads = 1
    return _map(volume, _sinogram_block, geometry, threads, geometry.shape, "volume")


def reconstruct_stack(sinograms, geometry, method="sirt", iterations=100, filter="ramp",
                      relaxation=None, nonnegative=False, threads=None):
    """reconstruct for each (angles, rays) sinogram of a (slices, angles, rays) stack:
    (slices, n, n); NumPy or dask.array as for sinogram_stack."""
    if threads is None and _is_dask(sinograms):
        threads = 1
    arguments = (method, iterations, filter, relaxation, nonnegative, threads)
    return _map(sinograms, _reconstruct_block, geometry, arguments,
                (geometry.n, geometry.n), "sinograms")


def _reconstruct_block(block, geometry, arguments):
    return np.stack([_reconstruct_one(s, geometry, arguments) for s in block])
