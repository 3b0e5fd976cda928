"""cmake --install puts the module where Debian's python3 finds it, for each kind of prefix."""

import os
import pathlib
import site
import subprocess
import sys
import sysconfig

import pytest

BUILD = os.environ.get("PELIMOR_BUILD_DIR")
CMAKE = os.environ.get("PELIMOR_CMAKE", "cmake")
VERSION = sysconfig.get_python_version()

pytestmark = pytest.mark.skipif(not BUILD, reason="PELIMOR_BUILD_DIR is not set")


def tool_environment():
    """The environment for cmake: without the sanitizers a sanitized build preloads into Python."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def install(prefix, destdir=None, home=None):
    env = tool_environment()
    env.pop("PYTHONUSERBASE", None)
    if destdir:
        env["DESTDIR"] = str(destdir)
    if home:
        env["HOME"] = str(home)
    subprocess.run([CMAKE, "--install", BUILD, "--component", "python", "--prefix", str(prefix)],
                   check=True, capture_output=True, env=env)


def test_the_users_base_is_found_without_pythonpath(tmp_path):
    # cmake --install --prefix ~/.local, as any user (root's ~ is /root).
    home = tmp_path / "home"
    install(home / ".local", home=home)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONUSERBASE")}
    env["HOME"] = str(home)
    result = subprocess.run([sys.executable, "-c", "import pelimor; print(pelimor.__file__)"],
                            capture_output=True, text=True, env=env, cwd="/")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(str(home / ".local" / "lib" / f"python{VERSION}"))


@pytest.mark.parametrize("prefix,folder", [
    ("/usr/local", f"/usr/local/lib/python{VERSION}/dist-packages"),  # the default prefix
    ("/usr", "/usr/lib/python3/dist-packages"),  # the Debian package
])
def test_system_prefixes_use_debians_folders(tmp_path, prefix, folder):
    install(prefix, destdir=tmp_path)
    assert (pathlib.Path(str(tmp_path) + folder) / "pelimor" / "__init__.py").is_file()
    assert folder in site.getsitepackages()


@pytest.mark.skipif(not os.environ.get("PELIMOR_SOURCE_DIR"), reason="PELIMOR_SOURCE_DIR is not set")
def test_a_build_made_before_the_modules_packages_takes_it_up_later(tmp_path):
    # run.sh's build, then install-deps.sh package, then the package recipe reconfigures.
    build = tmp_path / "build-run"
    configure = [CMAKE, "-S", os.environ["PELIMOR_SOURCE_DIR"], "-B", str(build), "-G", "Ninja",
                 "-DPELIMOR_BUILD_UI=OFF", "-DPELIMOR_BUILD_TESTS=OFF", "-DPELIMOR_BUILD_BENCH=OFF"]

    def module_built():
        cache = (build / "CMakeCache.txt").read_text()
        return "PELIMOR_PYTHON_MODULE:INTERNAL=ON" in cache

    subprocess.run(configure + ["-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON"], check=True,
                   capture_output=True, env=tool_environment())
    assert not module_built()
    subprocess.run(configure + ["-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=OFF"], check=True,
                   capture_output=True, env=tool_environment())
    assert module_built()
