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
from ._core import Geometry, __version__
from ._skimage import iradon, iradon_sart, radon
from ._stacks import reconstruct_stack, sinogram_stack

__all__ = [
    "Geometry",
    "__version__",
    "even_angles",
    "iradon",
    "iradon_sart",
    "parallel_beam",
    "fan_beam",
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
]


def phantom(name, n):
    """A test object sampled onto n x n cells, as an (n, n) float64 array.

    name is "shepp-logan" (the modified Shepp-Logan head, Toft's contrast, values 0 to 1),
    "disc" (1 inside radius 0.8), "square" (1 in [-0.5, 0.5]^2) or "cell" (1 in the cell
    (n // 2, n // 2)). The grid spans [-1, 1] with y upward (row 0 is the top); each cell is
    the mean of 4 x 4 points.
    """
    return _core.phantom(name, n)


def even_angles(count):
    """count angles in degrees spread evenly over [0, 180): j * 180 / count."""
    return _core.even_angles(count)


def parallel_beam(n, block_length=1, angles=None, rays=None, spacing=None, rays_from="nominal",
                  detector_model="line"):
    """The parallel beam through an n x n grid of cells block_length pixels wide.

    angles: a count (spread evenly over [0, 180)), or a list of degrees; None is 180.
    rays: rays per angle; None covers the grid's diagonal with the parity of n (for
    rays_from="nominal"), 2 ceil(R / spacing) + 1 for odd n and 2 ceil(R / spacing + 1/2) for
    even n, R the pass's reach, so that no ray of an even grid runs along a grid line at 0 or
    90 degrees. spacing: pixels between rays, None is block_length.
    rays_from: "nominal" (ray k at offset s_k from the grid's centre, the geometry a
    sinogram file states) or "pass" (the pass's ray, its ends rounded to whole pixels, and
    rays parallel to it).
    detector_model: "line" (each element the line integral along its ray) or "strip" (each
    element, as wide as the spacing, the mean over its strip: a cell's weight is the exact
    area of the strip in it over the width, so every angle keeps sum(values) L^2 / spacing).

    The geometry prints itself, pickles (for Dask workers) and has n, block_length, rays,
    spacing, angles, offsets, rays_from, detector_model and shape (that of its sinogram).
    """
    return _core.parallel_beam(n, block_length, angles, rays, spacing, rays_from, detector_model)


def fan_beam(n, block_length=1, angles=None, source_distance=None, detector_distance=None,
             detector="flat", rays=None, pitch=None, fan_angle_step=None):
    """The fan beam through an n x n grid of cells block_length pixels wide.

    At angle t the source is S = c - D u, with c the grid's exact centre, u = (-sin t, cos t)
    and n = (cos t, sin t) as in the nominal parallel beam. Ray k runs from S to its detector
    element's centre and gets the same exact half-open chords as any beam:
    - detector "flat": the line c + E u + t n, elements at t_k = (k - (K - 1) / 2) pitch;
    - detector "equiangular": the arc of radius D + E around S, elements at fan angles
      (k - (K - 1) / 2) fan_angle_step degrees from u.

    angles: a count (spread evenly over [0, 360)) or a list of degrees; None is 360.
    source_distance D (pixels, beyond the grid's half-diagonal) defaults to 2 L n, and
    detector_distance E to D; rays and the pitch or step default to one element per cell at the
    centre, enough to cover the grid's circumcircle. Raises ValueError, naming the limit, for a
    geometry that cannot work.

    The geometry prints itself, pickles and has kind ("fan"), source_distance,
    detector_distance, detector, n, block_length, rays, spacing (the pitch or the step),
    angles and shape; sinogram, system_matrix and reconstruct take it (bp and fbp rebin it to
    a parallel beam first).
    """
    return _core.fan_beam(n, block_length, angles, source_distance, detector_distance, detector,
                          rays, pitch, fan_angle_step)


def analytic_sinogram(phantom, geometry, threads=None, progress=False):
    """The continuous phantom's exact line integral along every ray of geometry, (angles, rays).

    phantom: "shepp-logan" (the modified Shepp-Logan head, Toft's contrast), "disc", "square"
    or "cell", the same shapes phantom(name, n) averages over cells; values times pixels, as
    sinogram gives. Reconstructing from these rather than from sinogram(phantom(...)) avoids the
    "inverse crime" of data made by the reconstruction's own discrete model.
    """
    return _core.analytic_sinogram(phantom, geometry, threads, progress)


def photon_noise(sinogram, geometry, photons, electronic_noise=0.0, seed=0,
                 attenuation_unit=None, threads=None):
    """The sums measured with photon noise, as sinogram --photons does.

    Each ray counts N ~ Poisson(I0 exp(-u p)) photons plus Gaussian electronic noise of
    electronic_noise counts, and reads back -ln(N / I0) / u, a count below 1 taken as 1.
    u is attenuation_unit (None: default_attenuation_unit(geometry), 10 / (n block_length), so
    that the head's longest ray lets about e^-3 of the photons through). Each ray has its own
    generator seeded from (seed, angle, ray), so the result is the same on any number of
    threads. When most rays through the object count at most one photon, a RuntimeWarning says
    so.
    """
    return _core.photon_noise(sinogram, geometry, photons, electronic_noise, seed,
                              attenuation_unit, threads)


def default_attenuation_unit(geometry):
    """The attenuation unit photon_noise takes when given none: 10 / (n block_length)."""
    return _core.default_attenuation_unit(geometry)


def default_tv_lambda(geometry, photons=None):
    """The tv_lambda reconstruct takes when given none: 4 block_length^2 M / 90 for M angles.

    With photons below 10^4 (noise added by photon_noise) the weight grows as
    (10^4 / photons)^(1/4); reconstruct, which does not know the photons, takes photons=None.
    """
    return _core.default_tv_lambda(geometry, photons)


def sinogram(values, geometry, threads=None, progress=False):
    """Every ray sum of the beam: an (angles, rays) float64 array.

    values: (n, n) cell values, row 0 at the top. Each sum adds value x chord (pixels) over
    the cells the ray meets, in visiting order, in extended precision rounded to double at
    each step: the same numbers, bit for bit, as `pelimor-cli sinogram` writes.
    """
    return _core.sinogram(values, geometry, threads, progress)


def system_matrix(geometry, threads=None, progress=False):
    """The system matrix A as a scipy.sparse.csr_matrix of (angles x rays, n x n).

    Row a * rays + k is ray k at angle a, column r * n + i the cell (row r, column i); each
    entry is that ray's chord in that cell, in pixels. A @ values.ravel() is the sinogram,
    raveled, to rounding. The arrays are the core's own, not copied.
    """
    import scipy.sparse

    data, indices, indptr, shape = _core._system_matrix_arrays(geometry, threads, progress)
    return scipy.sparse.csr_matrix((data, indices, indptr), shape=shape, copy=False)


def reconstruct(
    sinogram,
    geometry,
    method="sirt",
    iterations=100,
    filter="ramp",
    relaxation=None,
    nonnegative=False,
    callback=None,
    threads=None,
    progress=False,
    *,
    interpolation="linear",
    clip=None,
    initial=None,
    subsets=None,
    tv_lambda=None,
    tolerance=None,
    matrix_free=None,
):
    """The (n, n) cell values back from an (angles, rays) sinogram of geometry.

    method: "bp" (backprojection, scaled as skimage's iradon with filter_name=None), "fbp"
    (filtered backprojection), "sirt", "art" (Kaczmarz), "sart" (one angle at a time, in the
    golden-section order), "cgls", "mlem", "osem" (subsets of angles, None: 8 or fewer) or
    "tv" (least squares plus tv_lambda times the total variation, None:
    default_tv_lambda(geometry)); the iterative ones through
    the system matrix, or without it (each product walks the rays again, the same values)
    with matrix_free=True or, by default, when the matrix would not fit the memory.
    tolerance: stop once an iteration changes the objective by at most this fraction.
    filter (fbp): "ramp", "shepp-logan", "cosine", "hamming", "hann" or "none".
    interpolation (bp, fbp): how the sums are read between rays, "nearest", "linear" or
    "cubic". relaxation: the step factor of sirt, art and sart (None: 1).
    nonnegative: sirt, art, sart and tv hold the values at or above 0, and clip=(MIN, MAX)
    sirt, art and sart in [MIN, MAX], after each step. initial: (n, n) values to start from
    instead of zeros.
    callback(iteration, image, residual) is called after each iteration (from 1), on the
    calling thread, with a copy of the image and ||b - A x||, e.g. to plot convergence; an
    exception it raises stops the reconstruction and is raised here.
    threads serves the matrix, bp, fbp and the iterations' products; the result does not
    depend on it.
    """
    return _core.reconstruct(
        sinogram,
        geometry,
        method,
        iterations,
        filter,
        relaxation,
        nonnegative,
        callback,
        threads,
        progress,
        interpolation,
        clip,
        initial,
        subsets,
        tv_lambda,
        tolerance,
        matrix_free,
    )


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
