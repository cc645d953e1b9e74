#!/usr/bin/env python3
"""The Python package's type hints hold, under one type checker (mypy or
pyright): the package installed from the build checks clean in strict mode
on the oldest Python it supports and on a newer one, and so do, in the
checker's usual mode, the uses of it the project shows: the typing uses
(tests/python/typing_uses.py, whose "type: ignore" lines must each be
needed), the examples (examples/*.py) and the README's Python code blocks.
The typing uses are then run against the install, so that what checks also
works. pyright also holds the public interface to fully known types
(--verifytypes). A checker or a Python with numpy that is not there is said
("skipped: ..."), with exit code 77.

    python_types_test.py mypy|pyright --build BUILD_DIR --source SOURCE_DIR
                         --work WORK_DIR [--cmake CMAKE] --python PYTHON [--python ...]
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
from typing import Dict, List, Optional

SKIPPED = 77

# The oldest Python the package supports, and the newest one pyright is
# told of (one past collections.abc.Buffer's arrival, in 3.12); mypy is
# run for the oldest and for its own interpreter's, since its stubs stop
# at the Python it was released for.
OLDEST = "3.9"
NEWEST = "3.13"

# The libraries the examples use besides numpy and the package, seen by
# the checkers as giving Any: their own hints are theirs to hold (dask's
# say that read_csv's blocksize is a str), and differ by version.
UNCHECKED_LIBRARIES = ("dask", "dask.dataframe", "distributed", "pandas")

# What the README's fragments leave to the reader, as a reader has it: the
# names they use without making them. A block that makes a name of its own
# makes it after these.
README_PREAMBLE = '''\
# A README block, checked as it stands after these names it leaves to the reader.
import array
from typing import List

import dask.dataframe
import pandas

import velmorantix

module = velmorantix.Module()
key = b"0123456789abcdef"
column: List[bytes] = [b"one", b"two"]
values = b"onetwo"
value_offsets = array.array("Q", [0, 3, 6])

'''


def skip(reason: str) -> None:
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def run(command: List[str], env: Optional[Dict[str, str]] = None,
        cwd: Optional[str] = None) -> bool:
    print("$", " ".join(command), flush=True)
    result = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    print(result.stdout, end="" if result.stdout.endswith("\n") or not result.stdout else "\n")
    return result.returncode == 0


def has_modules(python: str, *modules: str) -> bool:
    probe = "; ".join(f"import {module}" for module in modules)
    return subprocess.run([python, "-c", probe], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def readme_blocks(readme: str, folder: str) -> List[str]:
    """Each ```python block of the README (indented ones, in lists, too) as
    a file of its own, after README_PREAMBLE."""
    with open(readme, encoding="utf-8") as text:
        found = re.findall(r"^([ \t]*)```python\n(.*?)^\1```[ \t]*$", text.read(),
                           re.M | re.S)
    if not found:
        raise SystemExit(f"{readme} has no Python code block")
    os.makedirs(folder, exist_ok=True)
    files = []
    for number, (_, block) in enumerate(found, 1):
        path = os.path.join(folder, f"readme_block_{number}.py")
        with open(path, "w", encoding="utf-8") as out:
            out.write(README_PREAMBLE + textwrap.dedent(block))
        files.append(path)
    return files


def unchecked_stubs(folder: str) -> str:
    """Stubs for UNCHECKED_LIBRARIES whose every name is Any."""
    for library in UNCHECKED_LIBRARIES:
        path = os.path.join(folder, *library.split("."), "__init__.pyi")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as stub:
            stub.write("from typing import Any\n\ndef __getattr__(name: str) -> Any: ...\n")
    return folder


def python_version(python: str) -> str:
    return subprocess.run([python, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                          stdout=subprocess.PIPE, text=True, check=True).stdout.strip()


def check_with_mypy(python: str, package_dir: str, uses: List[str], work: str,
                    env: Dict[str, str]) -> bool:
    config = os.path.join(work, "mypy.ini")
    with open(config, "w", encoding="utf-8") as out:
        out.write(f"[mypy]\nmypy_path = {unchecked_stubs(os.path.join(work, 'stubs'))}\n"
                  f"cache_dir = {os.path.join(work, 'mypy-cache')}\n"
                  "warn_unused_ignores = True\n")
    mypy = [python, "-m", "mypy", "--config-file", config]
    ok = True
    for version in sorted({OLDEST, python_version(python)}):
        ok &= run(mypy + ["--strict", "--python-version", version, "-p", "velmorantix"],
                  env=env, cwd=package_dir)
        ok &= run(mypy + ["--python-version", version] + uses, env=env)
    return ok


def check_with_pyright(pyright: str, python: str, package_dir: str, uses: List[str],
                       work: str, env: Dict[str, str]) -> bool:
    stubs = unchecked_stubs(os.path.join(work, "stubs"))
    configs = {}
    for name, settings in (("strict", {"typeCheckingMode": "strict"}),
                           ("uses", {"typeCheckingMode": "standard",
                                     "reportUnnecessaryTypeIgnoreComment": "error"})):
        configs[name] = os.path.join(work, f"pyright-{name}.json")
        with open(configs[name], "w", encoding="utf-8") as out:
            json.dump(dict(settings, stubPath=stubs), out)
    base = [pyright, "--pythonpath", python]
    ok = True
    for version in (OLDEST, NEWEST):
        ok &= run(base + ["-p", configs["strict"], "--pythonversion", version,
                          os.path.join(package_dir, "velmorantix")], env=env)
        ok &= run(base + ["-p", configs["uses"], "--pythonversion", version] + uses, env=env)
    ok &= run(base + ["--verifytypes", "velmorantix", "--ignoreexternal"], env=env,
              cwd=package_dir)
    return ok


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("checker", choices=("mypy", "pyright"))
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--python", action="append", required=True)
    arguments = parser.parse_args()

    # numpy's own stubs are what the uses are checked against.
    needed = ("numpy", "mypy") if arguments.checker == "mypy" else ("numpy",)
    pythons = [python for python in arguments.python
               if shutil.which(python) and has_modules(python, *needed)]
    if not pythons:
        packages = " ".join("python3-" + module for module in needed)
        skip(f"no Python with {' and '.join(needed)} among {' '.join(arguments.python)} "
             f"(Debian: apt-get install {packages})")
    python = pythons[0]
    pyright = shutil.which("pyright")
    if arguments.checker == "pyright" and pyright is None:
        skip("pyright is not installed (npm install -g pyright)")

    work = arguments.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "prefix")
    if not run([arguments.cmake, "--install", arguments.build, "--prefix", prefix]):
        raise SystemExit("the build did not install")
    found = glob.glob(os.path.join(prefix, "**", "velmorantix", "py.typed"), recursive=True)
    if len(found) != 1:
        raise SystemExit(f"the install holds {len(found)} velmorantix packages, not one")
    package_dir = os.path.dirname(os.path.dirname(found[0]))

    source = arguments.source
    uses = [os.path.join(source, "tests", "python", "typing_uses.py")]
    uses += sorted(glob.glob(os.path.join(source, "examples", "*.py")))
    uses += readme_blocks(os.path.join(source, "README.md"), os.path.join(work, "readme"))
    # The installed package, found as a user's Python finds it.
    env = dict(os.environ, PYTHONPATH=package_dir)
    if arguments.checker == "mypy":
        ok = check_with_mypy(python, package_dir, uses, work, env)
    else:
        assert pyright is not None
        ok = check_with_pyright(pyright, python, package_dir, uses, work, env)
    ok &= run([python, uses[0]], env=env)
    if not ok:
        raise SystemExit(f"the type hints do not hold under {arguments.checker}: see above")
    print(f"the type hints hold under {arguments.checker}")


if __name__ == "__main__":
    main()
