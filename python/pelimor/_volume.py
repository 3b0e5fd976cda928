"""Volumes: exact voxel chords along 3D beams.

A volume is an (Nz, Ny, Nx) float64 array, (slices, rows, columns): row 0 at the top, slice
0 at the smallest z, each voxel a cube block_length pixels wide. Coordinates are pixels from
the volume's centre, x right, y down, z along the slices. Projections are
(views, rows, columns) arrays. Every geometry is its per-view vectors (geometry.vectors,
views x 12: source or ray direction, detector centre, column step U, row step V); pixel
(j, k) of a flat detector lies at C + (k - (Nc - 1) / 2) U + (j - (Nr - 1) / 2) V.

Each ray's voxels are cut by the half-open rule (a voxel holds its faces of smallest
coordinate), so chords add up to the ray's length inside the volume; project is A @ x and
backproject A.T @ y of system_matrix(geometry), bit for bit, on any number of threads.
"""

from . import _core
from ._core import VolumeGeometry


def cone_beam(shape, block_length=1, angles=None, source_distance=None, detector_distance=None,
              detector_shape=None, pitch=None, detector_offset=(0, 0), helical_pitch=0,
              detector="flat"):
    """A circular (or helical) cone beam round the volume's z axis.

    shape: (Nz, Ny, Nx), or n for n x n x n. angles: a count spread over [0, 360), or a list
    of degrees (a helical scan's may pass 360); None is 360. At angle t the source sits at
    -D u + h w and the detector's centre at E u + dc n + (dr + h) w, with
    u = (-sin t, cos t, 0), n = (cos t, sin t, 0), w = (0, 0, 1) and h = helical_pitch t / 360.
    source_distance D (None: 2 L max(Nx, Ny)) and detector_distance E (None: D) in pixels.
    detector_shape (rows, columns) and pitch (row pitch, column pitch) default to the least
    odd counts whose cone covers the volume and one voxel at the centre. detector_offset
    (dr, dc). detector "cylindrical": the columns on the arc of radius D + E round the source,
    the column pitch (and dc) in degrees along it.
    A detector that does not hold the whole volume's shadow warns (UserWarning).
    """
    return _core._cone_beam(shape, block_length, angles, source_distance, detector_distance,
                            detector_shape, pitch, tuple(detector_offset), helical_pitch,
                            detector)


def parallel_beam_3d(shape, block_length=1, angles=None, detector_shape=None, pitch=None,
                     detector_offset=(0, 0)):
    """A parallel beam: at angle t every ray runs along u = (-sin t, cos t, 0).

    angles: a count over [0, 180) or a list of degrees; None is 180. The detector's centre is
    dc n + dr w; detector_shape and pitch default to pitch L, the columns covering the volume's
    circumscribed cylinder and the rows its height (one row per slice).
    """
    return _core._parallel_beam_3d(shape, block_length, angles, detector_shape, pitch,
                                   tuple(detector_offset))


def vector_geometry(shape, vectors, detector_shape, kind="cone", block_length=1):
    """Any geometry, from its per-view vectors: a (views, 12) array.

    Each row: source (kind "parallel": ray direction), detector centre, column step U and
    row step V, in pixels from the volume's centre; detector_shape is (rows, columns).
    Refused: steps that are zero or parallel, a source inside the volume, numbers that are not
    finite.
    """
    return _core._vector_geometry(shape, vectors, tuple(detector_shape), kind, block_length)


def project(volume, geometry, threads=None, progress=False):
    """Every ray sum of the volume: a (views, rows, columns) float64 array, A @ volume.ravel()."""
    return _core._project(volume, geometry, threads, progress)


def backproject(projections, geometry, threads=None, progress=False):
    """The exact transpose: an (Nz, Ny, Nx) array, A.T @ projections.ravel()."""
    return _core._backproject(projections, geometry, threads, progress)


def phantom3d(name, shape, block_length=1):
    """A centred test volume: "shepp-logan" (Kak and Slaney's ten ellipsoids with the modified
    contrast), "sphere" (radius 0.8), "cube" (side 1) or "voxel" (the one voxel
    (Nz // 2, Ny // 2, Nx // 2)); in units of half the volume's width, each voxel the mean of
    4 x 4 x 4 samples."""
    return _core._phantom3d(name, shape, block_length)


def analytic_projections(name, geometry, threads=None):
    """The continuous phantom's exact line integrals along every ray of geometry."""
    return _core._analytic_projections(name, geometry, threads)


def from_astra(proj_geom, vol_geom):
    """The geometry of ASTRA's 3D dictionaries: proj_geom of type "cone", "cone_vec",
    "parallel3d" or "parallel3d_vec", and vol_geom from astra.create_vol_geom(rows, cols,
    slices).

    ASTRA's x, y and z are Pelimor's, its volume array is (slices, rows, columns) as here, and
    its angles are radians; its projections are (rows, views, columns), Pelimor's
    (views, rows, columns): np.transpose(p, (1, 0, 2)) turns one into the other. The volume's
    window must be centred and its voxels cubes of a whole number of units, which becomes the
    block length.
    """
    import numpy as np

    kind = proj_geom.get("type")
    if kind not in ("cone", "cone_vec", "parallel3d", "parallel3d_vec"):
        raise ValueError("from_astra takes the 3D types cone, cone_vec, parallel3d and "
                         "parallel3d_vec, not %r" % (kind,))
    counts = (vol_geom["GridColCount"], vol_geom["GridRowCount"], vol_geom["GridSliceCount"])
    option = vol_geom.get("option", {})
    sides = []
    for axis, count in zip("XYZ", counts):
        low = option.get("WindowMin" + axis, -count / 2)
        high = option.get("WindowMax" + axis, count / 2)
        if low != -high:
            raise ValueError("the volume's window must be centred on 0 along %s (it runs from "
                             "%r to %r)" % (axis.lower(), low, high))
        sides.append((high - low) / count)
    if len(set(sides)) != 1 or sides[0] != int(sides[0]) or sides[0] < 1:
        raise ValueError("the volume's voxels must be cubes of a whole number of units (they "
                         "are %r)" % (tuple(sides),))
    if kind.endswith("_vec"):
        vectors = np.asarray(proj_geom["Vectors"], dtype=float)
    else:
        angles = np.asarray(proj_geom["ProjectionAngles"], dtype=float)
        vectors = np.zeros((len(angles), 12))
        s, c = np.sin(angles), np.cos(angles)
        if kind == "cone":
            vectors[:, 0:2] = np.stack([s, -c], 1) * proj_geom["DistanceOriginSource"]
            vectors[:, 3:5] = np.stack([-s, c], 1) * proj_geom["DistanceOriginDetector"]
        else:
            vectors[:, 0:2] = np.stack([s, -c], 1)
        vectors[:, 6:8] = np.stack([c, s], 1) * proj_geom["DetectorSpacingX"]
        vectors[:, 11] = proj_geom["DetectorSpacingY"]
    beam = "cone" if kind.startswith("cone") else "parallel"
    shape = (counts[2], counts[1], counts[0])
    return vector_geometry(shape, vectors,
                           (proj_geom["DetectorRowCount"], proj_geom["DetectorColCount"]),
                           beam, int(sides[0]))


def _geometry_from_state(state):
    return _core._volume_geometry(state)


def _volume_system_matrix(geometry, threads=None, progress=False):
    import scipy.sparse

    data, indices, indptr, shape = _core._volume_system_matrix_arrays(geometry, threads,
                                                                      progress)
    return scipy.sparse.csr_matrix((data, indices, indptr), shape=shape, copy=False)


def with_volumes(system_matrix, photon_noise):
    """The slice's system_matrix and photon_noise, taking a VolumeGeometry too."""

    def volume_system_matrix(geometry, threads=None, progress=False):
        if isinstance(geometry, VolumeGeometry):
            return _volume_system_matrix(geometry, threads, progress)
        return system_matrix(geometry, threads, progress)

    def volume_photon_noise(sinogram, geometry, photons, electronic_noise=0.0, seed=0,
                            attenuation_unit=None, threads=None):
        if isinstance(geometry, VolumeGeometry):
            return _core._volume_photon_noise(sinogram, geometry, photons, electronic_noise,
                                              seed, attenuation_unit, threads)
        return photon_noise(sinogram, geometry, photons, electronic_noise, seed,
                            attenuation_unit, threads)

    volume_system_matrix.__doc__ = system_matrix.__doc__ + """
    With a VolumeGeometry: (views x rows x columns, Nz x Ny x Nx), row (v Nr + j) Nc + k the
    ray of view v through pixel (j, k), column (k Ny + r) Nx + c the voxel (k, r, c); each
    row's columns in order. A @ x is project(x, geometry).ravel() bit for bit.
    """
    volume_photon_noise.__doc__ = photon_noise.__doc__ + """
    With a VolumeGeometry, sinogram is its (views, rows, columns) projections; each ray's
    generator is seeded from (seed, view, row x columns + column).
    """
    volume_system_matrix.__name__ = "system_matrix"
    volume_photon_noise.__name__ = "photon_noise"
    return volume_system_matrix, volume_photon_noise
