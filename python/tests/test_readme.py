"""README's Python example runs as shown and makes its figure."""

import os
import pathlib
import re
import subprocess
import sys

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
