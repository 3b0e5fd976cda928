#!/usr/bin/env python3
"""A parallel-beam scan as a beamline writes it, for trying the measured-data path.

The projections are the exact line integrals of ellipses (not Pelimor's projector, so that no
inverse crime flatters a reconstruction), turned into counts with a detector gain that varies
across the columns, a dark level, Poisson noise in the projections, flats and darks, the
rotation axis off the detector's middle, and a few detector columns that died after the flats
were taken. It writes a Data Exchange file (/exchange/data, data_white, data_dark, theta in
degrees) and, with --truth, the slice the ellipses make, sampled on the reconstruction's grid.

    python3 scripts/simulate_scan.py scan.h5 --columns 256 --views 360 --rows 4 \\
        --photons 1e4 --axis-offset 3.7 --dead-columns 3 --truth truth.npy

Geometry (Pelimor's): the slice is a grid of columns x columns cells of one pixel, x to the
right, y down, centred on the rotation axis; at angle t detector column j integrates along
(-sin t, cos t) at the offset s = j - center across the beam, center = (columns - 1) / 2 +
the axis offset.
"""

import argparse
import sys

import numpy as np

# (centre x, centre y, semi-axis a, semi-axis b, rotation in degrees, attenuation per pixel),
# lengths in units of the grid's half-width; a head-like slice.
ELLIPSES = [
    (0.0, 0.0, 0.69, 0.92, 0.0, 0.010),
    (0.0, 0.0184, 0.6624, 0.874, 0.0, -0.008),
    (0.22, 0.0, 0.11, 0.31, -18.0, -0.002),
    (-0.22, 0.0, 0.16, 0.41, 18.0, -0.002),
    (0.0, -0.35, 0.21, 0.25, 0.0, 0.003),
    (0.0, -0.1, 0.046, 0.046, 0.0, 0.003),
    (0.0, 0.1, 0.046, 0.046, 0.0, 0.003),
    (-0.08, 0.605, 0.046, 0.023, 0.0, 0.003),
    (0.06, 0.605, 0.023, 0.046, 0.0, 0.003),
]


def ellipses_in_pixels(columns, scale=1.0):
    """The ellipses with lengths in pixels, for a grid of columns cells; attenuation times scale."""
    half = 0.45 * columns  # inside the circle every view sees
    return [(x * half, y * half, a * half, b * half, np.deg2rad(phi), mu * scale * 256.0 / columns)
            for x, y, a, b, phi, mu in ELLIPSES]


def line_integrals(ellipses, theta_degrees, offsets):
    """(views, len(offsets)) exact line integrals: at angle t the ray at offset s is the line
    x cos t + y sin t = s."""
    t = np.deg2rad(np.asarray(theta_degrees, dtype=np.float64))[:, None]
    s = np.asarray(offsets, dtype=np.float64)[None, :]
    total = np.zeros((t.shape[0], s.shape[1]))
    for x0, y0, a, b, phi, mu in ellipses:
        s0 = x0 * np.cos(t) + y0 * np.sin(t)
        alpha = t - phi
        r2 = (a * np.cos(alpha)) ** 2 + (b * np.sin(alpha)) ** 2
        d2 = r2 - (s - s0) ** 2
        total += np.where(d2 > 0, 2.0 * mu * a * b / r2 * np.sqrt(np.clip(d2, 0, None)), 0.0)
    return total


def truth_slice(ellipses, columns, supersample=4):
    """The attenuation on the columns x columns grid, each cell the mean of supersample^2
    points."""
    step = 1.0 / supersample
    sub = (np.arange(supersample) + 0.5) * step
    centres = np.arange(columns) - columns / 2.0
    coords = (centres[:, None] + sub[None, :]).ravel()
    x = coords[None, :]
    y = coords[:, None]
    image = np.zeros((coords.size, coords.size))
    for x0, y0, a, b, phi, mu in ellipses:
        c, s = np.cos(phi), np.sin(phi)
        u = (x - x0) * c + (y - y0) * s
        v = -(x - x0) * s + (y - y0) * c
        image += np.where((u / a) ** 2 + (v / b) ** 2 <= 1.0, mu, 0.0)
    return image.reshape(columns, supersample, columns, supersample).mean(axis=(1, 3))


def simulate(columns=256, views=360, rows=4, photons=1e4, axis_offset=3.7, dead_columns=3,
             flats=10, darks=10, dark_level=100.0, seed=0, full_turn=False):
    """(projections, flats, darks, theta, truth, center, dead): counts as uint16, theta in
    degrees over [0, 180] (both ends, so that registration finds its pair) or [0, 360)."""
    rng = np.random.default_rng(seed)
    theta = (np.arange(views) * (360.0 / views) if full_turn
             else np.linspace(0.0, 180.0, views))
    center = (columns - 1) / 2.0 + axis_offset
    offsets = np.arange(columns) - center
    ellipses = ellipses_in_pixels(columns)
    sums = line_integrals(ellipses, theta, offsets)
    gain = 1.0 + 0.08 * np.sin(np.arange(columns) * (2 * np.pi / 37.0))
    open_beam = photons * gain
    proj = np.empty((views, rows, columns), dtype=np.uint16)
    for r in range(rows):
        mean = open_beam[None, :] * np.exp(-sums)
        proj[:, r, :] = np.clip(rng.poisson(mean) + rng.poisson(dark_level, mean.shape), 0, 65535)
    white = np.clip(rng.poisson(np.broadcast_to(open_beam, (flats, rows, columns)))
                    + rng.poisson(dark_level, (flats, rows, columns)), 0, 65535).astype(np.uint16)
    dark = rng.poisson(dark_level, (darks, rows, columns)).astype(np.uint16)
    dead = np.array([], dtype=np.int64)
    if dead_columns:
        # Off the axis's own column, where a ring would shrink to a dot.
        dead = np.sort(rng.choice(np.arange(columns // 8, columns - columns // 8),
                                  size=dead_columns, replace=False))
        proj[:, :, dead] = rng.poisson(dark_level, (views, rows, dead.size))
    return proj, white, dark, theta, truth_slice(ellipses, columns), center, dead


def write_dxchange(path, projections, flats, darks, theta):
    import h5py

    with h5py.File(path, "w") as f:
        f.create_dataset("/exchange/data", data=projections)
        f.create_dataset("/exchange/data_white", data=flats)
        f.create_dataset("/exchange/data_dark", data=darks)
        f.create_dataset("/exchange/theta", data=np.asarray(theta, dtype=np.float64))
        f["/exchange/theta"].attrs["units"] = "degrees"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("path", help="the Data Exchange file to write (.h5)")
    parser.add_argument("--columns", type=int, default=256)
    parser.add_argument("--views", type=int, default=360)
    parser.add_argument("--rows", type=int, default=4)
    parser.add_argument("--photons", type=float, default=1e4, help="open-beam counts per pixel")
    parser.add_argument("--axis-offset", type=float, default=3.7,
                        help="pixels from the detector's middle to the axis (default 3.7)")
    parser.add_argument("--dead-columns", type=int, default=3)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--full-turn", action="store_true", help="views over [0, 360)")
    parser.add_argument("--truth", help="write the true slice here (.npy)")
    args = parser.parse_args(argv)
    proj, white, dark, theta, truth, center, dead = simulate(
        args.columns, args.views, args.rows, args.photons, args.axis_offset, args.dead_columns,
        seed=args.seed, full_turn=args.full_turn)
    write_dxchange(args.path, proj, white, dark, theta)
    if args.truth:
        np.save(args.truth, truth)
    print("%s: %d views x %d rows x %d columns, axis at column %.6g, dead columns %s"
          % (args.path, proj.shape[0], proj.shape[1], proj.shape[2], center,
             ", ".join(str(c) for c in dead) or "none"), file=sys.stderr)


if __name__ == "__main__":
    main()
