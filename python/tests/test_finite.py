"""Values near the end of the double range: a sum past it is refused, never returned as inf."""

import numpy as np
import pytest

import pelimor

# Each sum adds up about 4 chords of 1e308.
HUGE = np.full((4, 4), 1e308)


@pytest.mark.parametrize(
    "call",
    [
        lambda: pelimor.sinogram(HUGE, pelimor.parallel_beam(4, angles=3)),
        lambda: pelimor.sinogram_stack(HUGE[None], pelimor.parallel_beam(4, angles=3)),
        lambda: pelimor.radon(HUGE, [0.0, 45.0]),
    ],
    ids=["sinogram", "sinogram_stack", "radon"],
)
def test_a_sum_past_the_double_range_is_refused(call):
    with pytest.raises(ValueError, match="beyond the range of a double"):
        call()


def test_sums_near_the_end_of_the_range_come_back():
    sums = pelimor.sinogram(np.full((4, 4), 1e306), pelimor.parallel_beam(4, angles=3))
    assert np.isfinite(sums).all()
    assert sums.max() > 1e306
