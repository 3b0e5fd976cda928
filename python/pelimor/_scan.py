"""Measured scans: Data Exchange and TIFF files, flats and darks, rings and the rotation axis.

A scan is (views, rows, columns) of raw counts, with flats (open beam) and darks (no beam) of
the same rows and columns and one angle per view in degrees. Each detector row is one slice;
its sinogram (views, columns) is normalised, cleaned, turned into line integrals and
reconstructed on a grid of columns x columns cells of one pixel, the rotation axis at the
grid's centre. The work is the core's, so pelimor-cli reconstruct --dxchange gives the same
bits.
"""

import numpy as np

from . import _core

_DATASETS = ("/exchange/data", "/exchange/data_white", "/exchange/data_dark", "/exchange/theta")


def _selection(selection, extent, name):
    if selection is None:
        return slice(0, extent)
    if isinstance(selection, slice):
        return selection
    if isinstance(selection, tuple) and len(selection) == 2:
        return slice(*selection)
    raise ValueError("%s must be None, a slice or a pair (first, last), not %r" % (name, selection))


def read_dxchange(path, slices=None, views=None):
    """(projections, flats, darks, theta) of a Data Exchange HDF5 file.

    Reads /exchange/data (views, rows, columns), /exchange/data_white and /exchange/data_dark
    (frames, rows, columns) as stored (any integer or float type) and /exchange/theta in
    degrees, as float64. slices picks detector rows and views picks views, each a slice or a
    pair (first, last) as Python slices it; the flats and darks keep all their frames, of the
    rows picked. Raises ValueError naming the file or the dataset that is missing or wrong.
    """
    import h5py

    try:
        f = h5py.File(path, "r")
    except OSError as e:
        raise ValueError("%s is not a readable HDF5 file (%s)" % (path, e)) from None
    with f:
        for name in _DATASETS:
            if name not in f or not isinstance(f[name], h5py.Dataset):
                raise ValueError("%s has no dataset %s" % (path, name))
        data, white, dark, theta = (f[name] for name in _DATASETS)
        for d in (data, white, dark):
            if d.ndim != 3:
                raise ValueError("%s: %s must be 3-D (frames, rows, columns), not of shape %s"
                                 % (path, d.name, d.shape))
        rows = _selection(slices, data.shape[1], "slices")
        picked = _selection(views, data.shape[0], "views")
        try:
            angles = np.asarray(theta[()], dtype=np.float64).reshape(-1)[picked]
            projections = data[picked, rows, :]
            flats = white[:, rows, :]
            darks = dark[:, rows, :]
        except (OSError, ValueError, TypeError) as e:
            raise ValueError("%s cannot be read: %s" % (path, e)) from None
    if angles.shape[0] != projections.shape[0]:
        raise ValueError("%s: /exchange/theta holds %d angles; /exchange/data has %d views"
                         % (path, angles.shape[0], projections.shape[0]))
    if not np.all(np.isfinite(angles)):
        raise ValueError("%s: /exchange/theta[%d] is not a finite angle"
                         % (path, int(np.argmin(np.isfinite(angles)))))
    return projections, flats, darks, angles


def _dxchange_rows(path):
    import h5py

    try:
        with h5py.File(path, "r") as f:
            data = f.get("/exchange/data")
            if not isinstance(data, h5py.Dataset) or data.ndim != 3:
                return read_dxchange(path)[0].shape[1]  # its own message
            return data.shape[1]
    except OSError as e:
        raise ValueError("%s is not a readable HDF5 file (%s)" % (path, e)) from None


def read_tiff_stack(path):
    """A multi-page TIFF (one channel, every page of one size) as (pages, rows, columns), in
    the file's own sample type (uint8 to uint32, int8 to int32, float32 or float64)."""
    raw, dtype, shape = _core._read_tiff_stack(str(path))
    return np.frombuffer(raw, dtype=np.dtype(dtype)).reshape(shape).copy()


def normalize(projections, flats, darks, average="mean"):
    """(projections - dark) / (flat - dark) as float64, flat and dark the per-pixel mean (or
    "median") of the frames. A pixel whose flat is not above its dark is set from its row's
    nearest good neighbours (on the line between them) and reported by a RuntimeWarning;
    bad_flat_pixels lists them. A row without a good pixel raises ValueError."""
    return _core.normalize(projections, flats, darks, average)


def bad_flat_pixels(flats, darks, average="mean"):
    """(count, 2) int64 (row, column) of the pixels whose averaged flat is not above the dark."""
    return _core.bad_flat_pixels(flats, darks, average)


def minus_log(values, floor=1e-6):
    """-log(max(t, floor)): transmission to line integrals; floor keeps a pixel read at or
    below its dark finite."""
    return _core.minus_log(values, floor)


def remove_outliers(images, threshold, size=3):
    """Zingers out of a 2-D image or each image of a 3-D stack (over the last two axes): a
    pixel more than threshold (in the data's units) from the median of its size x size window
    becomes that median."""
    return _core.remove_outliers(images, threshold, size)


def remove_stripes(sinogram, method="sorting", size=21):
    """Stripes (rings to be) out of a (views, columns) sinogram, or of each row of a
    (views, rows, columns) stack of line integrals.

    method "sorting": Vo, Atwood and Drakopoulos, "Superior techniques for eliminating ring
    artifacts in X-ray micro-tomography", Optics Express 26(22), 28396 (2018), algorithm 3:
    each column sorted along the views, median-filtered across size columns (odd), put back.
    method "interpolation": the same paper's unresponsive stripes (dead columns): a column
    whose mean over the views stands out from its 4 neighbours' by more than 6 times the
    typical such difference and 20 % of the profile's range is read, in every view, on the
    line between its nearest unflagged neighbours; every other column stays as it was.
    """
    return _core.remove_stripes(sinogram, method, size)


def find_center(sinogram, theta, method="registration", start=None, radius=5.0, threads=None,
                progress=False):
    """The detector column (from 0, fractional) onto which the rotation axis projects, as
    TomoPy's center, from a (views, columns) sinogram of line integrals and theta in degrees.

    method "registration": the views 180 degrees apart (within 1 degree) registered to a
    fraction of a pixel by cross-correlation; "search": FBP reconstructions scored by the
    entropy of their histogram (Donath et al., JOSA A 23, 1048, 2006), every whole pixel within
    radius of start (default: the registration's answer, else the middle), then tenths;
    "auto": registration where two views lie 180 degrees apart, else the search.
    """
    return _core.find_center(sinogram, theta, method, start, radius, threads, progress)


def _distributed_client():
    try:
        from distributed import default_client
    except ImportError:
        return None
    try:
        return default_client()
    except ValueError:
        return None


def _block(stack, flats, darks, theta, arguments):
    # stack: (rows, views, columns) of one block; back to the scan's (views, rows, columns).
    projections = np.ascontiguousarray(np.transpose(stack, (1, 0, 2)))
    volume, _ = _core._reconstruct_scan(projections, flats, darks, theta, None, *arguments)
    return volume


def reconstruct_scan(scan, slices=None, center="auto", center_method="auto",
                     remove_stripes=None, stripe_size=21, remove_outliers=None, outlier_size=3,
                     average="mean", method="fbp", iterations=100, filter="ramp",
                     interpolation="linear", threads=None, progress=False, return_center=False):
    """The slices of a scan, (slices, columns, columns) float64, as pelimor-cli reconstruct
    --dxchange makes them, bit for bit.

    scan: a Data Exchange file's path, or (projections, flats, darks, theta) as read_dxchange
    returns them. slices: the detector rows (a slice, a pair, or "A:B"), default all. center:
    "auto" (found on the middle slice by center_method, see find_center) or the column of the
    axis. Each slice is normalised (average: "mean" or "median" of the flats and darks),
    cleaned of zingers (remove_outliers: the threshold in transmission, None: left), made line
    integrals (minus_log), cleared of stripes (remove_stripes: None, "sorting" or
    "interpolation"; the centre is found before this step) and
    reconstructed by method (fbp, sirt, ...). With a dask.distributed client active, the
    slices are reconstructed in blocks over the cluster, the centre found first. return_center
    also returns the centre used.
    """
    from_file = not isinstance(scan, (tuple, list))
    if from_file:
        extent = _dxchange_rows(scan)
    else:
        projections, flats, darks, theta = scan
        projections = np.asarray(projections)
        extent = projections.shape[1] if projections.ndim == 3 else 0
    rows = slices
    if isinstance(rows, str):
        rows = _core._row_range(rows, extent, "slices")
    elif rows is not None:
        picked = range(extent)[_selection(rows, extent, "slices")]
        if picked.step != 1 or len(picked) == 0:
            raise ValueError("slices must pick a run of rows, one after another")
        rows = (picked.start, picked.stop)
    if from_file:
        # Only the rows asked for are read; each slice is its own row's work either way.
        projections, flats, darks, theta = read_dxchange(scan, slices=rows)
        rows, extent = None, projections.shape[1]
    fixed_center = None if isinstance(center, str) and center == "auto" else center
    if isinstance(center, str) and center != "auto":
        raise ValueError("center needs 'auto' or a column, not %r" % (center,))
    arguments = (fixed_center, center_method, average, remove_outliers, outlier_size,
                 remove_stripes, stripe_size, method, iterations, filter, interpolation, from_file)
    client = _distributed_client()
    if client is None:
        volume, used = _core._reconstruct_scan(projections, flats, darks, theta, rows,
                                               *arguments, threads, progress)
        return (volume, used) if return_center else volume
    import dask.array as da

    first, last = rows if rows is not None else (0, extent)
    if fixed_center is None:
        middle = first + (last - first) // 2
        _, fixed_center = _core._reconstruct_scan(
            projections, flats, darks, theta, (middle, middle + 1), *arguments, threads, False)
    arguments = (fixed_center,) + arguments[1:] + (1, False)
    part = slice(first, last)
    stack = da.from_array(np.transpose(projections[:, part, :], (1, 0, 2)),
                          chunks=(max(1, (last - first) // (4 * max(1, len(client.ncores())))),
                                  -1, -1))
    flats = np.asarray(flats)[:, part, :]
    darks = np.asarray(darks)[:, part, :]
    columns = projections.shape[2]

    def block(b, block_info=None):
        at = block_info[0]["array-location"][0]
        return _block(b, flats[:, at[0]:at[1], :], darks[:, at[0]:at[1], :], theta, arguments)

    volume = stack.map_blocks(block, dtype=np.float64,
                              chunks=(stack.chunks[0], (columns,), (columns,))).compute()
    return (volume, fixed_center) if return_center else volume
