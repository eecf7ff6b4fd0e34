# SPDX-License-Identifier: MIT
"""The wheel of the Python package, from the files the build made.

    python3 ostrel_wheel.py --out DIR --source TREE --version V --strip STRIP
                            --name-file FILE MODULE PACKAGE_FILE...

Writes DIR/ostrel-V-TAG.whl: the package `ostrel` (the native module,
stripped, beside the pure-Python files, the stubs and py.typed) and its
.dist-info, whose metadata comes from pyproject.toml's [project] table. The
tag is that of the interpreter running this script, the one the module was
built for. The archive's times are fixed, so the same files give the same
wheel. Writes the wheel's file name to FILE.
"""
import argparse
import base64
import hashlib
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import tomllib
import zipfile

PACKAGE = "ostrel"
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def project_table(source):
    with open(source / "pyproject.toml", "rb") as file:
        return tomllib.load(file)["project"]


def metadata(source, version):
    """The core metadata (METADATA in a wheel, PKG-INFO in an sdist)."""
    project = project_table(source)
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {version}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    lines += [f"Classifier: {classifier}" for classifier in project.get("classifiers", [])]
    lines += ["License-File: LICENSE", "Description-Content-Type: text/markdown", ""]
    readme = (source / project["readme"]).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n" + readme


def wheel_tag():
    if sys.implementation.name != "cpython":
        sys.exit(f"ostrel_wheel: {sys.implementation.name} is not CPython")
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}-{platform}"


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def write_wheel(path, entries):
    """entries: (name in the archive, bytes, executable) in order."""
    dist_info = entries[-1][0].split("/")[0]
    record = [record_line(name, data) for name, data, _ in entries]
    record.append(f"{dist_info}/RECORD,,")
    entries = entries + [(f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode(), False)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data, executable in entries:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.external_attr = (0o755 if executable else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", type=pathlib.Path, required=True)
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--strip", required=True)
    parser.add_argument("--name-file", type=pathlib.Path, required=True)
    parser.add_argument("module", type=pathlib.Path)
    parser.add_argument("package_files", type=pathlib.Path, nargs="+")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        stripped = pathlib.Path(scratch) / args.module.name
        shutil.copyfile(args.module, stripped)
        subprocess.run([args.strip, "--strip-unneeded", str(stripped)], check=True)
        entries = [(f"{PACKAGE}/{args.module.name}", stripped.read_bytes(), True)]
    entries += [(f"{PACKAGE}/{file.name}", file.read_bytes(), False) for file in args.package_files]

    tag = wheel_tag()
    dist_info = f"{PACKAGE}-{args.version}.dist-info"
    wheel_file = (f"Wheel-Version: 1.0\nGenerator: ostrel (CMake)\nRoot-Is-Purelib: false\n"
                  f"Tag: {tag}\n")
    entries += [
        (f"{dist_info}/METADATA", metadata(args.source, args.version).encode(), False),
        (f"{dist_info}/LICENSE", (args.source / "LICENSE").read_bytes(), False),
        (f"{dist_info}/WHEEL", wheel_file.encode(), False),
    ]
    name = f"{PACKAGE}-{args.version}-{tag}.whl"
    args.out.mkdir(parents=True, exist_ok=True)
    write_wheel(args.out / name, entries)
    args.name_file.write_text(name + "\n")
    print(f"ostrel_wheel: {args.out / name}")


if __name__ == "__main__":
    main()
