"""Geometry as data: pickling, comparing and printing every kind; vector beams against the
tool; ASTRA's geometries against the formulas its documentation states."""

import math
import pickle

import numpy as np
import pytest

import pelimor

PARALLEL_VECTORS = [[0, 1, 0.5, 0, 1.5, 0.1], [-0.6, 0.8, 0, 0, 0.8, 0.6], [1, 0, 0, -2, 0, 1]]
FAN_VECTORS = [[0, -40, 1, 30, 2, 0], [41, 3, -25, 0, 0.3, 1.9]]

KINDS = [
    pelimor.parallel_beam(8, 2, angles=[0, 22.5, 91], rays=13, spacing=1.25),
    pelimor.parallel_beam(8, 2, angles=5, rays_from="pass"),
    pelimor.parallel_beam(8, 2, angles=5, center=9.25),
    pelimor.fan_beam(8, 2, angles=7, source_distance=60, detector_distance=25,
                     detector_offset=-1.5),
    pelimor.fan_beam(8, 2, angles=7, detector="equiangular"),
    pelimor.vector_beam(8, PARALLEL_VECTORS, block_length=2, rays=17),
    pelimor.vector_beam(8, FAN_VECTORS, kind="fan", block_length=2, rays=19),
]


@pytest.mark.parametrize("geometry", KINDS, ids=repr)
def test_every_kind_pickles_at_every_protocol_and_compares(geometry):
    x = pelimor.phantom("shepp-logan", 8)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(geometry, protocol))
        assert back == geometry and repr(back) == repr(geometry)
        assert np.array_equal(pelimor.sinogram(x, back), pelimor.sinogram(x, geometry))
    others = [g for g in KINDS if g is not geometry]
    assert all(g != geometry for g in others)


def test_vector_beams_print_and_state_their_views():
    fan = KINDS[-1]
    assert repr(fan) == ("pelimor.vector_beam(n=8, vectors=<2 views>, kind='fan', "
                         "block_length=2, rays=19)")
    assert fan.kind == "fan" and fan.shape == (2, 19) and fan.source_distance is None
    assert np.array_equal(fan.vectors, FAN_VECTORS)
    # Each view's angle is where its source sits: 0 with the source above the grid.
    assert fan.angles[0] == 0
    # The named beams are their vectors: -T n for the centre, spacing n for the step.
    g = KINDS[2]
    assert np.allclose(g.vectors[0], [0, 1, -g.detector_offset, 0, 2, 0], atol=1e-15)
    assert KINDS[4].vectors is None  # an arc is not a line of elements
    # What earlier versions pickled still loads.
    old = pelimor.Geometry((2, 8, 13, 1.25, ["0", "22.5", "91"], [0.0, 22.5, 91.0], "nominal"))
    assert old == KINDS[0]


def test_vector_beam_equals_the_tools_vectors_and_geometry_file(cli, tmp_path):
    np.save(tmp_path / "v.npy", np.array(FAN_VECTORS, dtype=float))
    cli("sinogram", "-N", "8", "-L", "2", "--geometry", "fan", "--vectors", tmp_path / "v.npy",
        "--rays", "19", "--phantom", "shepp-logan", "--out", tmp_path / "s.csv", "--geometry-out",
        tmp_path / "g.json")
    lines = (tmp_path / "s.csv").read_text().splitlines()
    assert lines[1] == "# block-length,cells,rays,spacing,angles,vectors"
    assert lines[3:5] == ["# 0,-40,1,30,2,0", "# 41,3,-25,0,0.3,1.9"]
    rows = [[float(v) for v in line.split(",")] for line in lines[6:]]
    angles, sums = np.array([r[0] for r in rows]), np.array([r[1:] for r in rows])
    geometry = KINDS[-1]
    assert np.array_equal(angles, geometry.angles)
    assert np.array_equal(pelimor.sinogram(pelimor.phantom("shepp-logan", 8), geometry), sums)
    # The pickled state is the geometry file's text.
    assert geometry.__reduce__()[1][0] == (tmp_path / "g.json").read_text()


@pytest.mark.parametrize("call,message", [
    (lambda: pelimor.vector_beam(8, np.ones((3, 5)), rays=3), r"shape \(views, 6\), not \(3, 5\)"),
    (lambda: pelimor.vector_beam(8, [[0, 1, 0, 0, np.nan, 1]], rays=3),
     "The step-x of view 0 must be finite"),
    (lambda: pelimor.vector_beam(8, [[0, 1, 0, 0, 0, 0]], rays=3),
     "The step of view 0 must not be zero"),
    (lambda: pelimor.vector_beam(8, [[0, -3, 0, 20, 1, 0]], kind="fan", rays=3),
     "The source of view 0 must lie outside the grid"),
    (lambda: pelimor.vector_beam(8, [[0, 1, 0, 0, 1, 0]]), "rays is needed"),
    (lambda: pelimor.vector_beam(8, [[0, 1, 0, 0, 1, 0]], kind="cone", rays=3),
     "kind must be 'parallel' or 'fan'"),
    (lambda: pelimor.Geometry('{"format": "pelimor geometry", "version": 1}'),
     "the geometry has no \"dimensions\""),
    (lambda: pelimor.reconstruct(np.zeros((3, 17)), KINDS[5], method="fbp"),
     "bp and fbp need a parallel or fan beam"),
])
def test_bad_vectors_are_refused_naming_the_field(call, message):
    with pytest.raises(ValueError, match=message):
        call()


# ASTRA's dictionaries, as astra.create_vol_geom and astra.create_proj_geom return them.
def vol_geom(n, min_x=None, max_x=None, min_y=None, max_y=None):
    return {"GridRowCount": n, "GridColCount": n,
            "option": {"WindowMinX": -n / 2 if min_x is None else min_x,
                       "WindowMaxX": n / 2 if max_x is None else max_x,
                       "WindowMinY": -n / 2 if min_y is None else min_y,
                       "WindowMaxY": n / 2 if max_y is None else max_y}}


def geom_2vec(proj_geom):
    """astra.geom_2vec's formulas, written out as its documentation states them."""
    theta = np.asarray(proj_geom["ProjectionAngles"])
    w = proj_geom["DetectorWidth"]
    rows = []
    for t in theta:
        if proj_geom["type"] == "parallel":
            rows.append([math.sin(t), -math.cos(t), 0, 0, math.cos(t) * w, math.sin(t) * w])
        else:
            s, d = proj_geom["DistanceOriginSource"], proj_geom["DistanceOriginDetector"]
            rows.append([math.sin(t) * s, -math.cos(t) * s, -math.sin(t) * d, math.cos(t) * d,
                         math.cos(t) * w, math.sin(t) * w])
    kind = proj_geom["type"] + "_vec"
    return {"type": kind, "DetectorCount": proj_geom["DetectorCount"], "Vectors": np.array(rows)}


def centroid_column(geometry, n, row, column):
    """Where one cell's projection sits on the detector: the centroid of its sums."""
    cell = np.zeros((n, n))
    cell[row, column] = 1
    s = pelimor.sinogram(cell, geometry)
    k = np.arange(s.shape[1])
    return (s * k).sum(axis=1) / s.sum(axis=1)


# Off the axes: a ray along a cell's edge counts for one side only, which moves a centroid.
THETA = np.array([0.1, 0.4, 1.3, 2.2, 3.9, 5.5])


@pytest.mark.parametrize("window", [(None, None, None, None), (-2.0, 7.0, -5.5, 3.5)])
def test_parallel_geometries_put_each_point_where_astra_does(window):
    n, pixel_size, count, width = 9, 1.0, 241, 0.0625
    volume = vol_geom(n, *window)
    parallel = {"type": "parallel", "DetectorWidth": width, "DetectorCount": count,
                "ProjectionAngles": THETA}
    ours = pelimor.from_astra(parallel, volume, block_length=3)
    as_vectors = pelimor.from_astra(geom_2vec(parallel), volume, block_length=3)
    cell = pelimor.phantom("shepp-logan", n)
    assert np.allclose(pelimor.sinogram(cell, ours), pelimor.sinogram(cell, as_vectors),
                       rtol=0, atol=1e-9)
    if window[0] is None:
        # A centred volume: the nominal beam at -theta, the spacing scaled to our pixels.
        assert ours.kind == "parallel" and ours.vectors is not None
        assert np.allclose(ours.angles, -np.degrees(THETA)) and ours.spacing == 0.1875
    # ASTRA's line x cos theta + y sin theta = t meets the detector at t / w + (K - 1) / 2.
    option = volume["option"]
    row, column = 2, 6
    x = option["WindowMinX"] + (column + 0.5) * pixel_size
    y = option["WindowMaxY"] - (row + 0.5) * pixel_size
    expected = (x * np.cos(THETA) + y * np.sin(THETA)) / width + (count - 1) / 2
    # Sampled every 1/16 of a cell, a box's centroid is off by a hundredth of a pixel at most.
    assert np.allclose(centroid_column(ours, n, row, column) * width, expected * width,
                       atol=1e-2)


def test_fan_geometries_put_each_point_where_astra_does():
    n, count, width, source, detector = 9, 401, 0.05, 30.0, 12.0
    volume = vol_geom(n, -3.0, 6.0, -4.0, 5.0)
    fan = {"type": "fanflat", "DetectorWidth": width, "DetectorCount": count,
           "ProjectionAngles": THETA, "DistanceOriginSource": source,
           "DistanceOriginDetector": detector}
    ours = pelimor.from_astra(fan, volume, block_length=2)
    vec = geom_2vec(fan)
    by_vectors = pelimor.from_astra(vec, volume, block_length=2)
    assert np.allclose(by_vectors.vectors, ours.vectors, rtol=0, atol=1e-12)
    assert ours.kind == "fan" and ours.shape == (len(THETA), count)
    # The line from the source through the point meets the detector at centre + mu u.
    row, column = 6, 1
    p = np.array([-3.0 + column + 0.5, 5.0 - row - 0.5])
    expected = []
    for view in vec["Vectors"]:
        s, d, u = view[0:2], view[2:4], view[4:6]
        lam_mu = np.linalg.solve(np.array([p - s, -u]).T, d - s)
        expected.append(lam_mu[1] + (count - 1) / 2)
    # Magnified by (30 + 12) / 30 at the centre: a column of 0.05 is 0.036 of a pixel there.
    assert np.allclose(centroid_column(ours, n, row, column) * width, np.array(expected) * width,
                       atol=1e-2)


@pytest.mark.parametrize("proj_geom,volume,message", [
    ({"type": "cone"}, vol_geom(4), "of type 'parallel'"),
    ({"type": "parallel", "DetectorWidth": 1, "DetectorCount": 5, "ProjectionAngles": [0]},
     {"GridRowCount": 4, "GridColCount": 5}, "must be square"),
    ({"type": "parallel", "DetectorWidth": 1, "DetectorCount": 5, "ProjectionAngles": [0]},
     vol_geom(4, -2, 2, -1, 1), "pixels must be square"),
    ({"type": "fanflat", "DetectorWidth": 1, "DetectorCount": 5, "ProjectionAngles": [0],
      "DistanceOriginSource": 10}, vol_geom(4), "has no 'DistanceOriginDetector'"),
    ({"type": "fanflat_vec", "DetectorCount": 5, "Vectors": [[0, 1, 2]]}, vol_geom(4),
     r"Vectors must have shape \(views, 6\)"),
])
def test_what_is_not_an_astra_2d_geometry_is_refused(proj_geom, volume, message):
    with pytest.raises(ValueError, match=message):
        pelimor.from_astra(proj_geom, volume)
