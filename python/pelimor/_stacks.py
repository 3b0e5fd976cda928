"""Stacks of slices: a volume probed slice by slice, each slice its own sinogram.

Slices are independent, so a stack is a loop, or under Dask a map over blocks of slices;
Dask's scheduler (threads, processes, or a dask.distributed cluster of many machines) does
the rest. The result is the loop's, bit for bit, wherever a block runs.
"""

import functools

import numpy as np

from . import _core


def _is_dask(array):
    return type(array).__module__.startswith("dask.")


def _sinogram_block(block, geometry, threads, initial=None):
    return np.stack([_core.sinogram(s, geometry, threads, False) for s in block])


def _checked(stack, name):
    if not _is_dask(stack):
        stack = np.asarray(stack, dtype=np.float64)
    if stack.ndim != 3:
        raise ValueError("%s must be a 3-D stack of slices, not of shape %s" % (name, stack.shape))
    return stack


def _map(stack, function, geometry, argument, out_shape, name, initial=None):
    stack = _checked(stack, name)
    if not _is_dask(stack):
        if stack.shape[0] == 0:
            return np.zeros((0,) + out_shape)
        return function(stack, geometry, argument, initial)
    # Each block holds whole slices; only the slice axis is split.
    stack = stack.astype(np.float64).rechunk({1: -1, 2: -1})
    chunks = (stack.chunks[0], (out_shape[0],), (out_shape[1],))
    if initial is not None and np.ndim(initial) == 3:
        import dask.array as da

        # One start per slice: split as the slices are.
        if not _is_dask(initial):
            initial = da.from_array(np.asarray(initial, dtype=np.float64))
        if initial.shape[0] != stack.shape[0]:
            raise ValueError("initial must have one (n, n) start per slice: %d, not %d"
                             % (stack.shape[0], initial.shape[0]))
        initial = initial.astype(np.float64).rechunk((stack.chunks[0], -1, -1))
        return da.map_blocks(
            lambda block, starts: function(block, geometry, argument, starts),
            stack, initial, dtype=np.float64, chunks=chunks,
        )
    # A NumPy start goes with the function, not as an argument Dask would split.
    return stack.map_blocks(functools.partial(function, initial=initial), geometry, argument,
                            dtype=np.float64, chunks=chunks)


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


def reconstruct_stack(sinograms, geometry, method="sirt", iterations=None, filter=None,
                      relaxation=None, nonnegative=None, threads=None, **options):
    """reconstruct for each (angles, rays) sinogram of a (slices, angles, rays) stack:
    (slices, n, n); NumPy or dask.array as for sinogram_stack.

    nonnegative: as for reconstruct; None is the method's default (sart: the floor at 0).
    options: any other keyword of reconstruct (matrix_free, subsets, tv_lambda, tolerance,
    clip, interpolation, callback, progress, initial), applied to every slice; initial may be
    one (n, n) start for all slices or a (slices, n, n) stack of them. The system matrix is
    built once for the stack, and once for the blocks that Dask's threads run at the same
    time; threads: per slice, None is every core for NumPy and 1 for Dask.
    """
    if threads is None and _is_dask(sinograms):
        threads = 1
    arguments = dict(options, method=method, iterations=iterations, filter=filter,
                     relaxation=relaxation, nonnegative=nonnegative, threads=threads)
    initial = arguments.pop("initial", None)
    if initial is not None and not _is_dask(initial):
        initial = np.asarray(initial, dtype=np.float64)
    return _map(sinograms, _reconstruct_block, geometry, arguments,
                (geometry.n, geometry.n), "sinograms", initial)


def _reconstruct_block(block, geometry, arguments, initial=None):
    return _core._reconstruct_block(block, geometry, initial=initial, **arguments)
