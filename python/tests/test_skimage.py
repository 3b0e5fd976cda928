"""radon and iradon against scikit-image's: same shape, same orientation, same values to
interpolation."""

import numpy as np
import pytest
from skimage import transform

import pelimor


def correlation(a, b):
    return np.corrcoef(a.ravel(), b.ravel())[0, 1]


@pytest.mark.filterwarnings("ignore:Radon transform")
@pytest.mark.parametrize("shape", [(64, 64), (65, 65), (40, 52), (33, 20)])
@pytest.mark.parametrize("circle", [True, False])
def test_radon_matches_scikit_image(shape, circle):
    image = np.zeros(shape)
    side = min(shape)
    inner = pelimor.phantom("shepp-logan", side)
    top, left = (shape[0] - side) // 2, (shape[1] - side) // 2
    image[top:top + side, left:left + side] = inner
    theta = np.linspace(0, 180, 45, endpoint=False)
    ours = pelimor.radon(image, theta, circle=circle)
    theirs = transform.radon(image, theta, circle=circle)
    assert ours.shape == theirs.shape
    assert correlation(ours, theirs) > 0.99


@pytest.mark.parametrize("n", [31, 32])
def test_radon_puts_a_point_where_scikit_image_does(n):
    # A point off the axis: its trace across the sinogram fixes layout, sign and centre.
    image = np.zeros((n, n))
    image[5, 20] = 1.0
    theta = [0, 30, 90, 135, 200, 300]
    ours = pelimor.radon(image, theta)
    theirs = transform.radon(image, theta)
    assert np.array_equal(np.argmax(ours, axis=0), np.argmax(theirs, axis=0))
    # At theta 0 the sums of the columns; at 90 row r lies at ray 2 (n // 2) - r.
    assert np.array_equal(pelimor.radon(image, [0])[:, 0], image.sum(axis=0))
    assert np.argmax(pelimor.radon(image, [90])[:, 0]) == 2 * (n // 2) - 5


def test_radon_defaults_and_integer_images():
    image = (pelimor.phantom("disc", 32) * 255).astype(np.uint8)
    ours = pelimor.radon(image)
    assert ours.shape == transform.radon(image).shape == (32, 180)
    assert np.allclose(ours, pelimor.radon(image / 255.0))
    assert np.allclose(pelimor.radon(image, preserve_range=True), ours * 255)


@pytest.mark.parametrize("circle", [True, False])
def test_iradon_of_radon_reconstructs(circle):
    image = pelimor.phantom("shepp-logan", 64)
    theta = np.linspace(0, 180, 180, endpoint=False)
    sinogram = pelimor.radon(image, theta, circle=circle)
    ours = pelimor.iradon(sinogram, theta, circle=circle)
    theirs = transform.iradon(transform.radon(image, theta, circle=circle), theta, circle=circle)
    assert ours.shape == theirs.shape == image.shape
    inside = ~(ours == 0) if circle else np.ones(image.shape, bool)
    error = np.sqrt(np.mean((ours - image)[inside] ** 2))
    assert error < 0.1
    assert correlation(ours, theirs) > 0.98
    assert np.array_equal(pelimor.iradon(sinogram, circle=circle), ours)


@pytest.mark.parametrize("filter_name", ["ramp", "shepp-logan", "cosine", "hamming", "hann", None])
@pytest.mark.parametrize("n", [48, 49])
def test_iradon_equals_scikit_images_on_the_same_sinogram(filter_name, n):
    theta = np.linspace(0, 180, 60, endpoint=False)
    sinogram = transform.radon(pelimor.phantom("shepp-logan", n), theta)
    ours = pelimor.iradon(sinogram, theta, filter_name=filter_name)
    theirs = transform.iradon(sinogram, theta, filter_name=filter_name)
    # The ramp's kernel is exact in space; the windows are sampled a little differently.
    windowed = filter_name not in ("ramp", None)
    assert np.allclose(ours, theirs, rtol=0, atol=0.01 if windowed else 1e-12)


def test_iradon_refuses_what_it_cannot_do():
    sinogram = np.ones((16, 8))
    with pytest.raises(ValueError, match="interpolation needs one of"):
        pelimor.iradon(sinogram, interpolation="sinc")
    with pytest.raises(ValueError, match="filter"):
        pelimor.iradon(sinogram, filter_name="triangle")
