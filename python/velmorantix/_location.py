"""Stands in for the _location.py that a build writes from location.py.in:
a checkout that was never built has only this one, and says how to build."""

raise ImportError(
    "velmorantix is not built: run `pip install .` in the source folder, or build and "
    "install it with CMake (cmake --preset release && cmake --install build/release)")
