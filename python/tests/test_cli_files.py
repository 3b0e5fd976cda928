"""The tool's NumPy, TIFF and plain-matrix files, and its angle lists, against the module."""

import re

import numpy as np
import pytest
from PIL import Image

import pelimor
from conftest import read_sinogram_csv

ANGLES = ["0", "12.25", "-7", "1e1", "179.5", "12.25"]


@pytest.fixture
def scene(cli, tmp_path):
    """A sinogram of the head at a list of angles, as .npy, .csv, .tif and the phantom."""
    angle_file = tmp_path / "angles.txt"
    angle_file.write_text("\n".join(ANGLES[:3]) + "\n\n  " + "\n".join(ANGLES[3:]) + "\r\n")
    paths = {k: tmp_path / ("s." + k) for k in ("npy", "csv", "tif")}
    cli("sinogram", "--phantom", "shepp-logan", "-N", "20", "-L", "2", "--rays", "31",
        "--angle-file", angle_file, "--save-values", tmp_path / "v.npy",
        *[a for p in paths.values() for a in ("--out", p)])
    geometry = pelimor.parallel_beam(20, 2, angles=[float(a) for a in ANGLES], rays=31)
    return dict(paths, angles=angle_file, values=tmp_path / "v.npy", geometry=geometry,
                dir=tmp_path)


def test_npy_tiff_and_angle_file_carry_the_same_sums(scene):
    g = scene["geometry"]
    expected = pelimor.sinogram(pelimor.phantom("shepp-logan", 20), g)
    assert np.array_equal(np.load(scene["npy"]), expected)
    assert np.array_equal(np.load(scene["values"]), pelimor.phantom("shepp-logan", 20))
    _, angles, sums = read_sinogram_csv(scene["csv"])
    assert np.array_equal(angles, g.angles) and np.array_equal(sums, expected)
    tiff = np.array(Image.open(scene["tif"]))
    assert tiff.dtype == np.float32 and tiff.shape == g.shape
    assert np.array_equal(tiff, expected.astype(np.float32))


def test_reconstruct_reads_npy_and_plain_matrices_as_the_csv(cli, scene):
    d = scene["dir"]
    beam = ["-N", "20", "-L", "2", "--angle-file", scene["angles"]]
    cli("reconstruct", "--sinogram", scene["csv"], "--iterations", "7", "--out", d / "r.npy")
    expected = np.load(d / "r.npy")
    sums = np.load(scene["npy"])
    np.savetxt(d / "s.tsv", sums, fmt="%.17g", delimiter="\t")
    np.savetxt(d / "s_plain.csv", sums, fmt="%.17g", delimiter=",")
    for source in (scene["npy"], d / "s.tsv", d / "s_plain.csv"):
        # --rays is left to the matrix's shape.
        cli("reconstruct", "--sinogram", source, *beam, "--iterations", "7", "--out", d / "o.npy")
        assert np.array_equal(np.load(d / "o.npy"), expected), source
    truth = scene["values"]
    result = cli("reconstruct", "--sinogram", scene["npy"], *beam, "--iterations", "3",
                 "--truth", truth, "--initial", truth, "--out", d / "o.tif")
    assert "max error" in result.stderr
    start = np.load(truth)
    image = pelimor.reconstruct(sums, scene["geometry"], iterations=3, initial=start)
    assert np.allclose(np.array(Image.open(d / "o.tif")), image.astype(np.float32))


def test_png_range_draws_the_values_given_black_and_white(cli, tmp_path):
    values = tmp_path / "v.tsv"
    values.write_text("-1\t0\t0.5\n1\t2\t3\n0.25\t0.75\t0\n")
    out = tmp_path / "r.png"
    result = cli("reconstruct", "--sinogram", "-", check=False)  # reads nothing: refused
    assert result.returncode != 0
    sinogram = tmp_path / "s.csv"
    cli("sinogram", "--values", values, "--out", sinogram, "--out", tmp_path / "s.png",
        "--range", "0:100")
    pixels = np.array(Image.open(tmp_path / "s.png"))
    sums = read_sinogram_csv(sinogram)[2]
    # Halves round away from zero, as C's round does.
    assert np.array_equal(pixels, np.floor(np.clip(sums / 100, 0, 1) * 255 + 0.5).astype(np.uint8))
    result = cli("reconstruct", "--sinogram", sinogram, "--method", "fbp", "--out", out,
                 "--range", "-0.5:1.5")
    assert "black -0.5 to white 1.5" in result.stderr


BAD = [
    (["reconstruct", "--sinogram", "{npy}"], "-N is needed for"),
    (["reconstruct", "--sinogram", "{npy}", "-N", "20", "--angles", "4"],
     "has 6 rows and 31 columns; the beam has 4 angles and 31 rays"),
    (["reconstruct", "--sinogram", "{csv}", "-N", "20"], "states its geometry"),
    (["reconstruct", "--sinogram", "{f32}", "-N", "20"], "the array holds float32, not float64"),
    (["reconstruct", "--sinogram", "{ragged}", "-N", "4"], "line 2 has 2 values, not 3"),
    (["reconstruct", "--sinogram", "{nan}", "-N", "4"], "row 1, column 2 is NAN"),
    (["reconstruct", "--sinogram", "{npy}", "-N", "20", "-L", "2", "--angles", "6",
      "--truth", "{small}"], "--truth '.*small.npy' is 2 x 2; the sinogram's grid is 20 x 20"),
    (["sinogram", "--angle-file", "{badangles}"], "line 2: 'ten' is not an angle in degrees"),
    (["sinogram", "--angle-file", "{empty}"], "holds no angles"),
    (["sinogram", "--angles", "3", "--angle-file", "{badangles}"], "--angle-file cannot be given"),
    (["sinogram", "--range", "1:1", "--out", "{dir}/x.png"], "--range needs MIN:MAX"),
]


@pytest.mark.parametrize("arguments,message", BAD)
def test_bad_files_are_refused_with_a_clear_message(cli, scene, arguments, message):
    d = scene["dir"]
    np.save(d / "f32.npy", np.ones((2, 2), np.float32))
    np.save(d / "small.npy", np.ones((2, 2)))
    (d / "ragged.tsv").write_text("1\t2\t3\n4\t5\n")
    np.save(d / "nan.npy", np.array([[1.0, np.nan]]))
    (d / "badangles.txt").write_text("1\nten\n")
    (d / "empty.txt").write_text("\n \n")
    names = dict(npy=scene["npy"], csv=scene["csv"], f32=d / "f32.npy", small=d / "small.npy", ragged=d / "ragged.tsv",
                 nan=d / "nan.npy", badangles=d / "badangles.txt", empty=d / "empty.txt", dir=d)
    result = cli(*[a.format(**names) for a in arguments], check=False)
    assert result.returncode == 2
    assert re.search(message, result.stderr), result.stderr
