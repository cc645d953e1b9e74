#!/usr/bin/env bash
# Times `--lines` (encrypt, decrypt, base64, base64 -d) on one long line and
# on many short ones, with its peak resident size, against coreutils
# `base64 -w0` / `base64 -d` of the same bytes in the same rounds. Each tool
# given is run in turn within every round (so an old and a new build are
# interleaved), all pinned to the same processors; medians of ROUNDS rounds.
#   bench/lines_speed.sh TOOL [TOOL...]
#   ROUNDS=5 CPUS=8-11 SIZES="50 100 200" SHORT=1000000
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 TOOL [TOOL...]" >&2; exit 2; }
rounds=${ROUNDS:-5}
cpus=${CPUS:-8-11}
sizes=${SIZES:-50 100 200}
short=${SHORT:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key=0123456789abcdef0011223344556677
first=$1

# The inputs: one line of N MB of bytes other than LF, and SHORT lines of
# 0 to 40 such bytes (nor CR, which the old tool refused to decode); their
# Base64 and their ciphertext, one a line.
for mb in $sizes; do
    { head -c $((mb * 1000000)) /dev/urandom | tr '\n\r' 'xy'; echo; } >"$work/long$mb"
done
python3 -c '
import random, sys
rng = random.Random(7)
n = int(sys.argv[1])
out = bytearray()
for _ in range(n):
    out += rng.randbytes(rng.randint(0, 40)).replace(b"\n", b"x").replace(b"\r", b"y") + b"\n"
sys.stdout.buffer.write(out)
' "$short" >"$work/short"
inputs=""
for mb in $sizes; do inputs="$inputs long$mb"; done
inputs="$inputs short"
for name in $inputs; do
    "$first" base64 --lines "$work/$name" -o "$work/$name.b64" 2>/dev/null
    "$first" encrypt --lines --key-hex $key "$work/$name" -o "$work/$name.enc" 2>/dev/null
done

# Seconds and peak KiB of one run, its output to /dev/null.
measure() {
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time" taskset -c "$cpus" "$@" >/dev/null 2>"$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    end=$(date +%s%N)
    echo "$(echo "($end - $start) / 1000000000" | bc -l) $(cat "$work/time")"
}

declare -A seconds kib
record() { # key, command...
    local k=$1 r
    shift
    r=$(measure "$@")
    seconds[$k]="${seconds[$k]:-} ${r% *}"
    kib[$k]="${kib[$k]:-} ${r#* }"
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for round in $(seq "$rounds"); do
    echo "round $round of $rounds" >&2
    for name in $inputs; do
        record "$name peer-encode" base64 -w0 "$work/$name"
        record "$name peer-decode" base64 -d "$work/$name.b64"
        t=0
        for tool in "$@"; do
            t=$((t + 1))
            record "$name $t encrypt" "$tool" encrypt --lines --key-hex $key "$work/$name"
            record "$name $t decrypt" "$tool" decrypt --lines --key-hex $key "$work/$name.enc"
            record "$name $t base64" "$tool" base64 --lines "$work/$name"
            record "$name $t base64-d" "$tool" base64 -d --lines "$work/$name.b64"
        done
    done
done

echo "medians of $rounds rounds, pinned to processors $cpus; seconds, peak MiB"
t=0
for tool in "$@"; do t=$((t + 1)); echo "tool $t: $tool"; done
printf '%-10s %-9s %-6s %9s %9s %12s\n' input command tool seconds "peak MiB" "vs base64"
for name in $inputs; do
    for c in encrypt decrypt base64 base64-d; do
        peer="peer-encode"
        case $c in decrypt | base64-d) peer="peer-decode" ;; esac
        ps=$(echo "${seconds[$name $peer]}" | median)
        pk=$(echo "${kib[$name $peer]}" | median)
        printf '%-10s %-9s %-6s %9.3f %9.1f\n' "$name" "$c" peer "$ps" "$(echo "$pk / 1024" | bc -l)"
        t=0
        for tool in "$@"; do
            t=$((t + 1))
            s=$(echo "${seconds[$name $t $c]}" | median)
            k=$(echo "${kib[$name $t $c]}" | median)
            printf '%-10s %-9s %-6s %9.3f %9.1f %11.1fx\n' "$name" "$c" "$t" "$s" \
                "$(echo "$k / 1024" | bc -l)" "$(echo "$s / $ps" | bc -l)"
        done
    done
done
