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


def _beam(grid_side, detector_count, theta):
    theta = np.asarray(theta, dtype=np.float64)
    if theta.ndim != 1:
        raise ValueError("theta must be a 1-D list of angles in degrees")
    # Named as given: the beam's own message would show the turned angle.
    for j, value in enumerate(theta):
        if not math.isfinite(value):
            raise ValueError("theta must be finite degrees; [%d] is %r" % (j, float(value)))
    angles = -theta
    return _core.parallel_beam(
        grid_side, 1, angles + 0.0, rays=2 * (detector_count // 2) + 1, spacing=1.0
    )


def radon(image, theta=None, circle=True, *, preserve_range=False):
    """The Radon transform of image, as skimage.transform.radon returns it, by exact chords.

    image: 2-D, its rotation axis at pixel (image.shape[0] // 2, image.shape[1] // 2).
    theta: projection angles in degrees (None: np.arange(180)).
    circle: the image is taken as zero outside its inscribed circle (values there are set to
    zero, with scikit-image's warning) and cropped to a square of side min(image.shape),
    which is then the number of rays; otherwise there are
    ceil(sqrt(2) * max(image.shape)) rays, covering the whole image.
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
    sums = _core.sinogram(grid, _beam(grid.shape[0], detectors, theta))
    return np.ascontiguousarray(sums[:, :detectors].T)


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
