#!/usr/bin/python3
"""A synchrotron-sized slice and block: pelimor beside skimage.transform.iradon, in one run.

  - FBP (ramp, linear) of one 2048-column, 1500-view slice on THREADS threads (default 15),
    by pelimor.reconstruct_scan and by pelimor.reconstruct, against iradon on the same
    sinogram (ramp, linear, circle=True, output 2048 x 2048): medians and the ratio;
  - the pre-processing of a block of ROWS detector rows (default 100) of that scan (normalize,
    minus_log, remove_stripes by sorting and by interpolation), each against reading the block
    from its Data Exchange file with h5py.

The scan comes from scripts/simulate_scan.py (the ellipses' exact line integrals). Run with
Debian's Python (python3-skimage, python3-h5py), from the repository, after a Release build:
  /usr/bin/python3 bench/tomography/scan_bench.py [BUILD_DIR] [--rounds 3] [--threads 15]
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import simulate_scan  # noqa: E402

COLUMNS, VIEWS = 2048, 1500


def median_time(function, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--iradon-rounds", type=int, default=1)
    parser.add_argument("--threads", type=int, default=15)
    parser.add_argument("--rows", type=int, default=100)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import h5py
    import pelimor
    from skimage.transform import iradon

    print("one slice: %d columns, %d views over [0, 180]; %d threads; medians of %d rounds"
          % (COLUMNS, VIEWS, args.threads, args.rounds))
    proj, white, dark, theta, _, center, _ = simulate_scan.simulate(
        columns=COLUMNS, views=VIEWS, rows=1, photons=1e4, dead_columns=0)
    sinogram = pelimor.minus_log(pelimor.normalize(proj, white, dark))[:, 0, :]
    geometry = pelimor.parallel_beam(COLUMNS, angles=theta, rays=COLUMNS, center=center)
    scan = (proj, white, dark, theta)
    t_scan = median_time(lambda: pelimor.reconstruct_scan(scan, center=center,
                                                          threads=args.threads), args.rounds)
    t_fbp = median_time(lambda: pelimor.reconstruct(sinogram, geometry, "fbp",
                                                    threads=args.threads), args.rounds)
    # iradon's theta turns the other way, and it wants (rays, angles); the axis on its centre
    # column: the sinogram is shifted by whole pixels... its timing does not depend on that.
    t_iradon = median_time(lambda: iradon(sinogram.T, theta=-theta, circle=True,
                                          output_size=COLUMNS, filter_name="ramp",
                                          interpolation="linear"), args.iradon_rounds)
    print("  pelimor.reconstruct_scan (normalise, -log, FBP): %.3f s" % t_scan)
    print("  pelimor.reconstruct fbp: %.3f s" % t_fbp)
    print("  skimage iradon: %.3f s (median of %d)" % (t_iradon, args.iradon_rounds))
    print("  ratio iradon / reconstruct_scan: %.1f x; iradon / reconstruct: %.1f x"
          % (t_iradon / t_scan, t_iradon / t_fbp))

    print("a block of %d rows x %d views x %d columns (uint16)" % (args.rows, VIEWS, COLUMNS))
    proj, white, dark, theta, _, center, _ = simulate_scan.simulate(
        columns=COLUMNS, views=VIEWS, rows=args.rows, photons=1e4, dead_columns=3)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "block.h5")
        simulate_scan.write_dxchange(path, proj, white, dark, theta)
        del proj, white, dark
        t_read = median_time(lambda: pelimor.read_dxchange(path), args.rounds)
        p, f, d, theta = pelimor.read_dxchange(path)
    steps = {}
    steps["normalize"] = median_time(lambda: pelimor.normalize(p, f, d), args.rounds)
    t = pelimor.normalize(p, f, d)
    steps["minus_log"] = median_time(lambda: pelimor.minus_log(t), args.rounds)
    s = pelimor.minus_log(t)
    del t
    steps["remove_stripes sorting (size 21)"] = median_time(
        lambda: pelimor.remove_stripes(s, "sorting"), args.rounds)
    steps["remove_stripes interpolation"] = median_time(
        lambda: pelimor.remove_stripes(s, "interpolation"), args.rounds)
    print("  reading (h5py): %.3f s" % t_read)
    for name, seconds in steps.items():
        print("  %s: %.3f s, %.2f x the reading" % (name, seconds, seconds / t_read))


if __name__ == "__main__":
    main()
