"""Pelimor: exact ray sums on a grid of cells, from NumPy.

Every beam's chords are exact: each ray is cut by the grid lines into the lengths it runs
inside each cell, by the half-open rule (a cell holds its left and top edges, so a ray along
a grid line counts once). Images are (n, n) float64 arrays, row 0 at the top; lengths are in
pixels, a cell being block_length pixels wide; angles are in degrees.

Pelimor's own layout (sinogram, system_matrix, reconstruct):
    the sinogram is (angles, rays); at angle t ray k runs along (-sin t, cos t) on screen
    (x to the right, y down) through c + s_k (cos t, sin t), c the grid's centre and
    s_k = (k - (K - 1) / 2) spacing. t = 0 runs from top to bottom.

scikit-image's layout (radon, iradon): the sinogram is (rays, angles), its theta turns the
other way (theta = -t) and its centre is pixel (n // 2, n // 2), half a cell off the grid's
centre for even n. radon and iradon take care of that, so code written for
skimage.transform keeps working with `from pelimor import radon, iradon`.

Long work releases the GIL, runs on `threads` threads (None: every core), stops at Ctrl-C
with KeyboardInterrupt and, with progress=True, shows a tqdm bar. Bad input raises
ValueError or TypeError.
"""

import numpy as _np

from . import _core
from ._core import (
    Geometry,
    __version__,
    analytic_sinogram,
    default_attenuation_unit,
    default_tv_lambda,
    even_angles,
    fan_beam,
    parallel_beam,
    phantom,
    photon_noise,
    reconstruct,
    sinogram,
    vector_beam,
)
from ._astra import from_astra as _from_astra_2d
from ._scan import (bad_flat_pixels, find_center, minus_log, normalize, read_dxchange,
                    read_tiff_stack, reconstruct_scan, remove_outliers, remove_stripes)
from ._skimage import iradon, iradon_sart, radon
from ._stacks import reconstruct_stack, sinogram_stack
from . import _volume
from ._volume import (VolumeGeometry, analytic_projections, backproject, cone_beam,
                      parallel_beam_3d, phantom3d, project, vector_geometry)

__all__ = [
    "Geometry",
    "bad_flat_pixels",
    "find_center",
    "minus_log",
    "normalize",
    "read_dxchange",
    "read_tiff_stack",
    "reconstruct_scan",
    "remove_outliers",
    "remove_stripes",
    "__version__",
    "even_angles",
    "iradon",
    "iradon_sart",
    "parallel_beam",
    "fan_beam",
    "vector_beam",
    "analytic_sinogram",
    "photon_noise",
    "default_attenuation_unit",
    "default_tv_lambda",
    "pass_line",
    "phantom",
    "radon",
    "reconstruct",
    "reconstruct_stack",
    "sinogram",
    "sinogram_stack",
    "system_matrix",
    "trace",
    "VolumeGeometry",
    "cone_beam",
    "parallel_beam_3d",
    "vector_geometry",
    "project",
    "backproject",
    "phantom3d",
    "analytic_projections",
    "from_astra",
]


def system_matrix(geometry, threads=None, progress=False):
    """The system matrix A as a scipy.sparse.csr_matrix of (angles x rays, n x n).

    Row a * rays + k is ray k at angle a, column r * n + i the cell (row r, column i); each
    entry is that ray's chord in that cell, in pixels. A @ values.ravel() is the sinogram,
    raveled, to rounding. The arrays are the core's own, not copied.
    """
    import scipy.sparse

    data, indices, indptr, shape = _core._system_matrix_arrays(geometry, threads, progress)
    return scipy.sparse.csr_matrix((data, indices, indptr), shape=shape, copy=False)


def _text(value):
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, _np.bool_)):
        raise TypeError("a cell value or field must be a number or a text, not a bool")
    if isinstance(value, (int, _np.integer)):
        return str(int(value))
    return repr(float(value))


def _pass_arguments(block_length, n, angle, values):
    rows = None
    if values is not None:
        array = _np.asarray(values, dtype=object)
        if array.ndim != 2:
            raise ValueError("values must be rows of cells (2-D), not of shape %s" % (array.shape,))
        rows = [[_text(v) for v in row] for row in array]
    return _text(block_length), _text(n), _text(angle), rows


def trace(block_length, n, angle, values=None):
    """The pass's cell table: the cells its one ray meets, in visiting order.

    The pass is the program's own single ray (the window's, `pelimor-cli` without a
    subcommand) with its own chord rules, at angle degrees through the centre of an n x n
    grid of block_length pixels. values: rows of cell values or texts (numbers are written as
    Python's repr, so 0.1 is the text "0.1"); cells not given, and all without values, are 1.
    Fields may be texts, as the window's are.

    Returns a structured array with row and column (from 1), entry_x, entry_y, exit_x,
    exit_y (picture pixels), chord, product (value x chord) and running_sum: the numbers of
    `pelimor-cli --cell-table`. A chord the pass cannot place warns "Count>3".
    """
    return _core._trace(*_pass_arguments(block_length, n, angle, values))


def pass_line(block_length, n, angle, values=None):
    """The pass's log line, "DEG = 0 ; X =  ( 1 * 30.0009155133743 ) + ... = 90.002746540123",
    as `pelimor-cli` prints it; the arguments as for trace."""
    return _core._pass_line(*_pass_arguments(block_length, n, angle, values))


# Volumes share the slice's system_matrix and photon_noise.
from ._volume import with_volumes as _with_volumes  # noqa: E402

system_matrix, photon_noise = _with_volumes(system_matrix, photon_noise)


def __getattr__(name):
    # pelimor.dask imports Dask, which a user of one machine need not load.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module 'pelimor' has no attribute {name!r}")


def from_astra(proj_geom, vol_geom, block_length=1):
    """Pelimor's geometry of ASTRA's geometry dictionaries, as astra.create_proj_geom and
    astra.create_vol_geom return them: the 2D types "parallel", "parallel_vec", "fanflat" and
    "fanflat_vec" give a slice's beam (block_length: the cell side in pixels), the 3D types
    "cone", "cone_vec", "parallel3d" and "parallel3d_vec" a VolumeGeometry (whose block length
    comes from the volume's window).
    """
    # A volume's geometry has slices; a slice's has none.
    if isinstance(vol_geom, dict) and "GridSliceCount" in vol_geom:
        return _volume.from_astra(proj_geom, vol_geom)
    return _from_astra_2d(proj_geom, vol_geom, block_length=block_length)
