"""The module against the tool: the same scene gives the same numbers, bit for bit."""

import copy
import copyreg
import csv
import pickle
import subprocess
import sys
import time
import warnings

import numpy as np
import pytest
import scipy.io

import pelimor
from conftest import read_sinogram_csv


SCENES = [
    # (tool options, geometry arguments, values)
    (["--phantom", "shepp-logan", "-N", "16", "-L", "3", "--angles", "7"],
     dict(n=16, block_length=3, angles=7), ("phantom", "shepp-logan")),
    (["-N", "5", "-L", "30", "--start", "-10", "--step", "12.5", "--end", "100", "--rays", "9",
      "--spacing", "17.5", "--rays-from", "pass"],
     dict(n=5, block_length=30, angles=[-10 + 12.5 * j for j in range(9)], rays=9,
          spacing=17.5, rays_from="pass"), ("ones",)),
    (["--phantom", "disc", "-N", "12", "-L", "1", "--angles", "30", "--rays", "4"],
     dict(n=12, block_length=1, angles=30, rays=4), ("phantom", "disc")),
    (["--phantom", "disc", "-N", "10", "-L", "2", "--angles", "9", "--detector-offset", "-1.75"],
     dict(n=10, block_length=2, angles=9, detector_offset=-1.75), ("phantom", "disc")),
]


def scene_values(spec, n):
    return pelimor.phantom(spec[1], n) if spec[0] == "phantom" else np.ones((n, n))


@pytest.mark.parametrize("options,beam,values", SCENES)
def test_sinogram_and_matrix_equal_the_tools_files(cli, tmp_path, options, beam, values):
    csv_path, mtx_path = tmp_path / "s.csv", tmp_path / "a.mtx"
    cli("sinogram", *options, "--out", csv_path, "--matrix", mtx_path)
    fields, angles, expected = read_sinogram_csv(csv_path)
    geometry = pelimor.parallel_beam(**beam)
    assert np.array_equal(geometry.angles, angles)
    assert int(fields["rays"]) == geometry.rays and float(fields["spacing"]) == geometry.spacing
    assert fields["rays-from"] == geometry.rays_from
    x = scene_values(values, geometry.n)
    s = pelimor.sinogram(x, geometry)
    assert s.shape == geometry.shape and s.dtype == np.float64
    assert np.array_equal(s, expected)
    assert np.array_equal(pelimor.sinogram(x, geometry, threads=1), s)

    a = pelimor.system_matrix(geometry)
    market = scipy.io.mmread(str(mtx_path)).tocsr()
    assert a.shape == market.shape == (s.size, x.size)
    assert (a != market).nnz == 0
    assert a.has_sorted_indices or np.array_equal(a.toarray(), market.toarray())
    assert np.allclose(a @ x.ravel(), s.ravel(), rtol=1e-12, atol=1e-9)


def read_cell_table(text):
    rows = list(csv.reader(text.splitlines()))
    assert rows[0][0] == "row"
    return rows[1:]


@pytest.mark.parametrize("length,n,angle,values", [
    (30, 3, "45", None),
    (30, 3, "0", None),
    (17, 6, "-33.3", [["0.1", "2", "3.25", "-1", "1e3", "7"]] * 6),
    (9, 4, "90", np.arange(16.0).reshape(4, 4) / 8),
    (50, 1, "1234.5", [["2.5"]]),
])
def test_trace_and_line_equal_the_pass(cli, tmp_path, length, n, angle, values):
    arguments = ["-L", length, "-N", n, "-a", angle, "--cell-table", "-"]
    if values is not None:
        texts = [[v if isinstance(v, str) else repr(float(v)) for v in row] for row in values]
        path = tmp_path / "values.tsv"
        path.write_text("".join("\t".join(row) + "\n" for row in texts))
        arguments += ["--values", path]
    output = cli(*arguments).stdout
    line, table = output.split("\n", 1)
    assert pelimor.pass_line(length, n, angle, values) == line
    expected = read_cell_table(table)
    got = pelimor.trace(length, n, angle, values)
    assert len(got) == len(expected) > 0
    names = ["row", "column", "entry_x", "entry_y", "exit_x", "exit_y", "chord", "product",
             "running_sum"]
    for term, fields in zip(got, expected):
        # The table prints 15 significant digits; the array holds the doubles themselves.
        shown = [float("%.15g" % term[name]) for name in names]
        assert shown == [float(f) for f in fields[:7] + fields[8:]], (term, fields)
    assert got["running_sum"][-1] == pytest.approx(float(line.rsplit("= ", 1)[1]), rel=1e-14)


def test_reconstruct_follows_the_tool_and_calls_back(cli, tmp_path):
    sinogram_path, out = tmp_path / "s.csv", tmp_path / "r.tsv"
    cli("sinogram", "--phantom", "shepp-logan", "-N", "12", "-L", "1", "--angles", "20",
        "--out", sinogram_path)
    cli("reconstruct", "--sinogram", sinogram_path, "--iterations", "15", "--out", out)
    expected = np.loadtxt(out)
    geometry = pelimor.parallel_beam(12, angles=20)
    s = pelimor.sinogram(pelimor.phantom("shepp-logan", 12), geometry)
    calls = []
    image = pelimor.reconstruct(
        s, geometry, iterations=15, callback=lambda i, x, r: calls.append((i, x, r)))
    assert image.shape == (12, 12)
    assert np.allclose(image, expected, rtol=1e-13, atol=1e-13)
    assert [c[0] for c in calls] == list(range(1, 16))
    assert np.array_equal(calls[-1][1], image)
    residuals = [c[2] for c in calls]
    assert residuals[-1] < residuals[0]


@pytest.mark.parametrize("method", ["bp", "fbp", "sirt", "art", "sart", "cgls", "mlem", "osem", "tv"])
def test_every_method_reconstructs_a_disc(method):
    geometry = pelimor.parallel_beam(24, angles=36)
    truth = pelimor.phantom("disc", 24)
    image = pelimor.reconstruct(pelimor.sinogram(truth, geometry), geometry, method=method,
                                iterations=30)
    assert np.corrcoef(image.ravel(), truth.ravel())[0, 1] > 0.9


def test_without_the_matrix_the_values_are_the_same():
    geometry = pelimor.parallel_beam(20, angles=24)
    s = pelimor.sinogram(pelimor.phantom("shepp-logan", 20), geometry)
    for method in ("sirt", "sart", "cgls", "osem"):
        stored = pelimor.reconstruct(s, geometry, method, iterations=4, matrix_free=False)
        walked = pelimor.reconstruct(s, geometry, method, iterations=4, matrix_free=True)
        assert np.array_equal(stored, walked), method
        assert np.array_equal(pelimor.reconstruct(s, geometry, method, iterations=4, threads=1),
                              stored), method


def test_callback_errors_stop_the_reconstruction():
    geometry = pelimor.parallel_beam(8, angles=8)
    s = pelimor.sinogram(np.ones((8, 8)), geometry)

    def fail(iteration, image, residual):
        if iteration == 3:
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        pelimor.reconstruct(s, geometry, iterations=1000, callback=fail)


def test_arrays_of_any_layout_give_the_same_sums():
    # Unaligned (as Dask's unpickled blocks), Fortran-ordered, strided, integer.
    g = pelimor.parallel_beam(6, angles=5)
    x = pelimor.phantom("shepp-logan", 6)
    expected = pelimor.sinogram(x, g)
    raw = np.zeros(x.size * 8 + 1, np.uint8)
    unaligned = np.frombuffer(raw[1:].data, dtype=np.float64).reshape(6, 6)
    unaligned[...] = x
    assert not unaligned.flags.aligned
    wide = np.zeros((6, 12))
    wide[:, ::2] = x
    for values in (unaligned, np.asfortranarray(x), wide[:, ::2], x.tolist()):
        assert np.array_equal(pelimor.sinogram(values, g), expected)
    assert np.array_equal(pelimor.sinogram(np.ones((6, 6), int), g),
                          pelimor.sinogram(np.ones((6, 6)), g))


def test_geometry_prints_pickles_and_compares():
    g = pelimor.parallel_beam(4, 2, angles=[0, 33.5], rays=3, spacing=1.5)
    assert repr(g) == ("pelimor.parallel_beam(n=4, block_length=2, angles=<2 angles from 0 to "
                       "33.5>, rays=3, spacing=1.5, rays_from='nominal')")
    assert pickle.loads(pickle.dumps(g)) == g
    assert g != pelimor.parallel_beam(4, 2, angles=[0, 33.5], rays=3, spacing=1.25)
    assert g != "beam" and g.kind == "parallel" and g.shape == (2, 3)
    assert list(g.offsets) == [-1.5, 0, 1.5]
    assert list(pelimor.even_angles(4)) == [0, 45, 90, 135]
    assert pelimor.phantom("square", 4).tolist() == [[0, 0, 0, 0], [0, 1, 1, 0], [0, 1, 1, 0],
                                                     [0, 0, 0, 0]]


def test_detector_offset_and_center_state_one_another():
    g = pelimor.parallel_beam(6, 2, angles=4, rays=9, spacing=1.5, center=5.5)
    assert g.detector_offset == 2.25 and g.center == 5.5
    assert list(g.offsets) == [-6 - 2.25 + 1.5 * k for k in range(9)]
    assert g == pelimor.parallel_beam(6, 2, angles=4, rays=9, spacing=1.5, detector_offset=2.25)
    assert g != pelimor.parallel_beam(6, 2, angles=4, rays=9, spacing=1.5)
    assert repr(g).endswith("rays_from='nominal', detector_offset=2.25)")
    fan = pelimor.fan_beam(6, 2, angles=8, detector_offset=-0.5)
    assert fan.center == (fan.rays - 1) / 2 - 0.5 / fan.spacing
    assert repr(fan).endswith(", detector_offset=-0.5)")
    arc = pelimor.fan_beam(6, 2, angles=8, detector="equiangular", center=3.0)
    assert abs(arc.center - 3.0) < 1e-12
    for geometry in (g, fan, arc):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(geometry, protocol)) == geometry
    # A whole spacing moves the sums one column on.
    x = pelimor.phantom("shepp-logan", 6)
    centred = pelimor.sinogram(x, pelimor.parallel_beam(6, 2, angles=4, rays=9, spacing=1.5))
    moved = pelimor.sinogram(x, pelimor.parallel_beam(6, 2, angles=4, rays=9, spacing=1.5,
                                                      detector_offset=3.0))
    assert np.array_equal(moved[:, 2:], centred[:, :-2])
    with pytest.raises(ValueError, match="give one of them"):
        pelimor.parallel_beam(6, detector_offset=1, center=2)
    with pytest.raises(ValueError, match="detector offset must be finite"):
        pelimor.fan_beam(6, detector_offset=np.inf)
    with pytest.raises(ValueError, match="centre column must be finite"):
        pelimor.parallel_beam(6, center=np.nan)


G = pelimor.parallel_beam(4, angles=3)

BAD_INPUT = [
    (lambda: pelimor.phantom("blob", 8), ValueError, "phantom needs one of shepp-logan"),
    (lambda: pelimor.phantom("disc", 0), ValueError, "cell count must be from 1"),
    (lambda: pelimor.parallel_beam(0), ValueError, "The cell count must be from 1"),
    (lambda: pelimor.parallel_beam(4, angles=0), ValueError, "number of angles must be from 1"),
    (lambda: pelimor.parallel_beam(4, angles=[]), ValueError, "number of angles must be from 1"),
    (lambda: pelimor.parallel_beam(4, angles=[0, np.nan]), ValueError, "angle"),
    (lambda: pelimor.parallel_beam(4, angles=[[0, 1]]), ValueError, "1-D list of degrees"),
    (lambda: pelimor.parallel_beam(4, rays=0), ValueError, "ray count must be from 1"),
    (lambda: pelimor.parallel_beam(4, spacing=-1), ValueError, "spacing must be positive"),
    (lambda: pelimor.parallel_beam(4, rays_from="fan"), ValueError, "'nominal' or 'pass'"),
    (lambda: pelimor.parallel_beam("four"), TypeError, "incompatible"),
    (lambda: pelimor.sinogram(np.ones((4, 5)), G), ValueError, r"shape \(4, 4\), not \(4, 5\)"),
    (lambda: pelimor.sinogram(np.ones(16), G), ValueError, r"not \(16,\)"),
    (lambda: pelimor.sinogram(np.full((4, 4), np.nan), G), ValueError, r"\[0, 0\] is nan"),
    (lambda: pelimor.sinogram([["a"] * 4] * 4, G), (TypeError, ValueError), ""),
    (lambda: pelimor.sinogram(np.ones((4, 4)), "beam"), TypeError, "incompatible"),
    (lambda: pelimor.sinogram(np.ones((4, 4)), G, threads=-1), ValueError, "threads needs"),
    (lambda: pelimor.reconstruct(np.ones((3, 6)), G), ValueError, r"shape \(3, 8\), not \(3, 6\)"),
    (lambda: pelimor.reconstruct(np.ones(G.shape), G, method="magic"), ValueError,
     "method needs bp, fbp, sirt, art, sart, cgls, mlem, osem or tv"),
    (lambda: pelimor.reconstruct(np.ones(G.shape), G, iterations=0), ValueError,
     "iterations needs at least 1"),
    (lambda: pelimor.reconstruct(np.ones(G.shape), G, method="fbp", filter="box"), ValueError,
     "filter needs one of ramp"),
    (lambda: pelimor.reconstruct(np.ones(G.shape), G, relaxation=0), ValueError,
     "relaxation needs a positive number"),
    (lambda: pelimor.reconstruct(np.ones(G.shape), G, callback=3), TypeError, "callable"),
    (lambda: pelimor.reconstruct(np.ones(G.shape), G, method="osem", subsets=4), ValueError,
     "subsets must be at most the sinogram's 3 angles"),
    (lambda: pelimor.reconstruct(np.ones(G.shape), G, method="tv", tv_lambda=-1), ValueError,
     "tv_lambda needs"),
    (lambda: pelimor.reconstruct(np.ones(G.shape), G, clip=(1, 0)), ValueError, "MIN at most MAX"),
    (lambda: pelimor.reconstruct(np.ones(G.shape), G, initial=np.ones((3, 3))), ValueError,
     r"initial must have shape \(4, 4\)"),
    (lambda: pelimor.reconstruct(np.ones(G.shape), G, method="fbp", interpolation="sinc"),
     ValueError, "interpolation needs one of nearest"),
    (lambda: pelimor.reconstruct(np.inf * np.ones(G.shape), G), ValueError, "is inf"),
    (lambda: pelimor.trace(30, 3, "ten"), ValueError, "'ten' is not a valid floating point"),
    (lambda: pelimor.trace(30, 3, 0, [["1", "x", "1"]]), ValueError, "'x' is not a valid"),
    (lambda: pelimor.pass_line(30, 3, "1e400"), ValueError, "Invalid floating point"),
    (lambda: pelimor.trace(30, 3, 0, [1, 2, 3]), ValueError, "rows of cells"),
    (lambda: pelimor.radon(np.ones(4)), ValueError, "must be 2-D"),
    (lambda: pelimor.iradon(np.ones((4, 3)), theta=[0, 1]), ValueError, "does not match"),
]


@pytest.mark.parametrize("call,error,message", BAD_INPUT)
def test_bad_input_raises_with_a_clear_message(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_the_matrix_refuses_what_does_not_fit():
    g = pelimor.parallel_beam(65536, angles=1, rays=1)
    with pytest.raises(ValueError, match="system matrix"):
        pelimor.system_matrix(g)


def test_progress_bar_only_for_work_that_takes_a_while(capsys):
    # A bar for a short call would show a rate of a few noisy steps.
    g = pelimor.parallel_beam(16, angles=10)
    s = pelimor.sinogram(np.ones((16, 16)), g, progress=True)
    assert np.array_equal(s, pelimor.sinogram(np.ones((16, 16)), g))
    assert capsys.readouterr().err == ""
    pelimor.reconstruct(s, g, iterations=4, progress=True,
                        callback=lambda i, x, r: time.sleep(0.25))
    assert "sirt" in capsys.readouterr().err


@pytest.mark.parametrize("beam", [pelimor.parallel_beam(8, angles=4),
                                  pelimor.fan_beam(8, angles=4, detector="equiangular")])
def test_every_pickle_protocol_and_copy_keep_the_geometry(beam):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(beam, protocol)) == beam, protocol
    assert copy.copy(beam) == beam and copy.deepcopy(beam) == beam
    rebuild, arguments = beam.__reduce__()
    assert rebuild(*arguments) == beam and repr(rebuild(*arguments)) == repr(beam)


@pytest.mark.parametrize("state,error", [
    ((1,), TypeError),
    (("a", 8, 3, 1.0, ["0"], [0.0], "nominal"), TypeError),
    ((1, 2**40, 3, 1.0, ["0"], [0.0], "nominal"), TypeError),
    ((1, 8, 3, 1.0, ["0"], [0.0, 1.0], "nominal"), TypeError),
    ((1, 8, 3, 1.0, ["0"], [0.0], "nowhere"), ValueError),
    ((1, 0, 3, 1.0, ["0"], [0.0], "nominal"), ValueError),
    ((1, 8, 3, 1.0, ["0"], [0.0], "nominal", 1.0, 20.0, "round"), TypeError),
])
def test_a_tampered_pickle_raises_type_or_value_error(state, error):
    # Both ways a pickle may name it: this version's, and the __setstate__ of older ones.
    class Tampered:
        def __reduce__(self):
            return pelimor.Geometry, (state,)

    class TamperedOld:
        def __reduce__(self):
            return copyreg.__newobj__, (pelimor.Geometry,), state

    for tampered, protocol in ((Tampered(), 4), (TamperedOld(), 1)):
        with pytest.raises(error):
            pickle.loads(pickle.dumps(tampered, protocol))


def test_reconstruct_takes_its_options_by_keyword_only():
    s = np.ones(G.shape)
    assert np.array_equal(pelimor.reconstruct(s, G, "sirt", 2, "ramp", None, False, None, 1, False),
                          pelimor.reconstruct(s, G, iterations=2, threads=1))
    # The eleventh would be interpolation; by position it could be mistaken for another.
    with pytest.raises(TypeError):
        pelimor.reconstruct(s, G, "fbp", 1, "ramp", None, False, None, None, False, "linear")
    assert "callback(iteration, image, residual)" in pelimor.reconstruct.__doc__
    assert "*, interpolation: Optional[str] = None" in pelimor.reconstruct.__doc__


def test_radon_zeroes_and_warns_outside_the_circle():
    image = pelimor.phantom("disc", 33)
    inside = image.copy()
    image[0, 0] = 5.0
    with pytest.warns(UserWarning, match="zero outside the reconstruction circle"):
        ours = pelimor.radon(image, [0, 45])
    assert np.array_equal(ours, pelimor.radon(inside, [0, 45]))


def test_bad_angles_are_named_as_given():
    with pytest.raises(ValueError, match=r"theta must be finite degrees; \[1\] is inf"):
        pelimor.radon(np.ones((8, 8)), [0, np.inf], circle=False)
    with pytest.raises(ValueError, match=r"angles must be finite degrees; \[0\] is -inf"):
        pelimor.parallel_beam(8, angles=[-np.inf])


def test_a_fan_that_misses_the_corners_warns():
    with pytest.warns(UserWarning, match="the grid's corners lie up to"):
        pelimor.fan_beam(16, angles=4, rays=5)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pelimor.fan_beam(16, angles=4)


def test_help_reads_well():
    text = pelimor.__doc__
    assert "scikit-image" in text
    for name in pelimor.__all__:
        if name != "__version__":
            assert getattr(pelimor, name).__doc__, name


FAN_SCENES = [
    (["--geometry", "fan", "--phantom", "shepp-logan", "-N", "12", "-L", "2", "--angles", "24",
      "--source-distance", "40", "--detector-distance", "25", "--detector", "flat"],
     dict(n=12, block_length=2, angles=24, source_distance=40, detector_distance=25)),
    (["--geometry", "fan", "--phantom", "disc", "-N", "9", "-L", "3", "--start", "0", "--step",
      "10", "--end", "355", "--detector", "equiangular", "--fan-angle-step", "2.5", "--rays",
      "31"],
     dict(n=9, block_length=3, angles=[10.0 * j for j in range(36)], detector="equiangular",
          fan_angle_step=2.5, rays=31)),
    (["--geometry", "fan", "--phantom", "disc", "-N", "9", "-L", "3", "--angles", "20",
      "--detector", "equiangular", "--detector-offset", "3.25"],
     dict(n=9, block_length=3, angles=20, detector="equiangular", detector_offset=3.25)),
]


@pytest.mark.parametrize("options,beam", FAN_SCENES)
def test_fan_sinogram_and_matrix_equal_the_tools_files(cli, tmp_path, options, beam):
    csv_path, mtx_path = tmp_path / "s.csv", tmp_path / "a.mtx"
    cli("sinogram", *options, "--out", csv_path, "--matrix", mtx_path)
    fields, angles, expected = read_sinogram_csv(csv_path)
    geometry = pelimor.fan_beam(**beam)
    assert geometry.kind == "fan" and fields["detector"] == geometry.detector
    assert float(fields["source-distance"]) == geometry.source_distance
    assert float(fields["detector-distance"]) == geometry.detector_distance
    assert np.array_equal(geometry.angles, angles)
    x = pelimor.phantom(options[options.index("--phantom") + 1], geometry.n)
    s = pelimor.sinogram(x, geometry)
    assert np.array_equal(s, expected)
    assert (pelimor.system_matrix(geometry) != scipy.io.mmread(str(mtx_path)).tocsr()).nnz == 0
    assert pickle.loads(pickle.dumps(geometry)) == geometry
    assert repr(geometry).startswith("pelimor.fan_beam(n=%d" % geometry.n)


def test_fan_reconstructs_and_refuses_what_cannot_work():
    g = pelimor.fan_beam(32)
    assert g.shape[0] == 360 and g.angles[1] == 1 and g.source_distance == 64
    disc = pelimor.phantom("disc", 32)
    s = pelimor.sinogram(disc, g)
    for method in ("fbp", "sirt"):
        image = pelimor.reconstruct(s, g, method=method, iterations=30)
        assert np.sqrt(np.mean((image - disc) ** 2)) < 0.15, method
    assert g != pelimor.parallel_beam(32)
    for call, message in [
        (lambda: pelimor.fan_beam(32, source_distance=10), "source distance"),
        (lambda: pelimor.fan_beam(32, detector="curved"), "detector must be 'flat'"),
        (lambda: pelimor.fan_beam(32, detector="equiangular", pitch=1), "pitch is for a flat"),
        (lambda: pelimor.fan_beam(32, fan_angle_step=1), "fan_angle_step is for"),
    ]:
        with pytest.raises(ValueError, match=message):
            call()


@pytest.mark.parametrize("options,beam", [
    (["-N", "10", "-L", "2", "--angles", "12"], dict(kind="parallel", n=10, block_length=2,
                                                       angles=12)),
    (["--geometry", "fan", "-N", "8", "-L", "3", "--angles", "20"],
     dict(kind="fan", n=8, block_length=3, angles=20)),
])
def test_analytic_sums_and_photon_noise_equal_the_tools(cli, tmp_path, options, beam):
    kind = beam.pop("kind")
    geometry = pelimor.fan_beam(**beam) if kind == "fan" else pelimor.parallel_beam(**beam)
    exact_path, noisy_path = tmp_path / "exact.csv", tmp_path / "noisy.csv"
    cli("sinogram", *options, "--phantom", "shepp-logan", "--analytic", "--out", exact_path)
    cli("sinogram", *options, "--phantom", "shepp-logan", "--analytic", "--photons", "5000",
        "--electronic-noise", "2", "--seed", "7", "--out", noisy_path)
    exact = pelimor.analytic_sinogram("shepp-logan", geometry)
    assert np.array_equal(exact, read_sinogram_csv(exact_path)[2])
    noisy = pelimor.photon_noise(exact, geometry, 5000, electronic_noise=2, seed=7)
    assert np.array_equal(noisy, read_sinogram_csv(noisy_path)[2])
    assert np.array_equal(pelimor.photon_noise(exact, geometry, 5000, 2, 7, threads=3), noisy)
    assert not np.array_equal(pelimor.photon_noise(exact, geometry, 5000, 2, 8), noisy)
    with pytest.raises(ValueError, match="photon count"):
        pelimor.photon_noise(exact, geometry, 0)
    with pytest.raises(ValueError, match="phantom needs one of"):
        pelimor.analytic_sinogram("blob", geometry)


def test_the_system_matrix_is_held_once_while_it_is_built():
    # In a fresh process, so that the peak is this call's.
    script = (
        "import resource, pelimor\n"
        "pelimor.system_matrix(pelimor.parallel_beam(8, angles=2))\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "a = pelimor.system_matrix(pelimor.parallel_beam(160, angles=180), threads=2)\n"
        "grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before\n"
        "print(grown * 1024 / (a.data.nbytes + a.indices.nbytes + a.indptr.nbytes))\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    # A copy of the matrix would make it 2 or more; the build's own tables and a busy machine's
    # allocator add a little to the 1 of the matrix held once.
    assert float(result.stdout) < 1.75
