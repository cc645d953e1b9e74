#!/usr/bin/env bash
# Times the velmorantix tool against cat and openssl enc on a page-cached
# file, writing to standard output (a pipe into cat >/dev/null, as a shell
# pipeline would), and prints each as a multiple of cat's time on the same
# input. The best of RUNS runs of each.
#   bench/tool_speed.sh [TOOL] [MIB]   (defaults: build/release/bin/velmorantix, 256)
#   RUNS=5
set -euo pipefail
tool=${1:-build/release/bin/velmorantix}
mib=${2:-256}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c $((mib << 20)) /dev/urandom >"$work/plain"
printf 'abcdefgh' >"$work/key8"
printf 'abcdefghijklmnop' >"$work/key16"
"$tool" encrypt --key-file "$work/key8" "$work/plain" -o "$work/sealed8"
"$tool" encrypt --key-file "$work/key16" "$work/plain" -o "$work/sealed16"
"$tool" base64 "$work/plain" -o "$work/text"

# The best wall time of a command, in seconds, its output piped to cat.
best() {
    local best="" start end t
    for _ in $(seq "$runs"); do
        start=$(date +%s%N)
        "$@" 2>/dev/null | cat >/dev/null
        end=$(date +%s%N)
        t=$((end - start))
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then
            best=$t
        fi
    done
    echo "$best"
}

report() { # name, input file, command...
    local name=$1 input=$2
    shift 2
    local base t
    base=$(best cat "$input")
    t=$(best "$@")
    printf '%-28s %8.3f s  %6.2fx cat (%.3f s)\n' "$name" "$(echo "$t / 1000000000" | bc -l)" \
        "$(echo "$t / $base" | bc -l)" "$(echo "$base / 1000000000" | bc -l)"
}

echo "$mib MiB, best of $runs, $(nproc) processors"
k8=$(od -An -tx1 "$work/key8" | tr -d ' \n')
k16=$(od -An -tx1 "$work/key16" | tr -d ' \n')
report "encrypt, single" "$work/plain" "$tool" encrypt --key-file "$work/key8" "$work/plain"
report "encrypt, triple" "$work/plain" "$tool" encrypt --key-file "$work/key16" "$work/plain"
report "decrypt, single" "$work/sealed8" "$tool" decrypt --key-file "$work/key8" "$work/sealed8"
report "decrypt, triple" "$work/sealed16" "$tool" decrypt --key-file "$work/key16" "$work/sealed16"
report "encrypt, triple, 1 thread" "$work/plain" "$tool" encrypt --threads 1 --key-file "$work/key16" "$work/plain"
report "base64" "$work/plain" "$tool" base64 "$work/plain"
report "base64 -d" "$work/text" "$tool" base64 -d "$work/text"
if command -v openssl >/dev/null; then
    report "openssl enc -des-ecb" "$work/plain" openssl enc -des-ecb -provider legacy -provider default \
        -nopad -K "$k8" -in "$work/plain"
    report "openssl enc -des-ede-ecb" "$work/plain" openssl enc -des-ede-ecb -provider legacy \
        -provider default -nopad -K "$k16" -in "$work/plain"
fi
if [ -x /usr/bin/base64 ]; then
    report "coreutils base64" "$work/plain" /usr/bin/base64 "$work/plain"
    report "coreutils base64 -d" "$work/text" /usr/bin/base64 -d "$work/text"
fi
