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
