"""radon and iradon in scikit-image's layout and conventions, over exact chords.

scikit-image                       pelimor
sinogram (rays, angles)            sinogram (angles, rays)
theta, degrees                     t = -theta
centre: pixel (n // 2, n // 2)     centre: the grid's centre, half a cell away for even n
ray j at offset j - rays // 2      ray k at offset k - (K - 1) / 2

Both conventions meet on a grid of odd side whose centre cell is scikit-image's centre pixel:
the image is set into such a grid of zeros, and K is odd, so that ray j of scikit-image is
ray j of the beam.
"""

import math
import warnings

import numpy as np

from . import _core


def _as_float(image, preserve_range):
    image = np.asarray(image)
    if image.dtype == bool:
        return image.astype(np.float64)
    if not preserve_range and image.dtype.kind in "ui":
        # As skimage.util.img_as_float: integers scaled to their type's range.
        return image.astype(np.float64) / np.iinfo(image.dtype).max
    return image.astype(np.float64, copy=False)


def _beam(grid_side, detector_count, theta, detector_model="line"):
    theta = np.asarray(theta, dtype=np.float64)
    if theta.ndim != 1:
        raise ValueError("theta must be a 1-D list of angles in degrees")
    # Named as given: the beam's own message would show the turned angle.
    for j, value in enumerate(theta):
        if not math.isfinite(value):
            raise ValueError("theta must be finite degrees; [%d] is %r" % (j, float(value)))
    angles = -theta
    return _core.parallel_beam(
        grid_side, 1, angles + 0.0, rays=2 * (detector_count // 2) + 1, spacing=1.0,
        detector_model=detector_model
    )


def radon(image, theta=None, circle=True, *, preserve_range=False, detector_model="line"):
    """The Radon transform of image, as skimage.transform.radon returns it, by exact chords.

    image: 2-D, its rotation axis at pixel (image.shape[0] // 2, image.shape[1] // 2).
    theta: projection angles in degrees (None: np.arange(180)).
    circle: the image is taken as zero outside its inscribed circle (values there are set to
    zero, with scikit-image's warning) and cropped to a square of side min(image.shape),
    which is then the number of rays; otherwise there are
    ceil(sqrt(2) * max(image.shape)) rays, covering the whole image.
    detector_model: "line" (each ray's exact chords) or "strip" (each detector element, one
    pixel wide, the mean over its strip: the same sums at theta = 0 and 90, and every angle
    keeps the image's mass).
    Returns (rays, angles): ray j at offset j - rays // 2 pixels from the axis, in
    scikit-image's orientation (at theta = 0 the sums of the columns, left to right).
    """
    image = _as_float(image, preserve_range)
    if image.ndim != 2:
        raise ValueError("The input image must be 2-D")
    if theta is None:
        theta = np.arange(180)
    shape = np.array(image.shape)
    if circle:
        side = int(min(image.shape))
        # scikit-image's circle: radius side // 2 around pixel (rows // 2, columns // 2).
        radius = side // 2
        rows, columns = np.ogrid[: image.shape[0], : image.shape[1]]
        outside = (rows - image.shape[0] // 2) ** 2 + (columns - image.shape[1] // 2) ** 2 > radius**2
        if np.any(image[outside]):
            warnings.warn("Radon transform: image must be zero outside the reconstruction circle",
                          stacklevel=2)
            image = np.where(outside, 0.0, image)
        excess = shape - side
        rows, columns = (slice(int(math.ceil(e / 2)), int(math.ceil(e / 2)) + side) for e in excess)
        image = image[rows, columns]
        detectors = side
    else:
        detectors = int(math.ceil(math.sqrt(2) * max(image.shape)))
    height, width = image.shape
    half = max(height // 2, width // 2)
    grid = np.zeros((2 * half + 1, 2 * half + 1))
    top, left = half - height // 2, half - width // 2
    grid[top : top + height, left : left + width] = image
    sums = _core.sinogram(grid, _beam(grid.shape[0], detectors, theta, detector_model))
    return np.ascontiguousarray(sums[:, :detectors].T)


def _golden_order(theta):
    """scikit-image's order_angles_golden_ratio: from the smallest angle on, each next the one
    left nearest to the last target plus 180 / phi^2 (mod 180), the one below on a tie lost."""
    step = 180.0 / ((1 + math.sqrt(5)) / 2) ** 2
    left = list(np.argsort(theta))
    target = theta[left[0]]
    order = [int(left.pop(0))]
    while left:
        angles = theta[left]
        target = (target + step) % 180.0
        above = int(np.searchsorted(angles, target))
        below = above - 1
        above %= len(left)
        # The sign of Python's % makes this the plain distance but for 180, which is 0.
        def distance(index):
            d = abs(target - angles[index])
            return min(d % 180.0, d % -180.0)
        pick = below if distance(below) < distance(above) else above
        order.append(int(left.pop(pick)))
    return order


def iradon_sart(radon_image, theta=None, image=None, projection_shifts=None, clip=None,
                relaxation=None, dtype=None):
    """One pass of SART over a sinogram in skimage.transform.iradon_sart's layout.

    radon_image: (rays, angles), the axis at ray rays // 2; theta in degrees (None: angles
    spread evenly over [0, 180)). image: the (rays, rays) estimate to start from (None:
    zeros); a second pass takes the first's result. projection_shifts: each angle's detector
    elements lie that many pixels along (their strips moved with them).
    clip: (low, high) that every value is held in after each angle. dtype: the result's
    floating type (None: the sinogram's, float64 for an integer one).

    As scikit-image's, the step of each angle is relaxation times the sum over its rays of
    a_i (p_i - a_i . x) / |a_i|^2 (Kaczmarz's step for each ray, the angle's rays together),
    the angles are taken in its golden-ratio order and only the pixels within its
    reconstruction circle (radius rays // 2) change. The weights a_i are the exact strip
    model's, one pixel wide; relaxation None is 1, which with them gives scikit-image's
    results: its 0.15 steps through weights sampled along the ray, whose squared norms are a
    few times smaller, so 0.15 here is a much shorter step.
    """
    radon_image = np.asarray(radon_image)
    if radon_image.ndim != 2:
        raise ValueError("radon_image must be two dimensional")
    if dtype is None:
        if radon_image.dtype.char in "fd":
            dtype = radon_image.dtype
        else:
            warnings.warn("iradon_sart takes floating point sums; the sinogram is read as float64")
            dtype = np.dtype(np.float64)
    elif np.dtype(dtype).char not in "fd":
        raise ValueError("iradon_sart's dtype must be a floating point type, not %s" % dtype)
    dtype = np.dtype(dtype)
    detectors, angle_count = radon_image.shape
    if theta is None:
        theta = np.linspace(0, 180, angle_count, endpoint=False)
    theta = np.asarray(theta, dtype=np.float64)
    if theta.ndim != 1 or len(theta) != angle_count:
        raise ValueError("theta holds %d angles, the sinogram %d" % (theta.size, angle_count))
    sums = np.array(radon_image, dtype=np.float64)
    shifts = None
    if projection_shifts is not None:
        shifts = np.asarray(projection_shifts, dtype=np.float64)
        if shifts.shape != (angle_count,):
            raise ValueError("projection_shifts holds %d shifts, the sinogram %d angles"
                             % (shifts.size, angle_count))
        shifts = [float(s) for s in shifts]
    half = detectors // 2
    side = 2 * half + 1
    start = np.zeros((side, side))
    if image is not None:
        image = np.asarray(image, dtype=np.float64)
        if image.shape != (detectors, detectors):
            raise ValueError("image has the shape %s, not the sinogram's (%d, %d)"
                             % (image.shape, detectors, detectors))
        start[:detectors, :detectors] = image
    if clip is not None:
        if len(clip) != 2:
            raise ValueError("clip must be a length-2 sequence")
        clip = (float(clip[0]), float(clip[1]))
    # Rays to the square's corners, their sums 0, as the circle's sinogram takes the image
    # to be outside it.
    rays = int(math.ceil(math.sqrt(2) * detectors))
    geometry = _beam(side, rays, theta, "strip")
    padded = np.zeros(geometry.shape)
    first = geometry.rays // 2 - detectors // 2
    padded[:, first : first + detectors] = sums.T
    rows, columns = np.mgrid[:side, :side] - half
    circle = (rows**2 + columns**2 <= half**2).astype(np.float64)
    result = _core._sart(padded, geometry, 1, 1.0 if relaxation is None else float(relaxation),
                         True, _golden_order(theta), circle, start, clip, shifts)
    return result[:detectors, :detectors].astype(dtype)


def iradon(
    radon_image,
    theta=None,
    output_size=None,
    filter_name="ramp",
    interpolation="linear",
    circle=True,
    preserve_range=True,
):
    """The filtered backprojection of a sinogram in skimage.transform.iradon's layout.

    radon_image: (rays, angles), the axis at ray rays // 2; theta in degrees (None: angles
    spread evenly over [0, 180)). output_size: the side of the image (None: rays with
    circle, floor(sqrt(rays^2 / 2)) without). filter_name: "ramp", "shepp-logan", "cosine",
    "hamming", "hann" or None; interpolation: "linear", "nearest" or "cubic". circle: zero
    outside the inscribed circle. The rotation axis lies at pixel (size // 2, size // 2).
    """
    radon_image = _as_float(radon_image, preserve_range)
    if radon_image.ndim != 2:
        raise ValueError("The input image must be 2-D")
    detectors, angle_count = radon_image.shape
    if theta is None:
        theta = np.linspace(0, 180, angle_count, endpoint=False)
    if len(theta) != angle_count:
        raise ValueError(
            "The given ``theta`` does not match the number of projections in ``radon_image``."
        )
    if output_size is None:
        output_size = detectors if circle else int(math.floor(math.sqrt(detectors**2 / 2.0)))
    half = output_size // 2
    # iradon filters the projection padded to the square's diagonal with circle; the same rays
    # here give the same padded length, so that the windows sample the same frequencies.
    rays = int(math.ceil(math.sqrt(2) * detectors)) if circle else detectors
    geometry = _beam(2 * half + 1, rays, theta)
    sums = np.zeros(geometry.shape)
    first = rays // 2 - detectors // 2
    sums[:, first : first + detectors] = radon_image.T
    image = _core.reconstruct(
        sums, geometry, method="fbp", filter="none" if filter_name is None else filter_name,
        interpolation=interpolation,
    )[:output_size, :output_size]
    if circle:
        rows, columns = np.mgrid[:output_size, :output_size] - half
        image[rows**2 + columns**2 > half**2] = 0.0
    return image
