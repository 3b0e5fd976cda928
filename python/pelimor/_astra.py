"""ASTRA's 2D geometry dictionaries as pelimor geometries.

ASTRA (astra-toolbox.com) places its volume in world units with x to the right and y up:
astra.create_vol_geom(rows, cols, min_x, max_x, min_y, max_y) has row 0 at max_y, each pixel
(max_x - min_x) / cols wide. Its projection geometries, as astra.create_proj_geom returns
them and astra.geom_2vec turns them into vectors, with theta in radians:

    parallel     ray (sin theta, -cos theta), detector centre (0, 0),
                 step DetectorWidth (cos theta, sin theta)
    fanflat      source (sin theta, -cos theta) DistanceOriginSource,
                 detector centre (-sin theta, cos theta) DistanceOriginDetector,
                 step DetectorWidth (cos theta, sin theta)
    parallel_vec, fanflat_vec   'Vectors', one row a view: ray or source, detector centre,
                 step, element k at centre + (k - (K - 1) / 2) step

Ours are pixels from the grid's centre with y down, a cell block_length pixels wide, so a
point (x, y) of ASTRA's world is ((x - cx) s, -(y - cy) s) with s = block_length / pixel and
(cx, cy) the volume's centre; a direction or step is (x s, -y s). An ASTRA parallel beam at
theta is then our nominal beam at t = -theta (in degrees), spacing DetectorWidth s, when the
volume is centred on the origin; everything else becomes a vector beam. The sinogram's layout,
(angles, detector elements), is ASTRA's; its sums are in pixels, ASTRA's in world units: they
differ by the factor s.
"""

import math

import numpy as _np

from . import _core

_TYPES = ("parallel", "parallel_vec", "fanflat", "fanflat_vec")


def _volume(vol_geom):
    try:
        rows = int(vol_geom["GridRowCount"])
        cols = int(vol_geom["GridColCount"])
    except (KeyError, TypeError, ValueError):
        raise ValueError("vol_geom must be ASTRA's volume geometry, with GridRowCount and "
                         "GridColCount") from None
    option = vol_geom.get("option", {}) if isinstance(vol_geom, dict) else {}
    min_x = float(option.get("WindowMinX", -cols / 2))
    max_x = float(option.get("WindowMaxX", cols / 2))
    min_y = float(option.get("WindowMinY", -rows / 2))
    max_y = float(option.get("WindowMaxY", rows / 2))
    if rows != cols:
        raise ValueError("the volume must be square, N x N cells (it is %d rows by %d columns)"
                         % (rows, cols))
    width, height = (max_x - min_x) / cols, (max_y - min_y) / rows
    if not (width > 0 and math.isfinite(width)) or not math.isclose(width, height,
                                                                     rel_tol=1e-12):
        raise ValueError("the volume's pixels must be square (they are %r by %r)"
                         % (width, height))
    return rows, width, (min_x + max_x) / 2, (min_y + max_y) / 2


def _field(proj_geom, name):
    try:
        return proj_geom[name]
    except KeyError:
        raise ValueError("proj_geom of type '%s' has no '%s'" % (proj_geom["type"], name)) \
            from None


def _vectors(proj_geom):
    """ASTRA's own vectors of the geometry, as geom_2vec states them."""
    kind = proj_geom["type"]
    if kind.endswith("_vec"):
        vectors = _np.array(_field(proj_geom, "Vectors"), dtype=float)
        if vectors.ndim != 2 or vectors.shape[1] != 6:
            raise ValueError("proj_geom's Vectors must have shape (views, 6), not %r"
                             % (vectors.shape,))
        return vectors
    theta = _np.asarray(_field(proj_geom, "ProjectionAngles"), dtype=float).reshape(-1)
    width = float(_field(proj_geom, "DetectorWidth"))
    sin, cos = _np.sin(theta), _np.cos(theta)
    step = _np.stack([cos * width, sin * width], axis=1)
    if kind == "parallel":
        return _np.concatenate([_np.stack([sin, -cos], axis=1), _np.zeros_like(step), step],
                               axis=1)
    source = float(_field(proj_geom, "DistanceOriginSource"))
    detector = float(_field(proj_geom, "DistanceOriginDetector"))
    return _np.concatenate([_np.stack([sin * source, -cos * source], axis=1),
                            _np.stack([-sin * detector, cos * detector], axis=1), step], axis=1)


def from_astra(proj_geom, vol_geom, block_length=1):
    """The pelimor geometry of ASTRA's 2D projection and volume geometries.

    proj_geom: a dictionary of type 'parallel', 'parallel_vec', 'fanflat' or 'fanflat_vec',
    as astra.create_proj_geom returns it; vol_geom: astra.create_vol_geom's, square with
    square pixels. Each ASTRA pixel becomes a cell block_length pixels wide; the sinogram keeps
    ASTRA's layout, (angles, detector elements), its sums in our pixels (ASTRA's times
    block_length over ASTRA's pixel size). A 'parallel' beam on a volume centred on the
    origin becomes parallel_beam at angles -theta in degrees; the others become vector_beam.
    Raises ValueError for a geometry of another type or a volume that is not square.
    """
    if not isinstance(proj_geom, dict) or proj_geom.get("type") not in _TYPES:
        raise ValueError("proj_geom must be ASTRA's 2D projection geometry, of type %s"
                         % ", ".join("'%s'" % t for t in _TYPES))
    n, pixel, cx, cy = _volume(vol_geom)
    rays = int(_field(proj_geom, "DetectorCount"))
    scale = block_length / pixel
    if proj_geom["type"] == "parallel" and cx == 0 and cy == 0:
        theta = _np.asarray(_field(proj_geom, "ProjectionAngles"), dtype=float).reshape(-1)
        return _core.parallel_beam(n, block_length, angles=_np.degrees(-theta) + 0.0, rays=rays,
                                   spacing=float(_field(proj_geom, "DetectorWidth")) * scale)
    vectors = _vectors(proj_geom)
    ours = _np.empty_like(vectors)
    fan = proj_geom["type"].startswith("fanflat")
    # Points move with the volume's centre, directions only turn and scale.
    ours[:, 0] = (vectors[:, 0] - (cx if fan else 0)) * scale
    ours[:, 1] = -(vectors[:, 1] - (cy if fan else 0)) * scale
    ours[:, 2] = (vectors[:, 2] - cx) * scale
    ours[:, 3] = -(vectors[:, 3] - cy) * scale
    ours[:, 4] = vectors[:, 4] * scale
    ours[:, 5] = -vectors[:, 5] * scale
    return _core.vector_beam(n, ours, kind="fan" if fan else "parallel",
                             block_length=block_length, rays=rays)
