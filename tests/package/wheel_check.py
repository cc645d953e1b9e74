"""Checks the velmorantix wheel in the environment of the Python running it.

    python wheel_check.py installed VERSION   the package works from this environment
    python wheel_check.py uninstalled         nothing of it is left there
"""

import importlib.metadata
import importlib.util
import os
import sys
import sysconfig

SITE_PACKAGES = os.path.realpath(sysconfig.get_paths()["platlib"])


def fail(text):
    sys.exit(f"wheel check: {text}")


def installed(version):
    import velmorantix
    from velmorantix import _native

    package = os.path.realpath(os.path.dirname(velmorantix.__file__))
    if os.path.dirname(package) != SITE_PACKAGES:
        fail(f"velmorantix came from {package}, not from this environment's {SITE_PACKAGES}")
    # The libraries the wheel carries, not those of an install elsewhere.
    host = os.path.realpath(_native.host_library_path())
    if host != os.path.join(package, "_lib", "libvelmorantix-host.so.1"):
        fail(f"the host library is {host}")
    module = velmorantix.Module()
    if os.path.realpath(module.path) != os.path.join(package, "_lib", "libvelmorantix.so.1"):
        fail(f"the module is {module.path}")

    key = bytes.fromhex("0123456789abcdef")
    plain = b"Now is the time for all "
    sealed = module.encrypt(plain, key)
    if sealed.hex() != "4423cffd32b387f360afc6b29777d640ead5b2268b93a057":
        fail(f"the known answer is wrong: {sealed.hex()}")
    if module.decrypt(sealed, key) != plain:
        fail("the known answer does not decrypt back")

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


def uninstalled():
    if importlib.util.find_spec("velmorantix") is not None:
        fail("velmorantix is still importable")
    left = [name for name in os.listdir(SITE_PACKAGES) if name.startswith("velmorantix")]
    if left:
        fail(f"left in {SITE_PACKAGES}: {left}")
    print("wheel check: velmorantix uninstalled, nothing left")


if __name__ == "__main__":
    {"installed": installed, "uninstalled": uninstalled}[sys.argv[1]](*sys.argv[2:])
