"""Builds the Python distribution: pyproject.toml holds the metadata, and
this hook runs the project's CMake build so that the wheel carries the
module and the host library in velmorantix/_lib/, stripped.

The package calls C through ctypes only, so the wheel fits any CPython 3
on its platform (py3-none-<platform>), not just the one that built it. Its
platform tag is the oldest manylinux one whose rules the two libraries
keep (the libraries they need, and the symbol versions they ask of glibc
and the C++ runtime); where they keep none that this file knows, it stays
linux_<arch> and the build says why.

`pip install -e .` builds the libraries too (into build/editable-libraries,
kept between installs) and installs a tree in build/ that links the package's
Python files and holds the libraries: an edit to a .py file shows at once,
one to the C++ sources after `pip install -e .` again.

Environment:
  VELMORANTIX_CMAKE_ARGS       more arguments for CMake's configure step
  CMAKE_BUILD_PARALLEL_LEVEL   jobs for the build (default: the machine's cores)
  VELMORANTIX_SYSTEM_LIBRARIES 1 for a system package's build (debian/rules): no
                               libraries of its own and no CMake; the package
                               is pure Python (py3-none-any) and asks the system's
                               loader for the host library by its soname
"""

import os
import re
import shlex
import shutil
import struct
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.errors import OptionError

try:
    from setuptools.command.editable_wheel import editable_wheel
except ImportError:  # setuptools before 64 has no PEP 660 editable installs
    editable_wheel = None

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
SYSTEM_LIBRARIES = os.environ.get("VELMORANTIX_SYSTEM_LIBRARIES", "") not in ("", "0")


def project_version():
    """The release CMake builds; one number for the libraries and the wheel."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as top:
        found = re.search(r"project\(Velmorantix VERSION ([0-9.]+)", top.read())
    if not found:
        raise RuntimeError("no project(Velmorantix VERSION ...) in CMakeLists.txt")
    return found.group(1)


# --- What the bundled libraries ask of the system ---------------------------

def elf_needs(path):
    """The libraries an ELF file names (DT_NEEDED) and the symbol versions it
    asks of each (its version needs), as {library: {version, ...}}."""
    with open(path, "rb") as elf:
        data = elf.read()
    if data[:4] != b"\x7fELF":
        raise ValueError(f"{path} is not an ELF file")
    wide = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    word = "Q" if wide else "I"
    header = struct.unpack_from(order + ("HHI" + word * 3 + "IHHHHHH"), data, 16)
    section_offset, section_size, section_count = header[5], header[10], header[11]

    def sections():
        layout = order + ("IIQQQQIIQQ" if wide else "IIIIIIIIII")
        for index in range(section_count):
            yield struct.unpack_from(layout, data, section_offset + index * section_size)

    table = list(sections())

    def string(section_index, offset):
        start = table[section_index][4] + offset
        return data[start:data.index(b"\0", start)].decode()

    needs = {}
    for kind, offset, size, link in ((s[1], s[4], s[5], s[6]) for s in table):
        if kind == 6:  # SHT_DYNAMIC: DT_NEEDED entries
            entry = struct.calcsize(order + word * 2)
            for at in range(offset, offset + size, entry):
                tag, value = struct.unpack_from(order + word * 2, data, at)
                if tag == 1:
                    needs.setdefault(string(link, value), set())
        elif kind == 0x6FFFFFFE:  # SHT_GNU_verneed: Elf_Verneed, each with its Elf_Vernaux
            at = offset
            while True:
                _, count, file_name, aux, following = struct.unpack_from(order + "HHIII", data, at)
                versions = needs.setdefault(string(link, file_name), set())
                aux_at = at + aux
                for _ in range(count):
                    _, _, _, name, aux_next = struct.unpack_from(order + "IHHII", data, aux_at)
                    versions.add(string(link, name))
                    aux_at += aux_next
                if not following:
                    break
                at += following
    return needs


# The rules of each manylinux tag for x86-64, oldest first: the libraries a
# wheel may take from the system (the C library's own and the GCC runtime;
# the policy allows a few more that these libraries never need), and the
# newest symbol version of each family they may ask for. Non-numbered
# versions a family allows are listed with it. The dynamic loader is the
# system's own and always allowed.
MANYLINUX_X86_64 = [
    ("manylinux_2_17", {"GLIBC": "2.17", "GLIBCXX": "3.4.19", "CXXABI": "1.3.7", "GCC": "4.8.0"}),
    ("manylinux_2_28", {"GLIBC": "2.28", "GLIBCXX": "3.4.24", "CXXABI": "1.3.11", "GCC": "7.0.0"}),
    ("manylinux_2_34", {"GLIBC": "2.34", "GLIBCXX": "3.4.29", "CXXABI": "1.3.13", "GCC": "7.0.0"}),
    ("manylinux_2_35", {"GLIBC": "2.35", "GLIBCXX": "3.4.30", "CXXABI": "1.3.13", "GCC": "12.0.0"}),
]
MANYLINUX_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                       "libgcc_s.so.1", "libstdc++.so.6", "ld-linux-x86-64.so.2"}
UNNUMBERED_VERSIONS = {"CXXABI_TM_1", "CXXABI_FLOAT128"}


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def breaks_of(needs, limits):
    """What in needs a manylinux tag of these limits does not allow."""
    found = []
    for library, versions in sorted(needs.items()):
        if library not in MANYLINUX_LIBRARIES:
            found.append(f"need {library}")
        for version in sorted(versions):
            family, _, number = version.rpartition("_")
            if version in UNNUMBERED_VERSIONS:
                continue
            if family not in limits or not re.fullmatch(r"[0-9]+(\.[0-9]+)*", number):
                found.append(f"ask for {version}")
            elif version_key(number) > version_key(limits[family]):
                found.append(f"ask for {version} (newer than {family}_{limits[family]})")
    return found


def manylinux_tag(libraries, platform):
    """The oldest manylinux tag the libraries keep, or None and the reason."""
    if platform != "linux_x86_64":
        return None, f"no manylinux rules are written here for {platform}"
    needs = {}
    for path in libraries:
        for library, versions in elf_needs(path).items():
            needs.setdefault(library, set()).update(versions)
    reason = None
    for name, limits in MANYLINUX_X86_64:
        breaks = breaks_of(needs, limits)
        if not breaks:
            return f"{name}_x86_64", None
        reason = f"for {name}, the libraries " + ", ".join(breaks)
    return None, reason


# --- The build ---------------------------------------------------------------

class BuildWithLibraries(build_py):
    """Copies the Python files, then builds the two libraries with CMake and
    puts them beside them, stripped, with a _location.py that points there.
    A system package's build (VELMORANTIX_SYSTEM_LIBRARIES) writes only a
    _location.py that names the system's host library."""

    def run(self):
        super().run()
        package_dir = os.path.join(self.build_lib, "velmorantix")
        os.makedirs(package_dir, exist_ok=True)
        if SYSTEM_LIBRARIES:
            # A bare soname, which the loader finds in the system's library
            # folder for the interpreter's architecture.
            self.write_location(os.path.join(package_dir, "_location.py"), HOST_FILE)
            return
        if self.editable_mode:
            # Kept between editable installs, so that the next one only
            # rebuilds what changed.
            cmake_dir = os.path.join(HERE, "build", "editable-libraries")
        else:
            build_temp = self.get_finalized_command("build").build_temp
            cmake_dir = os.path.abspath(os.path.join(build_temp, "cmake"))
        output, strip = self.build_libraries(cmake_dir)
        lib_dir = os.path.join(package_dir, LIB_DIR)
        os.makedirs(lib_dir, exist_ok=True)
        for name in (MODULE_FILE, HOST_FILE):
            # The real file under its soname: a wheel holds no symbolic links.
            target = os.path.join(lib_dir, name)
            shutil.copyfile(os.path.realpath(os.path.join(output, name)), target)
            os.chmod(target, 0o755)
            subprocess.run([strip, "--strip-unneeded", target], check=True)
        self.write_location(os.path.join(package_dir, "_location.py"), f"{LIB_DIR}/{HOST_FILE}")

    def generated_files(self):
        package_dir = os.path.join(self.build_lib, "velmorantix")
        files = [os.path.join(package_dir, "_location.py")]
        if not SYSTEM_LIBRARIES:
            files += [os.path.join(package_dir, LIB_DIR, name) for name in (MODULE_FILE, HOST_FILE)]
        return files

    # An editable install links the files of get_output_mapping() to the
    # sources and copies the rest of get_outputs() from the build: the
    # libraries and the _location.py written here, not the source folder's
    # stand-in, which only says that the package is not built.
    def get_output_mapping(self):
        generated = set(self.generated_files())
        return {built: source for built, source in super().get_output_mapping().items()
                if built not in generated}

    def get_outputs(self, include_bytecode=1):
        outputs = super().get_outputs(include_bytecode)
        return outputs + [name for name in self.generated_files() if name not in outputs]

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
        # The toolchain's own strip, as CMake found it (a cross build's, say).
        with open(os.path.join(cmake_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
            found = re.search(r"^CMAKE_STRIP:FILEPATH=(.+)$", cache.read(), re.M)
        strip = found.group(1) if found else shutil.which("strip")
        if not strip:
            raise RuntimeError("building velmorantix needs strip (binutils)")
        return os.path.join(cmake_dir, "bin"), strip

    def write_location(self, path, host_library):
        with open(os.path.join(HERE, "python", "location.py.in"), encoding="utf-8") as template:
            text = template.read()
        text = text.replace("@VELMORANTIX_PYTHON_HOST_LIBRARY@", host_library)
        text = text.replace("@PROJECT_VERSION@", project_version())
        with open(path, "w", encoding="utf-8") as written:
            written.write(text)


class WithNativeCode(Distribution):
    """Native code goes to the platform's site-packages (platlib), and the
    wheel's files at its root rather than under .data/purelib; a system
    package's build has none."""

    def has_ext_modules(self):
        return not SYSTEM_LIBRARIES


commands = {"build_py": BuildWithLibraries}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel for this platform and any Python 3: it holds native code, but
        no extension module built against one Python's ABI. Its platform tag
        is the manylinux one its libraries keep, once they are built (an
        editable wheel, made before them, holds none and keeps the plain one)."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = SYSTEM_LIBRARIES

        def get_tag(self):
            if SYSTEM_LIBRARIES:
                return "py3", "none", "any"
            _, _, platform = super().get_tag()
            build_lib = self.get_finalized_command("build_py").build_lib
            libraries = [os.path.join(build_lib, "velmorantix", LIB_DIR, name)
                         for name in (MODULE_FILE, HOST_FILE)]
            if all(os.path.exists(path) for path in libraries):
                tag, reason = manylinux_tag(libraries, platform)
                if tag is None:
                    self.announce(f"warning: the wheel stays {platform}: {reason}", level=3)
                    print(f"velmorantix: the wheel stays {platform}: {reason}", file=sys.stderr)
                else:
                    platform = tag
            return "py3", "none", platform

    commands["bdist_wheel"] = PlatformWheel
elif {"bdist_wheel", "dist_info", "editable_wheel"} & set(sys.argv):
    # An sdist needs no wheel package, a wheel does; pip, with no build
    # isolation, would only show an ImportError from this file.
    sys.exit("building the velmorantix wheel needs the wheel package: Debian's python3-wheel "
             "(in a venv: python3 -m venv --system-site-packages), or pip install wheel")

if editable_wheel is not None:
    class LinkedEditableWheel(editable_wheel):
        """An editable install through a tree of links (setuptools' strict
        mode): the source folder alone has no libraries, so the lenient
        modes, which put it on sys.path, would give a package that cannot
        load them."""

        def finalize_options(self):
            super().finalize_options()
            if self.mode is None:
                self.mode = "strict"
            elif self.mode.lower() != "strict":
                raise OptionError(
                    f"velmorantix installs editable in strict mode only, not {self.mode}: its "
                    "libraries are built, and the source folder has none")

    commands["editable_wheel"] = LinkedEditableWheel

setup(version=project_version(),
      distclass=WithNativeCode,
      cmdclass=commands)
