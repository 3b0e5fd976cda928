"""README's Python examples run as shown: the figure, and the Dask stack as a script and pasted."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_the_figure_example_runs(tmp_path):
    text = README.read_text()
    section = text[text.index("## From Python"):]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    assert "savefig" in example
    result = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, capture_output=True,
                            text=True, env=dict(os.environ, MPLBACKEND="Agg"), timeout=600)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("pelimor.parallel_beam(n=128, block_length=1, angles=<90")
    assert (tmp_path / "pelimor.png").stat().st_size > 10000


def test_the_dask_example_runs_as_a_script_and_pasted_into_python(tmp_path):
    pytest.importorskip("distributed")
    text = README.read_text()
    section = text[text.index("## From Python"):]
    example = next(block for block in re.findall(r"```python\n(.*?)```", section, re.S)
                   if "dask" in block)
    script = tmp_path / "stack.py"
    script.write_text(example)
    env = dict(os.environ, PYTHONPATH=os.path.abspath(os.environ.get("PYTHONPATH", "")))
    for how in (dict(args=[sys.executable, str(script)]),
                dict(args=[sys.executable, "-i", "-q"], input=example + "\nexit()\n")):
        result = subprocess.run(**how, cwd=tmp_path, capture_output=True, text=True, env=env,
                                timeout=120)
        assert result.returncode == 0, result.stderr[-2000:]
        assert "(16, 128, 128)" in result.stdout, result.stderr[-2000:]
        assert "bootstrapping phase" not in result.stderr
