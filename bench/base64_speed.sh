#!/usr/bin/env bash
# Times the tool's Base64 commands against cat of the same input: 256 MiB of
# random bytes and their Base64 text at 76 columns, page-cached, written to
# /dev/null, tool and cat pinned to the same processors, in interleaved
# rounds. Prints each command's median time, cat's, and the median and
# range of the per-round ratio (tool time / cat time). Every input is
# written in writes of WRITE bytes, so that the page cache holds them alike
# (see tool_speed.sh).
#   bench/base64_speed.sh [TOOL] [MIB]   (default: build/release/bin/velmorantix, 256)
#   RUNS=9 CPUS=2-7 WRITE=1M
set -euo pipefail
tool=${1:-build/release/bin/velmorantix}
mib=${2:-256}
runs=${RUNS:-9}
cpus=${CPUS:-2-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

write=${WRITE:-1M}
laid_out() { dd of="$1" bs="$write" iflag=fullblock status=none; }
head -c $((mib << 20)) /dev/urandom | laid_out "$work/plain"
printf 'abcdefghijklmnop' >"$work/key"
"$tool" base64 "$work/plain" | laid_out "$work/text"
"$tool" encrypt --key-file "$work/key" --base64 --wrap 76 "$work/plain" | laid_out "$work/sealed"

# Wall time of a command in microseconds, its output to /dev/null.
micros() {
    local start end
    start=$(date +%s%N)
    taskset -c "$cpus" "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

names=("base64 -d" "base64" "decrypt --base64, triple" "cat | base64 -d")
declare -A tool_t cat_t ratio
for _ in $(seq "$runs"); do
    for name in "${names[@]}"; do
        case $name in
        "base64 -d")
            c=$(micros cat "$work/text")
            t=$(micros "$tool" base64 -d "$work/text") ;;
        "base64")
            c=$(micros cat "$work/plain")
            t=$(micros "$tool" base64 "$work/plain") ;;
        "decrypt --base64, triple")
            c=$(micros cat "$work/sealed")
            t=$(micros "$tool" decrypt --base64 --key-file "$work/key" "$work/sealed") ;;
        "cat | base64 -d")
            c=$(micros sh -c 'cat "$0" | cat' "$work/text")
            t=$(micros sh -c 'cat "$0" | "$1" base64 -d' "$work/text" "$tool") ;;
        esac
        tool_t[$name]+=" $t"
        cat_t[$name]+=" $c"
        ratio[$name]+=" $(echo "scale=4; $t / $c" | bc)"
    done
done

# Median, least and most of a list of numbers.
stats() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)], a[1], a[NR]}'; }
echo "$mib MiB written $write at a time, $runs interleaved rounds on CPUs $cpus"
printf '%-26s %10s %10s %8s %s\n' command tool cat ratio "ratio range"
for name in "${names[@]}"; do
    read -r tm _ _ < <(echo "${tool_t[$name]}" | stats)
    read -r cm _ _ < <(echo "${cat_t[$name]}" | stats)
    read -r rm rl rh < <(echo "${ratio[$name]}" | stats)
    printf '%-26s %7.1f ms %7.1f ms %7.2fx  %.2f-%.2fx\n' "$name" "$(echo "$tm / 1000" | bc -l)" \
        "$(echo "$cm / 1000" | bc -l)" "$rm" "$rl" "$rh"
done
