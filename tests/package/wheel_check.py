"""Checks the velmorantix wheel, and the package in the environment of the
Python running it.

    python wheel_check.py wheel WHEEL README        the wheel file: its tag against the
                                                  manylinux rules, stripped libraries, and
                                                  what the metadata and the README say it needs
    python wheel_check.py installed VERSION         the package works from this environment
    python wheel_check.py editable VERSION CHECKOUT an editable install of CHECKOUT works
    python wheel_check.py uninstalled [CHECKOUT]    nothing of it is left there
"""

import email.parser
import importlib.metadata
import importlib.util
import os
import re
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

SITE_PACKAGES = os.path.realpath(sysconfig.get_paths()["platlib"])
MODULE_FILE = "libvelmorantix.so.1"
HOST_FILE = "libvelmorantix-host.so.1"

# The manylinux rules for x86-64 (the policy auditwheel applies), oldest
# first: the newest symbol version of each family a wheel's libraries may
# ask for, and the system libraries they may need (of the policy's list,
# those of the C library and the GCC runtime; the loader is always there).
POLICY = [
    ("manylinux_2_17_x86_64", {"GLIBC": "2.17", "GLIBCXX": "3.4.19", "CXXABI": "1.3.7",
                               "GCC": "4.8.0"}),
    ("manylinux_2_28_x86_64", {"GLIBC": "2.28", "GLIBCXX": "3.4.24", "CXXABI": "1.3.11",
                               "GCC": "7.0.0"}),
    ("manylinux_2_34_x86_64", {"GLIBC": "2.34", "GLIBCXX": "3.4.29", "CXXABI": "1.3.13",
                               "GCC": "7.0.0"}),
    ("manylinux_2_35_x86_64", {"GLIBC": "2.35", "GLIBCXX": "3.4.30", "CXXABI": "1.3.13",
                               "GCC": "12.0.0"}),
]
ALLOWED_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                     "libgcc_s.so.1", "libstdc++.so.6", "ld-linux-x86-64.so.2"}
KNOWN_ANSWER = "4423cffd32b387f360afc6b29777d640ead5b2268b93a057"


def fail(text):
    sys.exit(f"wheel check: {text}")


def number(version):
    return tuple(int(part) for part in version.split("."))


def readelf(*arguments):
    return subprocess.run(["readelf", "-W", *arguments], check=True, capture_output=True,
                          text=True).stdout


def needs_of(path):
    """{library: {symbol version}} as readelf reads the file's DT_NEEDED
    entries and version needs."""
    text = readelf("--dynamic", "--version-info", path)
    needs = {name: set() for name in re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", text)}
    library = None
    for line in text[text.find("Version needs section"):].splitlines():
        found = re.search(r"File: (\S+)", line)
        if found:
            library = found.group(1)
            needs.setdefault(library, set())
        found = re.search(r"Name: (\S+)\s+Flags", line)
        if found and library:
            needs[library].add(found.group(1))
    return needs


def breaks(needs, limits):
    found = [f"needs {name}" for name in needs if name not in ALLOWED_LIBRARIES]
    for versions in needs.values():
        for version in versions:
            family, _, value = version.rpartition("_")
            if version in ("CXXABI_TM_1", "CXXABI_FLOAT128"):
                continue
            if family not in limits or not re.fullmatch(r"[0-9.]+", value) \
                    or number(value) > number(limits[family]):
                found.append(version)
    return sorted(found)


def newest(needs, family):
    values = [version.rpartition("_")[2] for versions in needs.values() for version in versions
              if version.rpartition("_")[0] == family]
    return max(values, key=number) if values else None


def wheel(path, readme):
    name = os.path.basename(path)
    with zipfile.ZipFile(path) as archive, tempfile.TemporaryDirectory() as folder:
        info = next(entry for entry in archive.namelist()
                    if entry.endswith(".dist-info/WHEEL"))
        tags = [line.split(": ", 1)[1] for line in archive.read(info).decode().splitlines()
                if line.startswith("Tag: ")]
        metadata = email.parser.Parser().parsestr(
            archive.read(info.replace("WHEEL", "METADATA")).decode())
        needs = {}
        for library in (MODULE_FILE, HOST_FILE):
            extracted = archive.extract(f"velmorantix/_lib/{library}", folder)
            if re.search(r"\] \.(symtab|debug_info) ", readelf("--sections", extracted)):
                fail(f"{library} in the wheel is not stripped")
            for needed, versions in needs_of(extracted).items():
                needs.setdefault(needed, set()).update(versions)
    if len(tags) != 1 or not name.endswith(f"-{tags[0]}.whl"):
        fail(f"the wheel's name {name} and its tags {tags} differ")
    platform = tags[0].split("-")[2]
    if not platform.startswith("manylinux_"):
        fail(f"the wheel is tagged {platform}, which no index takes; its libraries need {needs}")
    rules = dict(POLICY)
    if platform not in rules:
        fail(f"the wheel is tagged {platform}, which this check has no rules for")
    broken = breaks(needs, rules[platform])
    if broken:
        fail(f"the wheel is tagged {platform}, but its libraries break its rules: {broken}")
    # The oldest tag they keep, not just one they keep.
    for older, limits in POLICY[:[tag for tag, _ in POLICY].index(platform)]:
        if not breaks(needs, limits):
            fail(f"the libraries keep {older} too, yet the wheel is tagged {platform}")
    glibc, glibcxx = newest(needs, "GLIBC"), newest(needs, "GLIBCXX")
    said = {"the metadata's Platform": " ".join(metadata.get_all("Platform", [])),
            "the README": open(readme, encoding="utf-8").read()}
    for where, text in said.items():
        wanted = [f"glibc {glibc} or later"] + ([f"GLIBCXX_{glibcxx}"] if glibcxx else [])
        if where == "the README":
            wanted.append(platform)
        missing = [words for words in wanted if words not in text]
        if missing:
            fail(f"{where} does not say what the wheel needs: {missing}")
    print(f"wheel check: {name} keeps the {platform} rules (glibc {glibc}, GLIBCXX {glibcxx},"
          f" {sorted(needs)}), its libraries stripped, and says so")


def works(module_path, host_path):
    """The package's known answer, through the libraries it names."""
    import velmorantix
    from velmorantix import _native

    host = os.path.realpath(_native.host_library_path())
    if host != host_path:
        fail(f"the host library is {host}, not {host_path}")
    module = velmorantix.Module()
    if os.path.realpath(module.path) != module_path:
        fail(f"the module is {module.path}, not {module_path}")
    key = bytes.fromhex("0123456789abcdef")
    plain = b"Now is the time for all "
    sealed = module.encrypt(plain, key)
    if sealed.hex() != KNOWN_ANSWER:
        fail(f"the known answer is wrong: {sealed.hex()}")
    if module.decrypt(sealed, key) != plain:
        fail("the known answer does not decrypt back")


def installed(version):
    import velmorantix

    package = os.path.realpath(os.path.dirname(velmorantix.__file__))
    if os.path.dirname(package) != SITE_PACKAGES:
        fail(f"velmorantix came from {package}, not from this environment's {SITE_PACKAGES}")
    # The libraries the wheel carries, not those of an install elsewhere.
    works(os.path.join(package, "_lib", MODULE_FILE), os.path.join(package, "_lib", HOST_FILE))

    metadata = importlib.metadata.metadata("velmorantix")
    found = {
        "version": importlib.metadata.version("velmorantix"),
        "__version__": velmorantix.__version__,
        "Name": metadata["Name"],
        "License": metadata["License"],
        "Requires-Python": metadata["Requires-Python"],
        "Description-Content-Type": metadata["Description-Content-Type"],
    }
    wanted = {"version": version, "__version__": version, "Name": "velmorantix",
              "License": "MIT", "Requires-Python": ">=3.9",
              "Description-Content-Type": "text/markdown"}
    if found != wanted:
        fail(f"the metadata says {found}, not {wanted}")
    if not metadata["Summary"] or "## From Python" not in (metadata.get_payload() or ""):
        fail("the summary or the README as long description is missing")
    if "License :: OSI Approved :: MIT License" not in metadata.get_all("Classifier", []):
        fail("the classifiers are missing")
    print(f"wheel check: velmorantix {version} under Python {sys.version.split()[0]} from {package},"
          " known answer right")


def editable(version, checkout):
    """Imported from the checkout's own files (so that an edit shows), with
    libraries built for it, not from a copy in the environment."""
    import velmorantix

    source = os.path.realpath(os.path.join(checkout, "python", "velmorantix", "__init__.py"))
    if os.path.realpath(velmorantix.__file__) != source:
        fail(f"velmorantix came from {velmorantix.__file__}, not the checkout's {source}")
    package = os.path.dirname(velmorantix.__file__)
    if not package.startswith(os.path.realpath(checkout) + os.sep):
        fail(f"the editable install's libraries are in {package}, outside the checkout")
    works(os.path.realpath(os.path.join(package, "_lib", MODULE_FILE)),
          os.path.realpath(os.path.join(package, "_lib", HOST_FILE)))
    if (velmorantix.__version__, importlib.metadata.version("velmorantix")) != (version, version):
        fail(f"the editable install says version {velmorantix.__version__}")
    print(f"wheel check: velmorantix {version} installed editable from {checkout}, its libraries"
          f" in {package}, known answer right")


def uninstalled(checkout=None):
    """Nothing of the package in this environment. After an editable install
    (CHECKOUT given) the environment sees the system's packages, which may
    hold a system-wide install: then only the checkout's must be gone."""
    found = importlib.util.find_spec("velmorantix")
    if checkout is None and found is not None:
        fail(f"velmorantix is still importable, from {found.origin}")
    if checkout is not None and found is not None and \
            os.path.realpath(found.origin).startswith(os.path.realpath(checkout) + os.sep):
        fail(f"velmorantix is still importable from the checkout, {found.origin}")
    left = [name for name in os.listdir(SITE_PACKAGES) if "velmorantix" in name]
    if left:
        fail(f"left in {SITE_PACKAGES}: {left}")
    print("wheel check: velmorantix uninstalled, nothing left")


if __name__ == "__main__":
    {"wheel": wheel, "installed": installed, "editable": editable,
     "uninstalled": uninstalled}[sys.argv[1]](*sys.argv[2:])
