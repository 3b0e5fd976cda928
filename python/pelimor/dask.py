"""Volumes beyond one machine: projection, backprojection, FDK and SIRT split into slabs of
slices (and FDK's filter into blocks of views) as Dask tasks.

Each function builds a task graph that runs under whichever scheduler is active: Dask's
threads, a ``LocalCluster`` of processes, or a ``Client("tcp://scheduler:8786")`` cluster of
machines (each worker with ``python3-pelimor``). A task holds one slab of the volume and the
projections (or its share of them); the geometry travels with each task (it pickles).

A volume is a ``dask.array`` of shape (Nz, Ny, Nx) chunked along the slices only; other
chunks are rechunked to whole slabs (with a warning). Inside a task the work runs on one
thread, the workers side by side.

- ``project``: each slab's projections through its own slab of the geometry, summed over the
  slabs (the same sums as ``pelimor.project`` to rounding: the slabs add in another order).
- ``backproject``: each slab from all the projections; equal to ``pelimor.backproject`` to
  rounding.
- ``fdk``: each slab filtered and backprojected from the detector rows its cone touches:
  the same values as ``pelimor.reconstruct(..., method="fdk")`` bit for bit.
- ``sirt``: each iteration a distributed projection and backprojection; the volume stays on
  the workers between iterations.
"""

import warnings

import numpy as _np

from . import _core
from ._volume import VolumeGeometry


def _dask():
    import dask
    import dask.array as da

    return dask, da


def _slabs(geometry, slices):
    """(first, count) of the slabs of `slices` slices (the last may be smaller)."""
    nz = geometry.volume_shape[0]
    slices = max(1, min(int(slices), nz))
    return [(first, min(slices, nz - first)) for first in range(0, nz, slices)]


def _default_slices(geometry):
    # About 16 MB of volume a task, and at least one slice.
    nz, ny, nx = geometry.volume_shape
    return max(1, min(nz, (16 << 20) // (8 * ny * nx)))


def _whole_slabs(volume, geometry):
    """volume as a dask array of whole slices, and its slabs."""
    _, da = _dask()
    if not isinstance(geometry, VolumeGeometry):
        raise TypeError("geometry must be a VolumeGeometry (cone_beam, parallel_beam_3d or "
                        "vector_geometry)")
    if not isinstance(volume, da.Array):
        volume = da.from_array(_np.asarray(volume, dtype=float),
                               chunks=(_default_slices(geometry), -1, -1))
    if tuple(volume.shape) != tuple(geometry.volume_shape):
        raise ValueError(f"volume must have shape {tuple(geometry.volume_shape)}, "
                         f"not {tuple(volume.shape)}")
    if len(volume.chunks[1]) > 1 or len(volume.chunks[2]) > 1:
        warnings.warn("the volume is chunked across its slices; rechunked into whole slabs",
                      stacklevel=3)
        volume = volume.rechunk({1: -1, 2: -1})
    firsts = _np.cumsum((0,) + volume.chunks[0][:-1])
    return volume, [(int(f), int(c)) for f, c in zip(firsts, volume.chunks[0])]


def _project_slab(block, geometry, first, count):
    slab = _core._slab_geometry(geometry, first, count)
    return _core._project(_np.ascontiguousarray(block, dtype=float), slab, 1, False)


def _backproject_slab(projections, geometry, first, count):
    slab = _core._slab_geometry(geometry, first, count)
    return _core._backproject(projections, slab, 1, False)


def project(volume, geometry):
    """The (views, rows, columns) projections of a volume, as a dask array of one chunk."""
    dask, da = _dask()
    volume, slabs = _whole_slabs(volume, geometry)
    blocks = volume.to_delayed().ravel()
    project_slab = dask.delayed(_project_slab, pure=True)
    parts = [da.from_delayed(project_slab(block, geometry, first, count), geometry.shape,
                             dtype=float)
             for block, (first, count) in zip(blocks, slabs)]
    return da.stack(parts).sum(axis=0)


def _as_delayed(projections, geometry):
    dask, da = _dask()
    if isinstance(projections, da.Array):
        projections = projections.rechunk(-1).to_delayed().ravel()[0]
    else:
        projections = _np.asarray(projections, dtype=float)
        if projections.shape != tuple(geometry.shape):
            raise ValueError(f"projections must have shape {tuple(geometry.shape)}, "
                             f"not {projections.shape}")
        projections = dask.delayed(projections)
    return projections


def backproject(projections, geometry, slices=None):
    """The exact transpose of project: an (Nz, Ny, Nx) dask array of slabs of `slices`."""
    dask, da = _dask()
    held = _as_delayed(projections, geometry)
    slabs = _slabs(geometry, slices or _default_slices(geometry))
    back = dask.delayed(_backproject_slab, pure=True)
    ny, nx = geometry.volume_shape[1:]
    return da.concatenate([da.from_delayed(back(held, geometry, first, count), (count, ny, nx),
                                           dtype=float) for first, count in slabs])


def _fdk_slab(window, geometry, first, count, begin, first_view, filter):
    # The rows the slab's cone touches, of some views: filtered here, row by row as the whole
    # scan's are, so that no task ever holds every row or every view.
    return _core._fdk_slab(window, geometry, first, count, begin, first_view, filter, 1)


def _sum(parts):
    total = parts[0].copy()
    for part in parts[1:]:
        total += part
    return total


def fdk(projections, geometry, filter="ramp", slices=None, views=None):
    """FDK of a circular scan, one task a slab of `slices` (and, with `views`, a block of that
    many views of it): each takes the detector rows the slab's cone touches, filters them and
    backprojects; an (Nz, Ny, Nx) dask array. Without `views` it is reconstruct(method="fdk")'s
    volume bit for bit; with it each task holds a block of views only, and a slab is the sum of
    its blocks' parts (equal to rounding). Rows shared by neighbouring slabs are filtered once
    for each."""
    dask, da = _dask()
    if not isinstance(projections, da.Array):
        projections = _np.asarray(projections, dtype=float)
    if tuple(projections.shape) != tuple(geometry.shape):
        raise ValueError(f"projections must have shape {tuple(geometry.shape)}, "
                         f"not {tuple(projections.shape)}")
    total = geometry.shape[0]
    step = total if views is None else max(1, min(int(views), total))
    if not isinstance(projections, da.Array):
        # Blocks of views, each a key of its own (from_array would make the whole array one),
        # spread over the workers; each slab gathers its rows of them.
        chunk = max(1, min(step, total // 16 or 1))
        projections = da.concatenate([
            da.from_delayed(dask.delayed(_np.ascontiguousarray(projections[v:v + chunk])),
                            projections[v:v + chunk].shape, dtype=float)
            for v in range(0, total, chunk)])
    slab = dask.delayed(_fdk_slab, pure=True)
    add = dask.delayed(_sum, pure=True)
    ny, nx = geometry.volume_shape[1:]
    parts = []
    for first, count in _slabs(geometry, slices or _default_slices(geometry)):
        begin, end = _core._fdk_rows(geometry, first, count)
        pieces = [slab(projections[v:v + step, begin:end, :], geometry, first, count, begin, v,
                       filter) for v in range(0, total, step)]
        whole = pieces[0] if len(pieces) == 1 else add(pieces)
        parts.append(da.from_delayed(whole, (count, ny, nx), dtype=float))
    return da.concatenate(parts)


def _inverse(values):
    out = _np.zeros_like(values)
    positive = values > 0
    out[positive] = 1.0 / values[positive]
    return out


def _sirt_step(x, back, weights, relaxation, nonnegative):
    x = x + relaxation * weights * back
    if nonnegative:
        _np.maximum(x, 0.0, out=x)
    return x


def sirt(projections, geometry, iterations=10, relaxation=1.0, nonnegative=False, slices=None,
         callback=None):
    """SIRT, x += relaxation C A^T R (b - A x), each product split into slabs of `slices`; the
    volume stays in the workers' memory between iterations (dask.persist). Returns the
    (Nz, Ny, Nx) volume as a NumPy array; callback(iteration, residual) after each iteration,
    the residual ||b - A x|| of the volume the iteration started from.
    """
    dask, da = _dask()
    b = _np.asarray(projections, dtype=float)
    if b.shape != tuple(geometry.shape):
        raise ValueError(f"projections must have shape {tuple(geometry.shape)}, not {b.shape}")
    if not _np.isfinite(b).all():
        raise ValueError("projections must be finite numbers")
    slabs = _slabs(geometry, slices or _default_slices(geometry))
    ny, nx = geometry.volume_shape[1:]
    project_slab = dask.delayed(_project_slab, pure=True)
    back_slab = dask.delayed(_backproject_slab, pure=True)

    def forward(xs):
        parts = [project_slab(x, geometry, first, count) for x, (first, count) in zip(xs, slabs)]
        return dask.delayed(sum)(parts)

    ones = [dask.delayed(_np.ones)((count, ny, nx)) for _, count in slabs]
    (rows,) = dask.compute(forward(ones))
    row_weights = dask.delayed(_inverse(rows))
    held = dask.delayed(_np.ones(b.shape))
    columns = [dask.delayed(_inverse)(back_slab(held, geometry, first, count))
               for first, count in slabs]
    columns = dask.persist(*columns)
    xs = dask.persist(*[dask.delayed(_np.zeros)((count, ny, nx)) for _, count in slabs])
    step = dask.delayed(_sirt_step, pure=True)
    for iteration in range(1, int(iterations) + 1):
        (product,) = dask.compute(forward(xs))
        difference = b - product
        weighted = dask.delayed(_np.multiply)(row_weights, difference)
        xs = dask.persist(*[step(x, back_slab(weighted, geometry, first, count), c, relaxation,
                                 nonnegative)
                            for x, c, (first, count) in zip(xs, columns, slabs)])
        if callback is not None:
            callback(iteration, float(_np.linalg.norm(difference)))
    return _np.concatenate(dask.compute(*xs))
