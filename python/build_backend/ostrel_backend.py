# SPDX-License-Identifier: MIT
"""The build backend (PEP 517) of the Python package, for
`python3 -m build --no-isolation` and pip: it drives the project's CMake,
whose wheel preset builds the module and makes the wheel (ostrel_wheel.py),
so the package has one build description. It needs nothing beyond the
standard library, CMake and what the module's build needs (a C++ compiler,
pybind11 and the interpreter's headers).

The wheel is for the interpreter that runs the backend. The sdist is the
tree's tracked files (all of them: the module is built by the whole
project's CMake) and PKG-INFO.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import ostrel_wheel  # noqa: E402

SKIPPED = {".git", "build", "dist"}


def _source():
    return pathlib.Path.cwd()  # the hooks run in the source tree


def _version(source):
    text = (source / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(Ostrel VERSION ([0-9.]+)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


def _run(command):
    print("ostrel_backend:", " ".join(command), flush=True)
    subprocess.run(command, check=True, stdout=sys.stderr)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    source = _source()
    build = tempfile.mkdtemp(prefix="ostrel-wheel-")
    try:
        _run(["cmake", "--preset", "wheel", "-S", str(source), "-B", build,
              f"-DPython_EXECUTABLE={sys.executable}",
              f"-DOSTREL_WHEEL_DIR={os.path.abspath(wheel_directory)}"])
        _run(["cmake", "--build", build, "--target", "ostrel-wheel", "--parallel"])
        return (pathlib.Path(build) / "python" / "wheel-name.txt").read_text().strip()
    finally:
        shutil.rmtree(build, ignore_errors=True)


def _sdist_files(source):
    if (source / ".git").exists():
        listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z"], check=True,
                                stdout=subprocess.PIPE).stdout.decode().split("\0")
        return sorted(name for name in listed if name and (source / name).is_file())
    files = []
    for root, dirs, names in os.walk(source):
        dirs[:] = sorted(d for d in dirs if not (root == str(source) and d in SKIPPED))
        files += [os.path.relpath(os.path.join(root, name), source) for name in names]
    return sorted(name for name in files if name != "PKG-INFO")


def build_sdist(sdist_directory, config_settings=None):
    source = _source()
    version = _version(source)
    base = f"ostrel-{version}"
    name = f"{base}.tar.gz"
    with tempfile.TemporaryDirectory() as scratch:
        info = pathlib.Path(scratch) / "PKG-INFO"
        info.write_text(ostrel_wheel.metadata(source, version), encoding="utf-8")
        with tarfile.open(pathlib.Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as tar:
            tar.add(info, f"{base}/PKG-INFO")
            for file in _sdist_files(source):
                tar.add(source / file, f"{base}/{file}", recursive=False)
    return name
