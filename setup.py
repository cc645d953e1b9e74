"""Builds the Python distribution: pyproject.toml holds the metadata, and
this hook runs the project's CMake build so that the wheel carries the
module and the host library in velmorantix/_lib/.

The package calls C through ctypes only, so the wheel fits any CPython 3
on its platform (py3-none-<platform>), not just the one that built it.

Environment:
  VELMORANTIX_CMAKE_ARGS     more arguments for CMake's configure step
  CMAKE_BUILD_PARALLEL_LEVEL jobs for the build (default: the machine's cores)
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))

# The C interface loads the module from its own folder, so the two go
# together under their sonames (the names the loader and the host look for).
MODULE_FILE = "libvelmorantix.so.1"
HOST_FILE = "libvelmorantix-host.so.1"
LIB_DIR = "_lib"


def project_version():
    """The release CMake builds; one number for the libraries and the wheel."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as top:
        found = re.search(r"project\(Velmorantix VERSION ([0-9.]+)", top.read())
    if not found:
        raise RuntimeError("no project(Velmorantix VERSION ...) in CMakeLists.txt")
    return found.group(1)


class BuildWithLibraries(build_py):
    """Copies the Python files, then builds the two libraries with CMake and
    puts them beside them, with a _location.py that points there."""

    def run(self):
        super().run()
        build_temp = self.get_finalized_command("build").build_temp
        cmake_dir = os.path.abspath(os.path.join(build_temp, "cmake"))
        output = self.build_libraries(cmake_dir)
        package_dir = os.path.join(self.build_lib, "velmorantix")
        lib_dir = os.path.join(package_dir, LIB_DIR)
        os.makedirs(lib_dir, exist_ok=True)
        for name in (MODULE_FILE, HOST_FILE):
            # The real file under its soname: a wheel holds no symbolic links.
            shutil.copyfile(os.path.realpath(os.path.join(output, name)),
                            os.path.join(lib_dir, name))
            os.chmod(os.path.join(lib_dir, name), 0o755)
        self.write_location(os.path.join(package_dir, "_location.py"))

    def build_libraries(self, cmake_dir):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building velmorantix needs CMake 3.25 or later and a C++20 compiler")
        configure = [cmake, "-S", HERE, "-B", cmake_dir,
                     "-DCMAKE_BUILD_TYPE=Release",
                     "-DVELMORANTIX_BUILD_TESTS=OFF",
                     "-DVELMORANTIX_BUILD_BENCHMARKS=OFF"]
        if shutil.which("ninja") and not os.path.exists(os.path.join(cmake_dir, "CMakeCache.txt")):
            configure.append("-GNinja")
        if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in os.environ:
            configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
        configure += shlex.split(os.environ.get("VELMORANTIX_CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
        build = [cmake, "--build", cmake_dir, "-j", jobs,
                 "--target", "velmorantix", "velmorantix_host_library"]
        for command in (configure, build):
            self.announce("running " + shlex.join(command), level=2)
            subprocess.run(command, check=True)
        return os.path.join(cmake_dir, "bin")

    def write_location(self, path):
        with open(os.path.join(HERE, "python", "location.py.in"), encoding="utf-8") as template:
            text = template.read()
        text = text.replace("@VELMORANTIX_PYTHON_HOST_LIBRARY@", f"{LIB_DIR}/{HOST_FILE}")
        text = text.replace("@PROJECT_VERSION@", project_version())
        with open(path, "w", encoding="utf-8") as written:
            written.write(text)


class WithNativeCode(Distribution):
    """Native code goes to the platform's site-packages (platlib), and the
    wheel's files at its root rather than under .data/purelib."""

    def has_ext_modules(self):
        return True


commands = {"build_py": BuildWithLibraries}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel for this platform and any Python 3: it holds native code, but
        no extension module built against one Python's ABI."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = PlatformWheel
elif {"bdist_wheel", "dist_info"} & set(sys.argv):
    # An sdist needs no wheel package, a wheel does; pip, with no build
    # isolation, would only show an ImportError from this file.
    sys.exit("building the velmorantix wheel needs the wheel package: Debian's python3-wheel "
             "(in a venv: python3 -m venv --system-site-packages), or pip install wheel")

setup(version=project_version(),
      distclass=WithNativeCode,
      cmdclass=commands)
