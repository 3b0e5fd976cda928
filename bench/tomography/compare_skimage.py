#!/usr/bin/python3
"""Pelimor beside scikit-image on the same modified Shepp-Logan head, in one run.

N = 256, L = 1, 180 angles over [0, 180), the default rays. Prints medians and ratios:
  - the sinogram on one thread against skimage.transform.radon(circle=False) and, per crossed
    cell, against the plain walk along the same rays, and on all threads against one;
  - the RMSE of filtered backprojection (ramp) against iradon's, and of SIRT after 200
    iterations (relaxation 1, 1.9, and 1.9 with the floor at 0) against the FBP's;
  - the RMSE of SART after 1, 2 and 5 passes (its defaults, relaxation 0.15, and the floor at
    0) against iradon_sart's (relaxation 0.15, each pass started from the one before, on
    radon's circle=True sinogram, which is what iradon_sart takes), and SIRT 200 against the
    same;
  - the RMSE of FBP with each filter and interpolation that both have against iradon's on
    radon(circle=False) of the same image, and on pelimor's own sinogram of the head at
    N = 255 (odd, so that iradon's centre pixel is the grid's centre) how far pelimor's
    bp and fbp are from iradon's on the same sums: the scale and the filters are iradon's;
  - FBP's speed on one thread beside iradon's on the same sums at N = 256 and 1024;
  - the system matrix's memory at N = 64, 128, 256 and how it grows.
Every ratio against a peer is pelimor's figure over the peer's. The run exits with status 1,
naming them, when figures miss their targets.

Run with Debian's Python (python3-skimage), from the repository, after a Release build:
  /usr/bin/python3 bench/tomography/compare_skimage.py [BUILD_DIR] [--rounds 5]
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from skimage.transform import iradon, iradon_sart, radon

N = 256
ANGLES = 180


def pelimor(build, *args):
    done = subprocess.run([os.path.join(build, "cli", "pelimor-cli"), *args],
                          capture_output=True, text=True, check=True)
    return done.stderr


def bench(build, pattern):
    done = subprocess.run(
        [os.path.join(build, "bench", "tomography", "tomography_bench"),
         "--benchmark_filter=" + pattern, "--benchmark_format=json"],
        capture_output=True, text=True, check=True)
    return json.loads(done.stdout)["benchmarks"]


def rmse_of(report):
    return float(re.search(r"RMSE (\S+),", report).group(1))


SART_PASSES = (1, 2, 5)

# The targets missed, named as printed.
MISSED = []


def check(name, met):
    if not met:
        MISSED.append(name)


def compare_sart(build, folder, phantom, theta, sinogram_path, phantom_path, sirt_200):
    def ours(passes, *extra):
        return rmse_of(pelimor(build, "reconstruct", "--method", "sart", "--iterations",
                               str(passes), *extra, "--sinogram", sinogram_path, "--truth",
                               phantom_path, "--out", os.path.join(folder, "sart.tsv")))

    # iradon_sart adds to the image it is given, so each pass starts from a copy.
    sk_sinogram = radon(phantom, theta=theta, circle=True)
    image = None
    skimage = {}
    for passes in range(1, max(SART_PASSES) + 1):
        image = iradon_sart(sk_sinogram, theta=theta, relaxation=0.15,
                            image=None if image is None else image.copy())
        if passes in SART_PASSES:
            skimage[passes] = float(np.sqrt(np.mean((image - phantom) ** 2)))
    print("SART, RMSE against the phantom (target: pelimor <= iradon_sart at 1 and 2 passes):")
    print("  passes   iradon_sart 0.15   pelimor (defaults)  ratio   pelimor 0.15  ratio"
          "   --nonnegative  ratio")
    for passes in SART_PASSES:
        default, small = ours(passes), ours(passes, "--relaxation", "0.15")
        floored = ours(passes, "--nonnegative")
        sk = skimage[passes]
        print(f"  {passes:6d}   {sk:16.6f}   {default:18.6f}  {default / sk:5.3f}   "
              f"{small:12.6f}  {small / sk:5.3f}   {floored:13.6f}  {floored / sk:5.3f}")
        if passes in (1, 2):
            check(f"SART {passes} passes against iradon_sart", default <= sk)
    for name, value in sirt_200:
        print(f"  {name:34s} {value:.6f}   / iradon_sart after 1, 2, 5: " +
              ", ".join(f"{value / skimage[p]:.3f}" for p in SART_PASSES))


FILTERS = ("ramp", "shepp-logan", "cosine", "hamming", "hann", "none")
INTERPOLATIONS = ("linear", "nearest", "cubic")


def read_sinogram(path):
    rows = [line.split(",") for line in open(path).read().splitlines()
            if not line.startswith("#")][1:]
    return (np.array([[float(x) for x in row[1:]] for row in rows]),
            np.array([float(row[0]) for row in rows]))


def compare_fbp(build, folder, phantom, theta, sinogram_path, phantom_path):
    def ours(path, filter_name, interpolation, *truth):
        out = os.path.join(folder, "fbp.tsv")
        report = pelimor(build, "reconstruct", "--method", "fbp", "--filter", filter_name,
                         "--interpolation", interpolation, "--sinogram", path, *truth,
                         "--out", out)
        return report, np.loadtxt(out, delimiter="\t")

    def sk_name(filter_name):
        return None if filter_name == "none" else filter_name

    sk_sinogram = radon(phantom, theta=theta, circle=False)
    print("FBP, RMSE against the phantom; iradon on radon(circle=False) of the same image "
          "(target: pelimor <= iradon at linear, the default):")
    print("  filter        interpolation    iradon    pelimor   ratio")
    for interpolation in INTERPOLATIONS:
        for filter_name in FILTERS:
            report, _ = ours(sinogram_path, filter_name, interpolation, "--truth", phantom_path)
            mine = rmse_of(report)
            sk = iradon(sk_sinogram, theta=theta, circle=False, output_size=N,
                        filter_name=sk_name(filter_name), interpolation=interpolation)
            sk_rmse = float(np.sqrt(np.mean((sk - phantom) ** 2)))
            print(f"  {filter_name:12s}  {interpolation:13s} {sk_rmse:9.6f}  {mine:9.6f}  "
                  f"{mine / sk_rmse:6.3f}")
            # Without a filter both are plain backprojections, blurred far past the phantom's
            # values: their RMSEs agree to a few parts in 10^5 and say nothing of either.
            if interpolation == "linear" and filter_name != "none":
                check(f"FBP {filter_name} linear RMSE against iradon", mine <= sk_rmse)

    # The same sums through both. iradon's angles turn the other way, so its image is
    # pelimor's upside down; nearest may take the other ray where a centre lies half way.
    odd = N - 1
    odd_path = os.path.join(folder, "odd.csv")
    pelimor(build, "sinogram", "--phantom", "shepp-logan", "-N", str(odd), "-L", "1",
            "--angles", str(ANGLES), "--out", odd_path)
    sums, degrees = read_sinogram(odd_path)
    print(f"bp (fbp none) and fbp beside iradon on pelimor's sinogram at N={odd}: "
          "max |pelimor - iradon| / max |iradon|")
    print("  filter        " + "".join(f"{name:>12s}" for name in INTERPOLATIONS))
    for filter_name in FILTERS:
        row = []
        for interpolation in INTERPOLATIONS:
            _, mine = ours(odd_path, filter_name, interpolation)
            sk = iradon(sums.T, theta=degrees, circle=False, output_size=odd,
                        filter_name=sk_name(filter_name), interpolation=interpolation)[::-1]
            row.append(np.abs(mine - sk).max() / np.abs(sk).max())
        print(f"  {filter_name:12s}  " + "".join(f"{v:12.2e}" for v in row))


def compare_fbp_speed(build, folder, rounds):
    """FBP (ramp, linear) beside iradon on the same sums, kernel against kernel: the bench's
    BM_Fbp and iradon on pelimor's own sinogram of the head, rounds alternating."""
    print(f"FBP ramp linear, {ANGLES} angles, medians of {rounds} rounds "
          "(target: pelimor 1 thread no slower than iradon):")
    print("      N   iradon ms   pelimor 1 thread ms   pelimor / iradon   pelimor all threads ms")
    for n in (256, 1024):
        path = os.path.join(folder, f"fbp-speed-{n}.csv")
        pelimor(build, "sinogram", "--phantom", "shepp-logan", "-N", str(n), "-L", "1",
                "--angles", str(ANGLES), "--out", path)
        sums, degrees = read_sinogram(path)
        one, many, skimage = [], [], []
        for _ in range(rounds):
            for b in bench(build, f"BM_Fbp/{n}/"):
                (one if b["name"].startswith(f"BM_Fbp/{n}/1/") else many).append(b["real_time"])
            start = time.perf_counter()
            iradon(sums.T, theta=degrees, circle=False, output_size=n, filter_name="ramp",
                   interpolation="linear")
            skimage.append((time.perf_counter() - start) * 1000.0)
        one_ms, many_ms, sk_ms = (statistics.median(v) for v in (one, many, skimage))
        print(f"  {n:5d}   {sk_ms:9.1f}   {one_ms:19.1f}   {one_ms / sk_ms:16.2f}   "
              f"{many_ms:22.1f}")
        check(f"FBP speed at N={n} against iradon", one_ms <= sk_ms)


def compare_disc(build, folder):
    """FBP of a uniform disc: the signed mean error over the cells at least 4 cells inside its
    edge, against the disc's value (target: below 5e-5 for every filter)."""
    from scipy.ndimage import binary_erosion
    sinogram_path = os.path.join(folder, "disc.csv")
    truth_path = os.path.join(folder, "disc.tsv")
    pelimor(build, "sinogram", "--phantom", "disc", "-N", str(N), "-L", "1", "--angles", "360",
            "--spacing", "1", "--save-values", truth_path, "--out", sinogram_path)
    truth = np.loadtxt(truth_path, delimiter="\t")
    value = truth.max()
    inside = binary_erosion(truth == value, iterations=4)
    print(f"FBP of a uniform disc (value {value:g}), N={N}, 360 angles, spacing 1: mean error "
          "over its inner cells / value (target < 5e-5)")
    for filter_name in FILTERS[:-1]:
        out = os.path.join(folder, "disc-fbp.tsv")
        pelimor(build, "reconstruct", "--method", "fbp", "--filter", filter_name, "--sinogram",
                sinogram_path, "--out", out)
        error = float(np.mean(np.loadtxt(out, delimiter="\t")[inside] - value)) / value
        print(f"  {filter_name:12s}  {error:+.2e}")
        check(f"disc FBP {filter_name} mean error", abs(error) < 5e-5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    build = options.build
    theta = np.arange(ANGLES) * 180.0 / ANGLES

    with tempfile.TemporaryDirectory() as folder:
        phantom_path = os.path.join(folder, "phantom.tsv")
        sinogram_path = os.path.join(folder, "sino.csv")
        pelimor(build, "sinogram", "--phantom", "shepp-logan", "-N", str(N), "-L", "1",
                "--angles", str(ANGLES), "--save-values", phantom_path, "--out", sinogram_path)
        phantom = np.loadtxt(phantom_path, delimiter="\t")

        # Speed: rounds alternate between the two, so that the machine's load hits both alike.
        one, many, skimage, per_cell, walk_per_cell = [], [], [], [], []
        threads = 0
        for _ in range(options.rounds):
            for b in bench(build, "BM_Sinogram"):
                if b["name"].startswith("BM_SinogramPlainWalk/"):
                    walk_per_cell.append(b["per_cell"])
                elif b["name"].startswith("BM_Sinogram/256/1/"):
                    one.append(b["real_time"])
                    per_cell.append(b["per_cell"])
                else:
                    many.append(b["real_time"])
                    threads = int(b["threads"])
            start = time.perf_counter()
            radon(phantom, theta=theta, circle=False)
            skimage.append((time.perf_counter() - start) * 1000.0)
        one_ms, many_ms, sk_ms = (statistics.median(v) for v in (one, many, skimage))
        cores = os.cpu_count()
        print(f"sinogram N={N} L=1 {ANGLES} angles, medians of {options.rounds} rounds:")
        print(f"  pelimor, 1 thread      {one_ms:9.1f} ms")
        print(f"  pelimor, {threads:2d} threads    {many_ms:9.1f} ms")
        print(f"  skimage radon          {sk_ms:9.1f} ms (circle=False)")
        print(f"  pelimor 1 thread / radon:      {one_ms / sk_ms:6.2f}  (target <= 0.5)")
        check("sinogram speed against radon", one_ms / sk_ms <= 0.5)
        cell_ns, walk_ns = (statistics.median(v) * 1e9 for v in (per_cell, walk_per_cell))
        print(f"  per crossed cell: pelimor {cell_ns:.2f} ns, the plain walk {walk_ns:.2f} ns, "
              f"ratio {cell_ns / walk_ns:.2f}  (target <= 2)")
        check("per crossed cell against the plain walk", cell_ns / walk_ns <= 2)
        target = 0.7 * min(cores, 8)
        print(f"  1 thread / {threads} threads:          {one_ms / many_ms:6.2f}  "
              f"(target >= 0.7 x min({cores}, 8) = {target:.1f})")
        check(f"scaling on {threads} threads", one_ms / many_ms >= target)

        # Quality against the phantom.
        fbp = rmse_of(pelimor(build, "reconstruct", "--method", "fbp", "--filter", "ramp",
                              "--sinogram", sinogram_path, "--truth", phantom_path,
                              "--out", os.path.join(folder, "fbp.tsv")))
        def sirt(*extra):
            return rmse_of(pelimor(build, "reconstruct", "--method", "sirt", "--iterations",
                                   "200", *extra, "--sinogram", sinogram_path, "--truth",
                                   phantom_path, "--out", os.path.join(folder, "sirt.tsv")))
        sirt_plain = sirt()
        sirt_fast = sirt("--relaxation", "1.9")
        sirt_bounded = sirt("--relaxation", "1.9", "--nonnegative")
        sk_sinogram = radon(phantom, theta=theta, circle=False)
        sk_fbp = iradon(sk_sinogram, theta=theta, circle=False, filter_name="ramp",
                        output_size=N)
        sk_rmse = float(np.sqrt(np.mean((sk_fbp - phantom) ** 2)))
        print("RMSE against the phantom:")
        print(f"  pelimor FBP ramp       {fbp:.6f}")
        print(f"  skimage iradon ramp    {sk_rmse:.6f}   pelimor / skimage {fbp / sk_rmse:.3f} "
              "(target <= 1)")
        check("FBP RMSE against iradon", fbp <= sk_rmse)
        print(f"  pelimor SIRT 200, relaxation 1     {sirt_plain:.6f}   SIRT / FBP "
              f"{sirt_plain / fbp:.3f}")
        print(f"  pelimor SIRT 200, relaxation 1.9   {sirt_fast:.6f}   SIRT / FBP "
              f"{sirt_fast / fbp:.3f} (target < 1)")
        check("SIRT 200 at 1.9 against FBP", sirt_fast < fbp)
        print(f"  the same, --nonnegative            {sirt_bounded:.6f}   SIRT / FBP "
              f"{sirt_bounded / fbp:.3f}")
        compare_sart(build, folder, phantom, theta, sinogram_path, phantom_path,
                     [("pelimor SIRT 200, relaxation 1", sirt_plain),
                      ("pelimor SIRT 200, relaxation 1.9", sirt_fast)])
        compare_fbp(build, folder, phantom, theta, sinogram_path, phantom_path)
        compare_disc(build, folder)
        compare_fbp_speed(build, folder, options.rounds)

    print(f"system matrix, L=1, {ANGLES} angles:")
    previous = None
    for b in bench(build, "BM_SystemMatrix"):
        n = int(b["name"].split("/")[1])
        growth = f"  x{b['MiB'] / previous:.2f} from N/2" if previous else ""
        print(f"  N={n:4d}: {b['MiB']:8.1f} MiB, {int(b['entries']):10d} entries, "
              f"bound {b['bound_MiB']:.0f} MiB{growth}")
        previous = b["MiB"]

    if MISSED:
        print("targets missed: " + "; ".join(MISSED), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
