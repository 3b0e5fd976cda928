"""FDK of a volume on a LocalCluster of worker processes (one thread each), each slab written
to a file of its own: the workers' peak memory against their limit, and the result against
one process.

    /usr/bin/python3 bench/python/dask_volume.py BUILD [--n 256] [--views 90] [--limit 1GB]
"""
import argparse
import os
import resource
import sys
import tempfile
import time

import numpy as np


def peak_rss():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--n", type=int, default=256)
    parser.add_argument("--views", type=int, default=90)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--limit", default="1GB")
    parser.add_argument("--slices", type=int, default=4)
    parser.add_argument("--views-per-task", type=int, default=None)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import dask.array as da
    from dask.distributed import Client, LocalCluster
    from dask.utils import parse_bytes

    import pelimor

    g = pelimor.cone_beam(args.n, angles=args.views)
    rng = np.random.default_rng(0)
    projections = rng.random(g.shape)
    volume_bytes = 8 * args.n ** 3
    limit = parse_bytes(args.limit)
    print(f"volume {args.n}^3: {volume_bytes / 2**20:.0f} MiB; projections {g.shape}: "
          f"{projections.nbytes / 2**20:.0f} MiB; {args.workers} workers of "
          f"{limit / 2**20:.0f} MiB")
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      memory_limit=limit, dashboard_address=None, silence_logs=50) as cluster:
        with Client(cluster) as client:
            start = time.perf_counter()
            lazy = pelimor.dask.fdk(projections, g, slices=args.slices, views=args.views_per_task)
            # Each slab goes to a file of its own as it is done: the whole volume never meets
            # in one process, and no worker keeps the slabs it made.
            with tempfile.TemporaryDirectory() as folder:
                da.to_npy_stack(folder, lazy, axis=0)
                seconds = time.perf_counter() - start
                peaks = client.run(peak_rss)
                checksum = sum(float(np.load(os.path.join(folder, name)).sum())
                               for name in os.listdir(folder) if name.endswith(".npy"))
    worst = max(peaks.values())
    print(f"fdk: {seconds:.1f} s; workers' peak RSS {sorted(int(p / 2**20) for p in peaks.values())} "
          f"MiB, the largest {worst / limit:.2f} of the limit")
    whole = pelimor.reconstruct(projections, g, method="fdk")
    print(f"one process: sum {whole.sum():.12g}, cluster {checksum:.12g}")
    return 0 if worst <= limit else 1


if __name__ == "__main__":
    sys.exit(main())
