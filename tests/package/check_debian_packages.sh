#!/usr/bin/env bash
# Builds the Debian packages from debian/ with dpkg-buildpackage (in a copy of
# the source tree, with the system's own PATH as a clean build has it; the
# build runs the fast part of the test suite), checks how they are split
# (one soname a library package, with shlibs and the host library's symbols
# file; no development link to the module; the Python package for all
# architectures with its .dist-info; the tool Multi-Arch: foreign), checks
# them and the source package with lintian --pedantic, installs the five with
# apt-get, uses what each brings (the tool, its manual page and completion,
# pkg-config, a CMake and a C consumer, the Python package and its
# metadata), runs debian/tests with autopkgtest on this system (its null
# testbed: the packages as installed here), then purges them and checks that
# no file of theirs is left. The purge runs whatever fails before it.
# Installing needs root: elsewhere, or without apt-get, dpkg-buildpackage,
# debhelper, lintian or autopkgtest, it says "skipped: ..." and exits 77.
#   check_debian_packages.sh SOURCE_DIR WORK_DIR VERSION SECONDS [C_COMPILER]
# SECONDS bounds the whole run, so it ends (and purges) before ctest would
# kill it. VELMORANTIX_PACKAGE_JOBS caps the build's jobs (default: nproc).
# No grep -q after a pipe below: with pipefail, the writer's SIGPIPE when
# grep stops early would count as a failure.
set -uo pipefail

source_dir=$1
work=$2
version=$3
budget=$4
c_compiler=${5:-cc}
packages=(libvelmorantix1 libvelmorantix-host1 libvelmorantix-dev velmorantix python3-velmorantix)

skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing the packages needs root"
for tool in apt-get dpkg-buildpackage dh lintian autopkgtest pkg-config readelf; do
    command -v "$tool" >/dev/null ||
        skip "$tool is not installed (scripts/install-deps --all installs it)"
done

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# The purge needs its share of the budget, however long the rest took.
purge_seconds=120
deadline=$((SECONDS + budget - purge_seconds))
# bounded SECONDS COMMAND...: runs COMMAND for at most SECONDS, and never
# past the deadline.
bounded() {
    local limit=$1 left=$((deadline - SECONDS))
    shift
    [ "$left" -lt "$limit" ] && limit=$left
    if [ "$limit" -le 0 ]; then
        echo "out of time before: $*" >&2
        return 124
    fi
    timeout "$limit" "$@"
}

# One run at a time on the machine, whatever build folder it comes from:
# ctest's RESOURCE_LOCK holds only within one ctest run.
exec 9>"${TMPDIR:-/tmp}/velmorantix-debian-packages.lock"
flock -w "$((budget / 2))" 9 || {
    echo "FAIL: another run of this test held the machine's lock too long" >&2
    exit 1
}
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep '^[a-z]i' >/dev/null; then
        echo "FAIL: $package is installed already; this test installs and purges its own" \
            "(apt-get purge ${packages[*]})" >&2
        exit 1
    fi
done

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
module=$libdir/libvelmorantix.so.1
host_library=$libdir/libvelmorantix-host.so.1

# The build: a copy of the tree without build folders, since dpkg-buildpackage
# works in the tree and leaves the packages beside it.
rm -rf "$work"
tree=$work/velmorantix-$version
mkdir -p "$tree"
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude=./debian/build \
    --exclude=./debian/tmp --exclude=./debian/.debhelper --exclude=./dist \
    --exclude="*.egg-info" --exclude=__pycache__ -cf - . |
    tar -C "$tree" -xf - || exit 1
changelog_version=$(cd "$tree" && dpkg-parsechangelog -S Version)
if [ "$changelog_version" != "$version" ]; then
    echo "FAIL: debian/changelog is at $changelog_version, the project at $version" >&2
    exit 1
fi
jobs=${VELMORANTIX_PACKAGE_JOBS:-$(nproc)}
echo "-- dpkg-buildpackage -j$jobs"
build_start=$SECONDS
# The system's PATH, as a clean build has it: no other Python (pyenv's,
# say) may stand in for Debian's.
if ! (cd "$tree" && PATH=/usr/sbin:/usr/bin:/sbin:/bin bounded 600 dpkg-buildpackage -us -uc \
    -j"$jobs") >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log"
    echo "FAIL: dpkg-buildpackage failed (the whole log: $work/build.log)" >&2
    exit 1
fi
echo "-- built in $((SECONDS - build_start))s"

debs=()
for package in "${packages[@]}"; do
    package_arch=$arch
    [ "$package" = python3-velmorantix ] && package_arch=all
    deb=$work/${package}_${version}_${package_arch}.deb
    [ -f "$deb" ] || fail "dpkg-buildpackage made no $deb"
    debs+=("$deb")
done
dsc=$work/velmorantix_$version.dsc
[ -f "$dsc" ] || fail "dpkg-buildpackage made no $dsc"
[ "$failures" -eq 0 ] || exit 1

# The build's flags: every compile has the hardening flags (links are
# checked on the installed files below).
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong; do
    missing=$(grep '"command"' "$tree/debian/build/compile_commands.json" | grep -c -v -e "$flag")
    [ "$missing" -eq 0 ] || fail "$missing compiles lack $flag"
done

# Each binary is stripped, its debug symbols in a -dbgsym package under its
# build ID, and it is linked read-only after relocation (RELRO), bound at
# load (BIND_NOW), with the stack protector.
dbgsym_contents=$work/dbgsym-contents
for package in libvelmorantix1 libvelmorantix-host1 velmorantix; do
    dbgsym=$work/${package}-dbgsym_${version}_${arch}.deb
    if [ -f "$dbgsym" ]; then
        dpkg-deb -c "$dbgsym" >>"$dbgsym_contents"
    else
        fail "no $dbgsym"
    fi
done
mkdir -p "$work/unpacked"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$work/unpacked"
done
failures_before=$failures
for binary in usr/bin/velmorantix "${module#/}" "${host_library#/}"; do
    file=$work/unpacked/$binary
    if readelf -S --wide "$file" | grep -E '\] \.(symtab|debug_info) ' >/dev/null; then
        fail "/$binary is not stripped"
    fi
    build_id=$(readelf -n "$file" | sed -n 's/.*Build ID: *//p')
    id_path=usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
    grep -q -F "./$id_path" "$dbgsym_contents" || fail "no -dbgsym package has /$id_path for /$binary"
    readelf -lW "$file" | grep GNU_RELRO >/dev/null || fail "/$binary has no RELRO"
    readelf -dW "$file" | grep -E 'BIND_NOW|FLAGS.*\bNOW\b' >/dev/null || fail "/$binary is not bound now"
    nm -D "$file" | grep ' U __stack_chk_fail' >/dev/null || fail "/$binary has no stack protector"
done
[ "$failures" -ne "$failures_before" ] ||
    echo "ok: the binaries are stripped, their symbols in -dbgsym, hardened"

# The build ran the fast part of the suite (dh_auto_test), which nocheck
# leaves out, tests and all.
tests_run=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$work/build.log")
if [ "${tests_run:-0}" -gt 0 ]; then
    echo "ok: dh_auto_test ran $tests_run tests"
else
    fail "the build ran no tests (dh_auto_test)"
fi
nocheck_configure=$(cd "$tree" && DEB_BUILD_OPTIONS=nocheck make -s -n -f debian/rules \
    override_dh_auto_configure-arch override_dh_auto_test-arch 2>&1)
if ! [[ $nocheck_configure == *-DVELMORANTIX_BUILD_TESTS=OFF* ]] || [[ $nocheck_configure == *ctest* ]]; then
    fail "with nocheck the build still builds or runs the tests:"$'\n'"$nocheck_configure"
fi
# dpkg-gensymbols found the host library's exports as its symbols file
# lists them (the build fails on a difference; no warning either).
if grep -E '^dpkg-gensymbols: (warning|error)' "$work/build.log"; then
    fail "dpkg-gensymbols reports differences from debian/libvelmorantix-host1.symbols"
fi

# One soname a library package, named after it, each with its shlibs; the
# host library's symbols file; the module, which hosts open at run time,
# without a development link.
failures_before=$failures
for pair in libvelmorantix1:libvelmorantix.so.1 libvelmorantix-host1:libvelmorantix-host.so.1; do
    package=${pair%%:*} soname=${pair#*:}
    control=$work/control.$package
    rm -rf "$control" "$work/only.$package"
    dpkg-deb -e "$work/${package}_${version}_${arch}.deb" "$control"
    dpkg-deb -x "$work/${package}_${version}_${arch}.deb" "$work/only.$package"
    sonames=$(find "$work/only.$package" -type f -name '*.so*' -exec readelf -dW {} + |
        sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' | sort -u | tr '\n' ' ')
    [ "$sonames" = "$soname " ] || fail "$package holds the sonames '$sonames', not $soname alone"
    grep -E "^${soname%%.so.*} ${soname##*.so.} $package " "$control/shlibs" >/dev/null 2>&1 ||
        fail "$package has no shlibs line for $soname"
done
grep -E '^ velmorantix_open@Base ' "$work/control.libvelmorantix-host1/symbols" >/dev/null 2>&1 ||
    fail "libvelmorantix-host1 has no symbols file"
if find "$work/unpacked" -name libvelmorantix.so | grep . >/dev/null; then
    fail "a package holds a development link to the module"
fi
field() {
    dpkg-deb -f "$work/${1}_${version}_${2}.deb" "$3"
}
[ "$(field python3-velmorantix all Architecture)" = all ] ||
    fail "python3-velmorantix is not Architecture: all"
[ "$(field velmorantix "$arch" Multi-Arch)" = foreign ] || fail "velmorantix is not Multi-Arch: foreign"
dist_info=usr/lib/python3/dist-packages/velmorantix-$version.dist-info
[ -f "$work/unpacked/$dist_info/METADATA" ] || fail "python3-velmorantix has no /$dist_info"
[ "$failures" -ne "$failures_before" ] ||
    echo "ok: one soname a library package with shlibs and symbols, no development link to" \
        "the module, python3-velmorantix for all architectures with /$dist_info"

# lintian, before the install so that the installed window stays short; the
# source package too, for debian/ itself (debian/copyright's format, say).
echo "-- lintian --pedantic"
bounded 300 lintian --pedantic "${debs[@]}" "$dsc" >"$work/lintian.log" 2>&1
grep -v '^running with root privileges' "$work/lintian.log"
if grep -q -E '^[EW]: ' "$work/lintian.log"; then
    fail "lintian reports errors or warnings"
else
    echo "ok: lintian reports no error and no warning"
fi

installed=false
purge_and_check() {
    $installed || return 0
    echo "-- apt-get purge"
    # The purge gets its own reserve, past the deadline of the rest.
    deadline=$((deadline + purge_seconds))
    local path
    if ! bounded "$purge_seconds" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q \
        -o DPkg::Lock::Timeout=60 "${packages[@]}" >"$work/purge.log" 2>&1; then
        cat "$work/purge.log"
        fail "apt-get purge failed"
    fi
    echo "-- installed for $((SECONDS - install_start))s"
    for package in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)
        [ -z "$status" ] || [[ $status == un* ]] || fail "$package is still known to dpkg as $status"
    done
    # Every file is gone, and every folder that is the project's own
    # (shared ones such as /usr/share/doc stay).
    while IFS= read -r path; do
        if [ -d "$path" ] && ! [ -L "$path" ]; then
            [[ ${path,,} != *velmorantix* ]] && continue
        elif ! [ -e "$path" ] && ! [ -L "$path" ]; then
            continue
        fi
        fail "the purge left $path"
    done < <(cat "$work"/files.*)
    [ ! -e /usr/lib/python3/dist-packages/velmorantix ] ||
        fail "the purge left /usr/lib/python3/dist-packages/velmorantix"
    local left
    left=$(project_paths | comm -13 "$work/paths.before" -)
    [ -z "$left" ] || fail "the purge left what was not there before:"$'\n'"$left"
    # The trigger ran again on the way out.
    if ldconfig -p | grep -E "libvelmorantix.* => (/usr)?/lib/$multiarch/" >/dev/null; then
        fail "ldconfig's cache still has the libraries"
    fi
}
finish() {
    trap - EXIT
    purge_and_check
    if [ "$failures" -ne 0 ]; then
        echo "$failures checks failed" >&2
        exit 1
    fi
    echo "the Debian packages build, pass lintian, install, work and purge cleanly"
    exit 0
}
trap finish EXIT
trap 'fail "interrupted"; exit 1' INT TERM

echo "-- apt-get install ${debs[*]##*/}"
# What is there of the project's name before, to find what a maintainer
# script might leave that dpkg -L does not list.
project_paths() {
    find /etc /usr /var -xdev -iname '*velmorantix*' 2>/dev/null | sort
}
project_paths >"$work/paths.before"
installed=true
install_start=$SECONDS
if ! bounded 300 env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=60 "${debs[@]}" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    fail "apt-get install failed"
    exit 1
fi
for package in "${packages[@]}"; do
    dpkg -L "$package" >"$work/files.$package"
done

# expect NAME REGEX COMMAND...: COMMAND (a program or one of the functions
# below) succeeds within two minutes and its output (standard output and
# error together) matches REGEX.
export work source_dir c_compiler version
expect() {
    local name=$1 regex=$2 output
    shift 2
    if [ "$(type -t "$1")" = function ]; then
        set -- bash -c "$(declare -f "$1"); $1 \"\$@\"" "$@"
    fi
    if ! output=$(bounded 120 "$@" 2>&1); then
        fail "$name: failed: $*"$'\n'"$output"
    elif ! [[ $output =~ $regex ]]; then
        fail "$name: '$output' does not match '$regex'"
    else
        echo "ok: $name"
    fi
}

printf 'from the Debian package' >"$work/message"
cmake_consumer() {
    env -u CMAKE_PREFIX_PATH cmake -S "$source_dir/tests/package/consumer" -B "$work/consumer" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build "$work/consumer" >/dev/null && "$work/consumer/consumer"
}
c_consumer() {
    # pkg-config's flags alone find the installed header and library.
    # shellcheck disable=SC2046
    "$c_compiler" -std=c99 -pedantic -Wall -Werror "$source_dir/tests/package/c_consumer.c" \
        $(pkg-config --cflags --libs velmorantix-host) -o "$work/c_consumer" && "$work/c_consumer"
}
ldconfig_entries() {
    ldconfig -p | grep -F libvelmorantix
}
python_package() {
    cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c '
import importlib.metadata
import velmorantix
module = velmorantix.Module()
print(velmorantix.__file__, module.encrypt(b"hi", b"01234567").hex(), module.path,
      importlib.metadata.version("velmorantix"))'
}

# The ciphertext of "hi" under "01234567", which the C consumer and the
# Python package print.
hi=ec3ea08cd79ce547
expect "py3compile compiled the Python package in postinst" "__init__\.cpython-[0-9]+\.pyc" \
    ls /usr/lib/python3/dist-packages/velmorantix/__pycache__
expect "ldconfig's cache has the libraries (the trigger ran)" \
    "libvelmorantix-host\.so\.1 .*=> (/usr)?/lib/$multiarch/libvelmorantix-host\.so\.1" \
    ldconfig_entries
expect "the tool finds the installed module" "module: +$module" /usr/bin/velmorantix info
expect "the tool makes a key" "^$" /usr/bin/velmorantix keygen -o "$work/key"
expect "the tool encrypts" "^$" /usr/bin/velmorantix encrypt --key-file "$work/key" --base64 \
    -o "$work/sealed" "$work/message"
expect "the tool decrypts" "^from the Debian package$" /usr/bin/velmorantix decrypt \
    --key-file "$work/key" --base64 "$work/sealed"
# A slimmed system may tell dpkg to leave manual pages out; the page is
# then read from the package.
man_page=/usr/share/man/man1/velmorantix.1.gz
if grep -s -E '^path-exclude=?/usr/share/man' /etc/dpkg/dpkg.cfg.d/* >/dev/null; then
    echo "not tried: man -w, since dpkg leaves out manual pages here (/etc/dpkg/dpkg.cfg.d)"
    man_page=$work/unpacked$man_page
else
    expect "man finds the compressed manual page" "^$man_page$" man -w velmorantix
fi
expect "the manual page is the tool's" "\.TH VELMORANTIX 1 .*velmorantix $version" zcat "$man_page"
expect "bash completes the tool" "complete -F _velmorantix velmorantix" \
    bash -c '. /usr/share/bash-completion/completions/velmorantix && complete -p velmorantix'
expect "pkg-config: no system folders for the C interface" "^-lvelmorantix-host *$" \
    env -u PKG_CONFIG_PATH pkg-config --cflags --libs velmorantix-host
expect "pkg-config: no system folders for the headers" "^-ldl *$" \
    env -u PKG_CONFIG_PATH pkg-config --cflags --libs velmorantix
expect "pkg-config names the installed module" "^$module$" \
    env -u PKG_CONFIG_PATH pkg-config --variable=module velmorantix
expect "pkg-config's version" "^$version$" env -u PKG_CONFIG_PATH pkg-config --modversion velmorantix
expect "the CMake consumer loads the installed module" "^Velmorantix $module " cmake_consumer
# Built with the consumer: Module() finds the installed module by itself.
expect "a C++ host finds the installed module with Module()" "^Velmorantix $module $hi$" \
    "$work/consumer/default_consumer"
expect "the C consumer encrypts with the installed module" "^$hi $module$" c_consumer
expect "the Python package uses the installed module and has its metadata" \
    "^/usr/lib/python3/dist-packages/velmorantix/__init__\.py $hi $module $version$" python_package
# debian/tests, run by autopkgtest from the source package on its null
# testbed: this system, with the packages installed above (the tests' own
# dependencies are there already).
echo "-- autopkgtest (null testbed)"
autopkgtest_start=$SECONDS
rm -rf "$work/autopkgtest"
if bounded 300 autopkgtest --no-built-binaries --output-dir "$work/autopkgtest" "$dsc" -- null \
    >"$work/autopkgtest.log" 2>&1; then
    cat "$work/autopkgtest/summary"
    echo "ok: autopkgtest passed debian/tests in $((SECONDS - autopkgtest_start))s"
else
    tail -n 60 "$work/autopkgtest.log"
    fail "autopkgtest failed (the whole log: $work/autopkgtest.log)"
fi
# finish (on exit) purges and checks what is left.
