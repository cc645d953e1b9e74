"""Where the package looks for the host library, on each kind of system:
the copy in its own _lib folder (a wheel) first, else the place the build
wrote into _location (an install by CMake or a system package). Windows is
not run here; its names and order are checked as plain path logic."""

import os

import pytest

from velmorantix import _location, _native


@pytest.mark.parametrize("platform, name", [
    ("linux", "libvelmorantix-host.so.1"),
    ("win32", "velmorantix-host.dll"),
])
def test_a_bundled_host_library_comes_first(tmp_path, platform, name):
    lib = tmp_path / "_lib"
    lib.mkdir()
    (lib / name).write_bytes(b"")
    assert _native.host_library_path(str(tmp_path), platform) == str(lib / name)


@pytest.mark.parametrize("platform", ["linux", "win32"])
def test_without_one_the_install_s_place_is_taken(tmp_path, platform):
    expected = os.path.normpath(os.path.join(str(tmp_path), _location.HOST_LIBRARY))
    assert _native.host_library_path(str(tmp_path), platform) == expected


def test_another_system_s_library_in_lib_is_not_taken(tmp_path):
    lib = tmp_path / "_lib"
    lib.mkdir()
    (lib / "velmorantix-host.dll").write_bytes(b"")
    assert not _native.host_library_path(str(tmp_path), "linux").endswith(".dll")
