import os
import subprocess

import numpy as np
import pytest


@pytest.fixture
def cli():
    """Runs the built pelimor-cli with arguments; returns its standard output."""
    path = os.environ.get("PELIMOR_CLI")
    if not path:
        pytest.skip("PELIMOR_CLI is not set (the tool is not built)")

    def run(*arguments, check=True):
        result = subprocess.run(
            [path, *map(str, arguments)], capture_output=True, text=True, env={"LC_ALL": "C"}
        )
        if check and result.returncode != 0:
            raise AssertionError("pelimor-cli %s: %s" % (" ".join(map(str, arguments)), result.stderr))
        return result

    return run


def read_sinogram_csv(path):
    """The geometry fields and the (angles, rays) sums of a sinogram CSV; Python's float()
    rounds correctly, so the shortest texts the tool writes read back as its doubles."""
    lines = open(path).read().splitlines()
    names = lines[1][2:].split(",")
    fields = dict(zip(names, lines[2][2:].split(",")))
    rows = [line.split(",") for line in lines[4:]]
    angles = np.array([float(r[0]) for r in rows])
    sums = np.array([[float(v) for v in r[1:]] for r in rows])
    return fields, angles, sums
