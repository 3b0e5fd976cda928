"""Volumes from Python: the geometries as vectors, projections as the matrix's products, the
tool's files."""

import json
import pickle
import warnings

import numpy as np
import pytest
import scipy.io

import pelimor


def small_geometries():
    # Offsets and small detectors leave part of the shadow out, and say so.
    warnings.simplefilter("ignore", UserWarning)
    return [
        pelimor.cone_beam((5, 6, 7), block_length=2, angles=9),
        pelimor.cone_beam(6, angles=[0, 200, 400, 700], helical_pitch=3, detector="cylindrical",
                          detector_offset=(0.5, 2.0)),
        pelimor.parallel_beam_3d((3, 8, 5), block_length=3, angles=[10, 100, 170],
                                 detector_offset=(0.5, -1.25)),
    ]


@pytest.mark.parametrize("geometry", small_geometries(), ids=repr)
def test_project_and_backproject_are_the_matrix_products_bit_for_bit(geometry):
    rng = np.random.default_rng(1)
    x = rng.uniform(-1, 2, geometry.volume_shape)
    y = rng.uniform(-1, 2, geometry.shape)
    a = pelimor.system_matrix(geometry)
    assert a.shape == (np.prod(geometry.shape), np.prod(geometry.volume_shape))
    assert a.has_sorted_indices
    assert np.array_equal(pelimor.project(x, geometry, threads=3).ravel(), a @ x.ravel())
    assert np.array_equal(pelimor.backproject(y, geometry, threads=5).ravel(), a.T @ y.ravel())
    assert np.array_equal(pelimor.project(x, geometry, threads=1),
                          pelimor.project(x, geometry, threads=8))


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_geometries_are_their_vectors_and_print_compare_and_pickle():
    g = pelimor.cone_beam((4, 8, 8), angles=[0, 90], source_distance=40, detector_distance=20,
                          detector_shape=(3, 5), pitch=(1.5, 2.0), detector_offset=(0.25, -1))
    assert g.shape == (2, 3, 5) and g.volume_shape == (4, 8, 8) and g.kind == "cone"
    # At 0 degrees u = (0, 1, 0): the source above the volume, the detector below it.
    assert g.vectors.tolist()[0] == [0, -40, 0, -1, 20, 0.25, 2, 0, 0, 0, 0, 1.5]
    same = pelimor.vector_geometry((4, 8, 8), g.vectors, (3, 5))
    assert same == g and same != pelimor.cone_beam((4, 8, 8), angles=[0, 90])
    assert "shape=(2, 3, 5)" in repr(g)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(g, protocol)) == g
    assert json.loads(g.to_json())["vectors"] == g.vectors.tolist()


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_astras_dictionaries_are_the_same_geometries():
    degrees = np.array([0, 30, 90, 200])
    vol_geom = {"GridColCount": 7, "GridRowCount": 6, "GridSliceCount": 5,
                "option": {"WindowMinX": -7, "WindowMaxX": 7, "WindowMinY": -6, "WindowMaxY": 6,
                           "WindowMinZ": -5, "WindowMaxZ": 5}}
    cone = {"type": "cone", "DetectorSpacingX": 1.5, "DetectorSpacingY": 2.5,
            "DetectorRowCount": 9, "DetectorColCount": 11, "ProjectionAngles": np.radians(degrees),
            "DistanceOriginSource": 40, "DistanceOriginDetector": 25}
    parallel = dict(cone, type="parallel3d")
    ours = [pelimor.cone_beam((5, 6, 7), 2, degrees, 40, 25, (9, 11), (2.5, 1.5)),
            pelimor.parallel_beam_3d((5, 6, 7), 2, degrees, (9, 11), (2.5, 1.5))]
    for theirs, mine in zip([cone, parallel], ours):
        g = pelimor.from_astra(theirs, vol_geom)
        assert g.kind == mine.kind and g.block_length == 2 and g.shape == mine.shape
        # ASTRA's parallel rays point the other way along the same lines.
        sign = np.array([-1.0] * 3 + [1.0] * 9) if g.kind == "parallel" else 1.0
        assert np.allclose(g.vectors * sign, mine.vectors, rtol=0, atol=1e-12)
        # The continuous head: its sums do not jump when a ray moves across a grid plane.
        assert np.allclose(pelimor.analytic_projections("shepp-logan", g),
                           pelimor.analytic_projections("shepp-logan", mine), rtol=0, atol=1e-9)
        as_vectors = dict(theirs, type=theirs["type"] + "_vec", Vectors=g.vectors)
        assert pelimor.from_astra(as_vectors, vol_geom) == g
    with pytest.raises(ValueError, match="whole number of units"):
        pelimor.from_astra(cone, dict(vol_geom, option={"WindowMinX": -7, "WindowMaxX": 7}))
    with pytest.raises(ValueError, match="3D types"):
        pelimor.from_astra({"type": "fanflat"}, vol_geom)


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_the_sphere_and_its_exact_projections():
    # Off the grid's planes: a ray in one counts in the voxels on its far side only.
    g = pelimor.parallel_beam_3d((16, 16, 16), angles=[0, 45], detector_shape=(5, 5),
                                 pitch=(2.3, 2.3))
    sums = pelimor.analytic_projections("sphere", g)
    s2 = ((np.arange(5)[:, None] - 2) ** 2 + (np.arange(5)[None, :] - 2) ** 2) * 2.3 ** 2
    r = 0.8 * 8
    assert np.allclose(sums[1], 2 * np.sqrt(np.maximum(r * r - s2, 0)), rtol=0, atol=1e-12)
    sampled = pelimor.project(pelimor.phantom3d("sphere", 16), g)
    assert np.abs(sampled - sums).mean() < 0.5
    assert pelimor.phantom3d("voxel", (3, 4, 5)).sum() == 1


def test_photon_noise_is_the_same_on_any_threads():
    g = pelimor.cone_beam(6, angles=5)
    clean = pelimor.analytic_projections("shepp-logan", g)
    noisy = pelimor.photon_noise(clean, g, 1e3, seed=4, threads=1)
    assert np.array_equal(noisy, pelimor.photon_noise(clean, g, 1e3, seed=4, threads=6))
    assert not np.array_equal(noisy, clean)


@pytest.mark.parametrize("call, message", [
    (lambda: pelimor.project(np.zeros((16, 32, 32)), pelimor.cone_beam((32, 32, 32), angles=2)),
     r"volume must have shape \(32, 32, 32\), not \(16, 32, 32\)"),
    (lambda: pelimor.project(np.full((2, 2, 2), np.nan), pelimor.cone_beam(2, angles=2)),
     r"volume must be finite numbers; \[0, 0, 0\] is nan"),
    (lambda: pelimor.cone_beam(8, source_distance=4),
     "source distance must be more than the volume's radius"),
    (lambda: pelimor.cone_beam(0), "columns Nx must be from 1 to 65536"),
    (lambda: pelimor.cone_beam(4, pitch=(0, 1)), "row pitch must be positive and finite"),
    (lambda: pelimor.vector_geometry(4, [[9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]], (3, 3)),
     "column step U of view 0 must not be zero"),
    (lambda: pelimor.vector_geometry(4, [[1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1]], (3, 3)),
     "source of view 0 must lie outside the volume"),
    (lambda: pelimor.cone_beam(4, detector="round"), "detector must be 'flat' or 'cylindrical'"),
    (lambda: pelimor.phantom3d("disc", 4), "phantom3d needs one of"),
])
def test_bad_input_is_refused_naming_the_limit(call, message):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=message):
            call()


def test_a_detector_too_small_warns():
    with pytest.warns(UserWarning, match="the outer voxels miss rays"):
        pelimor.cone_beam(8, detector_shape=(3, 3), angles=4)


def test_the_tool_writes_what_the_module_computes(cli, tmp_path):
    out, geometry_out, matrix = tmp_path / "p.npy", tmp_path / "g.json", tmp_path / "a.mtx"
    cli("project", "--phantom", "shepp-logan", "--shape", "6,8,7", "-L", "2", "--angles", "5",
        "--detector", "cylindrical", "--out", out, "--geometry-out", geometry_out,
        "--matrix", matrix)
    g = pelimor.cone_beam((6, 8, 7), block_length=2, angles=5, detector="cylindrical")
    x = pelimor.phantom3d("shepp-logan", (6, 8, 7), block_length=2)
    assert np.array_equal(np.load(out), pelimor.project(x, g))
    written = json.loads(geometry_out.read_text())
    assert written["detector"] == "cylindrical"
    assert np.array_equal(np.array(written["vectors"]), g.vectors)
    assert (scipy.io.mmread(str(matrix)).tocsr() != pelimor.system_matrix(g)).nnz == 0
    tiff = tmp_path / "p.tif"
    cli("project", "--volume", out, "--geometry", "parallel", "--angles", "3", "--out", tiff)
    assert tiff.stat().st_size > 0


def test_the_tool_refuses_and_writes_nothing(cli, tmp_path):
    out = tmp_path / "p.npy"
    result = cli("project", "--phantom", "sphere", "-N", "8", "--source-distance", "2",
                 "--out", out, check=False)
    assert result.returncode == 2
    assert "source distance must be more than" in result.stderr
    assert not out.exists()
    bad = tmp_path / "bad.npy"
    np.save(bad, np.full((2, 3, 4), np.inf))
    result = cli("project", "--volume", bad, "--out", out, check=False)
    assert result.returncode == 2 and "slice 1, row 1, column 1 is INF, not a finite number" in result.stderr
    assert not out.exists()
