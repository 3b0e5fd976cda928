import warnings

import numpy as np
import pytest

import pelimor


def rmse(x, truth):
    return float(np.sqrt(np.mean((x - truth) ** 2)))


def test_the_defaults_follow_the_scene_and_an_explicit_value_is_kept():
    g = pelimor.parallel_beam(16, block_length=2, angles=12)
    assert pelimor.default_attenuation_unit(g) == 10 / 32
    assert pelimor.default_tv_lambda(g) == pytest.approx(4 * 4 * 12 / 90)
    assert pelimor.default_tv_lambda(g, photons=1e3) == pytest.approx(4 * 4 * 12 / 90 * 10**0.25)
    clean = pelimor.analytic_sinogram("shepp-logan", g)
    noisy = pelimor.photon_noise(clean, g, 1e4, seed=2)
    assert np.array_equal(noisy, pelimor.photon_noise(clean, g, 1e4, seed=2,
                                                      attenuation_unit=10 / 32))
    assert not np.array_equal(noisy, pelimor.photon_noise(clean, g, 1e4, seed=2,
                                                          attenuation_unit=0.5))
    tv = pelimor.reconstruct(noisy, g, method="tv", iterations=3)
    assert np.array_equal(tv, pelimor.reconstruct(noisy, g, method="tv", iterations=3,
                                                  tv_lambda=pelimor.default_tv_lambda(g)))


def test_most_counts_saturating_is_warned():
    g = pelimor.parallel_beam(128, angles=4)
    clean = pelimor.analytic_sinogram("shepp-logan", g)
    with pytest.warns(RuntimeWarning, match=r"rays through the object .* counted at most 1 photon"):
        pelimor.photon_noise(clean, g, 1e4, attenuation_unit=1.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pelimor.photon_noise(clean, g, 1e4)


def test_tv_with_every_default_beats_fbp():
    g = pelimor.parallel_beam(64, block_length=4, angles=90)
    truth = pelimor.phantom("shepp-logan", 64)
    noisy = pelimor.photon_noise(pelimor.analytic_sinogram("shepp-logan", g), g, 1e4)
    fbp = rmse(pelimor.reconstruct(noisy, g, method="fbp"), truth)
    tv = rmse(pelimor.reconstruct(noisy, g, method="tv"), truth)
    assert tv < 0.9 * fbp, (tv, fbp)


@pytest.mark.parametrize("call,match", [
    (lambda g, s: pelimor.reconstruct(s, g, method="tv", tv_lambda=np.inf), "tv_lambda needs"),
    (lambda g, s: pelimor.photon_noise(s, g, 1e4, attenuation_unit=np.inf),
     r"attenuation unit must be positive and finite \(it is INF\)"),
    (lambda g, s: pelimor.photon_noise(s, g, 1e4, attenuation_unit=np.nan),
     r"attenuation unit must be positive and finite \(it is NAN\)"),
])
def test_a_weight_or_unit_that_is_not_finite_is_refused(call, match):
    g = pelimor.parallel_beam(4, angles=3)
    with pytest.raises(ValueError, match=match):
        call(g, np.zeros(g.shape))


def test_the_strip_model_keeps_the_mass_of_every_angle_and_travels_with_the_beam():
    import pickle

    n = 41
    rng = np.random.default_rng(98312871)
    image = rng.random((n, n))
    rows, columns = np.ogrid[:n, :n]
    image[(rows - n // 2) ** 2 + (columns - n // 2) ** 2 > (n // 2) ** 2] = 0
    for spacing in (1.0, 0.7):
        g = pelimor.parallel_beam(n, angles=23, spacing=spacing, detector_model="strip")
        mass = pelimor.sinogram(image, g).sum(axis=1)
        assert np.allclose(mass, image.sum() / spacing, rtol=1e-12, atol=0)
        line = pelimor.sinogram(image, pelimor.parallel_beam(n, angles=23, spacing=spacing))
        assert np.abs(line.sum(axis=1) * spacing / image.sum() - 1).max() > 1e-4
    copy = pickle.loads(pickle.dumps(g))
    assert copy.detector_model == "strip" and "detector_model='strip'" in repr(copy)
    assert np.array_equal(pelimor.sinogram(image, copy), pelimor.sinogram(image, g))
    assert pelimor.parallel_beam(4).detector_model == "line"


@pytest.mark.parametrize("call,match", [
    (lambda: pelimor.parallel_beam(4, detector_model="wedge"), "'line' or 'strip', not 'wedge'"),
    (lambda: pelimor.parallel_beam(4, block_length=2, spacing=9, detector_model="strip"),
     r"at most the grid's side L N = 8 pixels \(it is 9\)"),
])
def test_a_detector_model_that_cannot_work_is_refused(call, match):
    with pytest.raises(ValueError, match=match):
        call()


def _sart_test_image():
    # scikit-image's test_iradon_sart image: its head at a quarter, rescaled by 0.8 (80 x 80).
    data = pytest.importorskip("skimage.data")
    transform = pytest.importorskip("skimage.transform")
    head = data.shepp_logan_phantom()[::2, ::2]
    head = transform.rescale(head, 0.5, order=1, mode="constant", anti_aliasing=False,
                             channel_axis=None)
    return transform.rescale(head, 0.8, mode="reflect", channel_axis=None, anti_aliasing=False)


@pytest.mark.parametrize("sums", ["skimage", "pelimor"])
def test_iradon_sart_meets_scikit_images_own_thresholds(sums):
    transform = pytest.importorskip("skimage.transform")
    image = _sart_test_image()
    n = image.shape[0]
    for theta, factor in ((np.linspace(0.0, 180.0, n, endpoint=False), 1.0),
                          (np.linspace(0.0, 150.0, n, endpoint=True), 2.0)):
        if sums == "skimage":
            sinogram = transform.radon(image, theta, circle=True)
        else:
            sinogram = pelimor.radon(image, theta, detector_model="strip")
        once = pelimor.iradon_sart(sinogram, theta)
        assert np.mean(np.abs(once - image)) < 0.02 * factor
        # scikit-image's SART has no floor: reconstruct's default for sart is not taken here.
        assert once.min() < 0
        twice = pelimor.iradon_sart(sinogram, theta, image=once)
        assert np.mean(np.abs(twice - image)) < 0.014 * factor
        clipped = pelimor.iradon_sart(sinogram, theta, clip=(0, 1))
        assert np.mean(np.abs(clipped - image)) < 0.018 * factor
        shifts = np.random.default_rng(1239867).uniform(-3, 3, sinogram.shape[1])
        x = np.arange(sinogram.shape[0])
        shifted = np.vstack([np.interp(x + shifts[i], x, sinogram[:, i])
                             for i in range(sinogram.shape[1])]).T
        moved = pelimor.iradon_sart(shifted, theta, projection_shifts=shifts)
        assert np.mean(np.abs(moved - image)) < 0.022 * factor



def test_sart_at_its_defaults_meets_scikit_images_thresholds_on_its_own_sums():
    # Over the whole grid and through the line model, its default floor at 0 is what gets it
    # there: without it no weighting or relaxation does (two passes stay near 0.018, and 0.032
    # over the wedge).
    image = _sart_test_image()
    n = image.shape[0]
    for theta, factor in ((np.linspace(0.0, 180.0, n, endpoint=False), 1.0),
                          (np.linspace(0.0, 150.0, n, endpoint=True), 2.0)):
        g = pelimor.parallel_beam(n, angles=list(theta))
        sinogram = pelimor.sinogram(image, g)
        for passes, limit in ((1, 0.02), (2, 0.014)):
            values = pelimor.reconstruct(sinogram, g, method="sart", iterations=passes)
            assert np.mean(np.abs(values - image)) < limit * factor, (factor, passes)


def test_iradon_sart_takes_scikit_images_arguments_and_types():
    sinogram = np.zeros((16, 1), dtype=int)
    sinogram[8, 0] = 1
    with pytest.warns(UserWarning, match="float64"):
        assert pelimor.iradon_sart(sinogram, theta=[0]).dtype == np.float64
    assert pelimor.iradon_sart(sinogram.astype(np.float32), theta=[0]).dtype == np.float32
    assert pelimor.iradon_sart(sinogram.astype(float), theta=[0], dtype=np.float32).shape == (16, 16)
    with pytest.raises(ValueError, match="floating point"):
        pelimor.iradon_sart(sinogram.astype(float), theta=[0], dtype=int)
    with pytest.raises(ValueError, match="theta holds 2 angles, the sinogram 1"):
        pelimor.iradon_sart(sinogram.astype(float), theta=[0, 1])
    with pytest.raises(ValueError, match=r"not the sinogram's \(16, 16\)"):
        pelimor.iradon_sart(sinogram.astype(float), theta=[0], image=np.zeros((4, 4)))
    with pytest.raises(ValueError, match="relaxation needs a positive number"):
        pelimor.iradon_sart(sinogram.astype(float), theta=[0], relaxation=-1)
    # Outside the circle nothing changes.
    start = np.full((16, 16), 0.5)
    out = pelimor.iradon_sart(sinogram.astype(float), theta=[0], image=start)
    assert out[0, 0] == 0.5 and out[8, 8] != 0.5
