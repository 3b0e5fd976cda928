"""Measured scans: a simulated Data Exchange file from ellipses' exact line integrals through
the pre-processing, the rotation axis and the reconstruction, in Python and in the tool."""

import os
import sys
import warnings

import h5py
import numpy as np
import pytest

import pelimor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import simulate_scan  # noqa: E402

COLUMNS, VIEWS = 128, 180


def scan(photons=1e4, dead=0, rows=1, seed=1, columns=COLUMNS, views=VIEWS):
    return simulate_scan.simulate(columns=columns, views=views, rows=rows, photons=photons,
                                  dead_columns=dead, seed=seed)


def sinogram_of(proj, white, dark, row=0, stripes=None):
    s = pelimor.minus_log(pelimor.normalize(proj, white, dark))[:, row, :]
    return pelimor.remove_stripes(s, stripes) if stripes else s


def rmse(values, truth, mask=None):
    d = (values - truth) if mask is None else (values - truth)[mask]
    return float(np.sqrt(np.mean(d ** 2)))


def inside(n, radius=0.9):
    y, x = np.mgrid[0:n, 0:n] - (n - 1) / 2.0
    return np.hypot(x, y) <= radius * n / 2


@pytest.mark.parametrize("photons", [1e4, 1e3])
def test_both_methods_find_the_axis_within_a_quarter_pixel(photons):
    proj, white, dark, theta, truth, center, _ = scan(photons)
    s = sinogram_of(proj, white, dark)
    for method in ("registration", "search"):
        found = pelimor.find_center(s, theta, method=method)
        assert abs(found - center) <= 0.25, (method, found, center)


def test_the_found_centre_reconstructs_as_the_true_one_and_a_wrong_one_does_not():
    proj, white, dark, theta, truth, center, _ = scan(1e3)
    found = pelimor.find_center(sinogram_of(proj, white, dark), theta)
    mask = inside(COLUMNS)
    errors = {}
    for name, c in (("true", center), ("found", found), ("wrong", center + 2)):
        volume = pelimor.reconstruct_scan((proj, white, dark, theta), center=c)
        errors[name] = rmse(volume[0], truth, mask)
    assert errors["found"] <= 1.1 * errors["true"], errors
    assert errors["wrong"] >= 1.5 * errors["true"], errors


def ring_measure(image, center_of_rings=None):
    """The RMS over radii of the mean error around each circle about the axis: rings are
    errors that a whole circle shares."""
    n = image.shape[0]
    y, x = np.mgrid[0:n, 0:n] - (n - 1) / 2.0
    radius = np.round(np.hypot(x, y)).astype(int)
    keep = radius < n // 2
    means = np.bincount(radius[keep], image[keep]) / np.maximum(np.bincount(radius[keep]), 1)
    return float(np.sqrt(np.mean(means ** 2)))


def test_stripe_removal_lowers_the_rings_of_dead_columns_and_nothing_else():
    proj, white, dark, theta, truth, center, dead = scan(1e4, dead=3)
    clean = proj.copy()
    # The same scan with the dead columns alive: its reconstruction is the reference.
    alive, *_ = scan(1e4, dead=0)
    clean[:, :, dead] = alive[:, :, dead]
    n = COLUMNS
    y, x = np.mgrid[0:n, 0:n] - (n - 1) / 2.0
    away = inside(n)
    for c in dead:
        away &= np.abs(np.hypot(x, y) - abs(c - center)) > 3

    def recon(data, stripes=None, size=21):
        return pelimor.reconstruct_scan((data, white, dark, theta), center=center,
                                        remove_stripes=stripes, stripe_size=size)[0]

    rings = ring_measure(recon(proj) - truth)
    reference = rmse(recon(clean), truth, away)
    mended = recon(proj, "interpolation")
    assert ring_measure(mended - truth) < 0.05 * rings
    assert rmse(mended, truth, away) <= 1.05 * reference
    # The sorting filter lowers them too, at some cost in detail.
    assert ring_measure(recon(proj, "sorting", 5) - truth) < 0.05 * rings


@pytest.fixture
def scan_file(tmp_path):
    proj, white, dark, theta, truth, center, dead = scan(1e4, dead=3, rows=4)
    path = tmp_path / "scan.h5"
    simulate_scan.write_dxchange(str(path), proj, white, dark, theta)
    return path, (proj, white, dark, theta)


def test_read_dxchange_returns_the_datasets_as_stored(scan_file):
    path, (proj, white, dark, theta) = scan_file
    p, f, d, t = pelimor.read_dxchange(str(path), slices=(1, 3), views=slice(0, 10))
    assert p.dtype == np.uint16 and np.array_equal(p, proj[:10, 1:3])
    assert np.array_equal(f, white[:, 1:3]) and np.array_equal(d, dark[:, 1:3])
    assert np.array_equal(t, theta[:10])


def test_the_tool_writes_what_python_returns_bit_for_bit(cli, scan_file, tmp_path):
    path, _ = scan_file
    out = tmp_path / "volume.npy"
    result = cli("reconstruct", "--dxchange", path, "--slices", "1:3", "--remove-stripes",
                 "sorting", "--out", out, "--out", tmp_path / "volume.tif")
    volume, center = pelimor.reconstruct_scan(str(path), slices="1:3", remove_stripes="sorting",
                                              return_center=True)
    assert np.array_equal(np.load(out), volume)
    assert ("centre " + repr(center)[:8]) in result.stderr
    import tifffile

    assert np.array_equal(tifffile.imread(tmp_path / "volume.tif"), volume.astype(np.float32))


def test_tiff_inputs_give_the_data_exchange_result(cli, scan_file, tmp_path):
    import tifffile

    path, (proj, white, dark, theta) = scan_file
    names = {}
    for name, stack in (("proj", proj), ("flats", white), ("darks", dark)):
        names[name] = tmp_path / (name + ".tif")
        tifffile.imwrite(names[name], stack)
    assert np.array_equal(pelimor.read_tiff_stack(names["proj"]), proj)
    angles = tmp_path / "theta.txt"
    angles.write_text("".join(repr(float(t)) + "\n" for t in theta))
    cli("reconstruct", "--tiff", names["proj"], "--flats", names["flats"], "--darks",
        names["darks"], "--theta", angles, "--center", "66.2", "--out", tmp_path / "a.npy")
    cli("reconstruct", "--dxchange", path, "--center", "66.2", "--out", tmp_path / "b.npy")
    assert np.array_equal(np.load(tmp_path / "a.npy"), np.load(tmp_path / "b.npy"))


def test_dask_distributed_maps_the_slices_with_the_same_bits(scan_file):
    distributed = pytest.importorskip("distributed")
    path, _ = scan_file
    expected = pelimor.reconstruct_scan(str(path), slices="1:4")
    with distributed.Client(processes=False, n_workers=2, threads_per_worker=1,
                            dashboard_address=None):
        assert np.array_equal(pelimor.reconstruct_scan(str(path), slices="1:4"), expected)


def broken(path, change):
    proj, white, dark, theta, *_ = scan(1e4, rows=2)
    parts = {"/exchange/data": proj, "/exchange/data_white": white,
             "/exchange/data_dark": dark, "/exchange/theta": theta}
    change(parts)
    with h5py.File(path, "w") as f:
        for name, value in parts.items():
            f.create_dataset(name, data=value)


def flat_at_dark(parts):
    parts["/exchange/data_white"] = parts["/exchange/data_dark"].copy()


BAD_FILES = [
    ("no data", lambda p: p.pop("/exchange/data"), "/exchange/data", []),
    ("flats of another shape", lambda p: p.update({"/exchange/data_white": np.ones((3, 2, 5))}),
     "/exchange/data_white", []),
    ("darks of another shape", lambda p: p.update({"/exchange/data_dark": np.ones((3, 1, COLUMNS))}),
     "/exchange/data_dark", []),
    ("theta too short", lambda p: p.update({"/exchange/theta": np.arange(3.0)}), "/exchange/theta",
     []),
    ("theta not finite", lambda p: p["/exchange/theta"].__setitem__(2, np.nan), "/exchange/theta",
     []),
    ("flat at its dark", flat_at_dark, "at or below its dark", []),
    ("slices outside", lambda p: None, "--slices", ["--slices", "5:9"]),
]


@pytest.mark.parametrize("name,change,named,extra", BAD_FILES, ids=[b[0] for b in BAD_FILES])
def test_bad_files_are_refused_naming_the_dataset_and_nothing_is_written(
        cli, tmp_path, name, change, named, extra):
    path = tmp_path / "bad.h5"
    broken(path, change)
    out = tmp_path / "out.npy"
    result = cli("reconstruct", "--dxchange", path, *extra, "--out", out, check=False)
    assert result.returncode == 2 and named in result.stderr, result.stderr
    assert not out.exists()
    with pytest.raises(ValueError, match=named.replace("--", "") if extra else named):
        pelimor.reconstruct_scan(str(path), slices="5:9" if extra else None)


@pytest.mark.parametrize("content", [b"", b"not an HDF5 file at all\n", "truncated"])
def test_files_that_are_not_hdf5_are_refused(cli, tmp_path, content):
    path = tmp_path / "scan.h5"
    if content == "truncated":
        broken(path, lambda p: None)
        path.write_bytes(path.read_bytes()[:3000])
    else:
        path.write_bytes(content)
    out = tmp_path / "out.tif"
    result = cli("reconstruct", "--dxchange", path, "--out", out, check=False)
    assert result.returncode == 2 and "scan.h5" in result.stderr and not out.exists()
    with pytest.raises(ValueError, match="scan.h5"):
        pelimor.read_dxchange(str(path))


def test_normalize_repairs_and_reports_a_flat_not_above_its_dark():
    proj = np.full((2, 1, 5), 60.0)
    proj[:, 0, 3] = 0
    flats = np.full((3, 1, 5), 110.0)
    flats[:, 0, 2] = 10.0  # at the dark: no beam
    darks = np.full((2, 1, 5), 10.0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        t = pelimor.normalize(proj, flats, darks)
    assert "column 2" in str(caught[0].message)
    assert np.array_equal(pelimor.bad_flat_pixels(flats, darks), [[0, 2]])
    # Column 2 lies half way between columns 1 (0.5) and 3 (-0.1).
    assert np.allclose(t[0, 0], [0.5, 0.5, 0.2, -0.1, 0.5])


def test_median_fields_and_outliers():
    frames = np.array([[[1.0, 5.0]], [[2.0, 5.0]], [[90.0, 6.0]]])
    assert np.array_equal(pelimor._core.average_fields(frames, "median"), [[2.0, 5.0]])
    image = np.ones((5, 5))
    image[2, 2] = 9.0
    cleaned = pelimor.remove_outliers(image, threshold=0.5)
    assert np.array_equal(cleaned, np.ones((5, 5)))
    assert np.array_equal(pelimor.remove_outliers(image, threshold=10.0), image)


def test_ctrl_c_stops_the_tool_within_a_slice_and_writes_nothing(tmp_path, scan_file):
    import signal
    import subprocess
    import time

    path, _ = scan_file
    tool = os.environ.get("PELIMOR_CLI")
    if not tool:
        pytest.skip("PELIMOR_CLI is not set (the tool is not built)")
    out = tmp_path / "volume.npy"
    run = subprocess.Popen([tool, "reconstruct", "--dxchange", str(path), "--method", "sirt",
                            "--iterations", "1000000", "--center", "66.2", "--out", str(out)],
                           stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)
    run.send_signal(signal.SIGINT)
    try:
        _, err = run.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        run.kill()
        raise
    assert run.returncode == 130, err
    assert not out.exists()


def test_a_run_that_would_not_fit_the_memory_is_refused_before_any_work(cli, tmp_path):
    # 64 slices of 20000 x 20000 cells: 190 GiB of results; the datasets are never written,
    # so the file stays small.
    path = tmp_path / "huge.h5"
    with h5py.File(path, "w") as f:
        f.create_dataset("/exchange/data", shape=(90, 64, 20000), dtype=np.uint16,
                         chunks=(1, 1, 20000))
        for name in ("/exchange/data_white", "/exchange/data_dark"):
            f.create_dataset(name, shape=(1, 64, 20000), dtype=np.uint16, chunks=(1, 1, 20000))
        f.create_dataset("/exchange/theta", data=np.linspace(0, 180, 90))
    out = tmp_path / "out.npy"
    result = cli("reconstruct", "--dxchange", path, "--center", "10000", "--out", out,
                 check=False)
    assert result.returncode == 2 and "available; fewer --slices would fit" in result.stderr
    assert not out.exists()


def test_the_tool_and_python_agree_on_every_step_and_an_iterative_method(cli, scan_file, tmp_path):
    path, _ = scan_file
    out = tmp_path / "volume.npy"
    cli("reconstruct", "--dxchange", path, "--slices", "2:4", "--average", "median",
        "--remove-outliers", "0.2", "--remove-stripes", "interpolation", "--center-method",
        "search", "--method", "sirt", "--iterations", "3", "--threads", "2", "--out", out)
    volume = pelimor.reconstruct_scan(str(path), slices=(2, 4), average="median",
                                      remove_outliers=0.2, remove_stripes="interpolation",
                                      center_method="search", method="sirt", iterations=3)
    assert np.array_equal(np.load(out), volume)


def test_sart_of_a_scan_floors_at_zero_in_the_tool_and_in_python_alike(cli, scan_file, tmp_path):
    path, _ = scan_file
    out = tmp_path / "volume.npy"
    cli("reconstruct", "--dxchange", path, "--slices", "2:3", "--center", "64", "--method",
        "sart", "--iterations", "2", "--out", out)
    volume = pelimor.reconstruct_scan(str(path), slices=(2, 3), center=64, method="sart",
                                      iterations=2)
    assert np.array_equal(np.load(out), volume)
    assert volume.min() == 0
