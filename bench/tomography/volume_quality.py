"""FDK and the volume iterations against the sampled head, from its analytic projections.

    /usr/bin/python3 bench/tomography/volume_quality.py BUILD [--n 128]

- FDK's central slice against the 2D fan FBP of the middle detector row (the same slice's fan
  data), for the full turn, a short scan with Parker's weights and a displaced detector;
- SIRT, CGLS, OS-SART, MLEM and TV (its default weight, 60 iterations) on noisy projections
  of the 64^3 head (90 views): whether each residual falls every iteration, and each RMSE
  against FDK's.
"""
import argparse
import math
import os
import sys

import numpy as np


def rmse(a, b, mask):
    return float(np.sqrt(((a - b)[mask] ** 2).mean()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--n", type=int, default=128)
    parser.add_argument("--iterations", type=int, default=20)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import warnings
    warnings.simplefilter("ignore")
    import pelimor

    n = args.n
    shape = (n + 1, n, n)  # an odd count of slices: the middle one lies on the orbit
    truth = pelimor.phantom3d("shepp-logan", shape)
    middle = shape[0] // 2
    yy, xx = np.mgrid[:n, :n]
    inside = (xx + 0.5 - n / 2) ** 2 + (yy + 0.5 - n / 2) ** 2 < (0.45 * n) ** 2

    full = pelimor.cone_beam(shape, angles=360)
    rows, columns = full.detector_shape
    p = pelimor.analytic_projections("shepp-logan", full)
    fdk = pelimor.reconstruct(p, full)
    d = 2.0 * n
    fan = pelimor.fan_beam(n, angles=360, source_distance=d, detector_distance=d,
                           rays=columns, pitch=float(full.vectors[0][6:9] @ [1, 0, 0]) or 2.0)
    fan_sinogram = p[:, rows // 2, :]
    fbp = pelimor.reconstruct(fan_sinogram, fan, method="fbp")
    e_fdk, e_fbp = rmse(fdk[middle], truth[middle], inside), rmse(fbp, truth[middle], inside)
    print(f"full turn, 360 views: FDK central slice RMSE {e_fdk:.5f}, 2D fan FBP {e_fbp:.5f}, "
          f"ratio {e_fdk / e_fbp:.3f} (target <= 1.2)")

    half_fan = math.degrees(math.atan((columns - 1) / 2 * 2.0 / (2 * d)))
    span = 180 + 2 * half_fan + 4
    views = int(round(span))
    short = pelimor.cone_beam(shape, angles=[span * j / views for j in range(views)])
    e_short = rmse(pelimor.reconstruct(pelimor.analytic_projections("shepp-logan", short),
                                       short)[middle], truth[middle], inside)
    print(f"short scan over {span:.1f} degrees ({views} views), Parker: RMSE {e_short:.5f}, "
          f"{e_short / e_fdk:.3f} of the full turn (target <= 1.5)")

    shift = 0.3 * columns * 2.0
    displaced = pelimor.cone_beam(shape, angles=360, detector_offset=(0.0, shift),
                                  detector_shape=(rows, columns))
    e_shift = rmse(pelimor.reconstruct(pelimor.analytic_projections("shepp-logan", displaced),
                                       displaced)[middle], truth[middle], inside)
    print(f"detector displaced by {shift:.0f} px (a half fan and its band): RMSE {e_shift:.5f}, "
          f"{e_shift / e_fdk:.3f} of the full turn (target <= 1.5)")

    m = 64
    small = pelimor.cone_beam(m, angles=90)
    head = pelimor.phantom3d("shepp-logan", m)
    clean = pelimor.analytic_projections("shepp-logan", small)
    noisy = pelimor.photon_noise(clean, small, 1e4)
    yy, xx = np.mgrid[:m, :m]
    body = np.broadcast_to((xx + 0.5 - m / 2) ** 2 + (yy + 0.5 - m / 2) ** 2 < (0.45 * m) ** 2,
                           head.shape)
    e_fdk64 = rmse(pelimor.reconstruct(noisy, small), head, body)
    print(f"64^3, 90 views, 10^4 photons: FDK RMSE {e_fdk64:.5f}")
    for method, extra in (("sirt", {}), ("cgls", {}), ("os-sart", {}), ("mlem", {}),
                          ("tv", {"nonnegative": True, "iterations": 60})):
        objectives = []
        # The callback hands on the residual ||b - A x|| of each iteration.
        options = dict({"iterations": args.iterations}, **extra)
        image = pelimor.reconstruct(noisy, small, method=method,
                                    callback=lambda i, x, r: objectives.append(r), **options)
        falls = all(b <= a for a, b in zip(objectives, objectives[1:]))
        print(f"  {method:8s} RMSE {rmse(image, head, body):.5f}; residual falls every "
              f"iteration: {falls}")


if __name__ == "__main__":
    main()
