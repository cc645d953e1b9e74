#!/usr/bin/env bash
# Times the tool's encrypt and decrypt against cat of the same input, and
# openssl enc where it is installed: MIB MiB of random bytes, page-cached,
# written to /dev/null, every command pinned to the same processors, in
# interleaved rounds. Prints each command's median time, cat's, and the
# median and range of the per-round ratio (command time / cat time).
#   bench/tool_speed.sh [TOOL] [MIB]   (default: build/release/bin/velmorantix, 256)
#   RUNS=9 CPUS=2-5
set -euo pipefail
tool=${1:-build/release/bin/velmorantix}
mib=${2:-256}
runs=${RUNS:-9}
cpus=${CPUS:-2-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c $((mib << 20)) /dev/urandom >"$work/plain"
printf 'abcdefgh' >"$work/key8"
printf 'abcdefghijklmnop' >"$work/key16"
"$tool" encrypt --key-file "$work/key8" "$work/plain" -o "$work/sealed8"
"$tool" encrypt --key-file "$work/key16" "$work/plain" -o "$work/sealed16"
k8=$(od -An -tx1 "$work/key8" | tr -d ' \n')
k16=$(od -An -tx1 "$work/key16" | tr -d ' \n')

# Wall time of a command in microseconds, its output to /dev/null.
micros() {
    local start end
    start=$(date +%s%N)
    taskset -c "$cpus" "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

names=("encrypt, single" "encrypt, single, 4 threads" "encrypt, triple" "decrypt, single"
    "decrypt, triple" "encrypt, triple, 1 thread")
openssl_works() { openssl enc -des-ecb -provider legacy -provider default -nopad -K "$k8" \
    -in /dev/null >/dev/null 2>&1; }
if command -v openssl >/dev/null && openssl_works; then
    names+=("openssl enc -des-ecb" "openssl enc -des-ede-ecb")
fi
declare -A tool_t cat_t ratio
for _ in $(seq "$runs"); do
    for name in "${names[@]}"; do
        input=$work/plain
        case $name in
        "decrypt, single") input=$work/sealed8 ;;
        "decrypt, triple") input=$work/sealed16 ;;
        esac
        c=$(micros cat "$input")
        case $name in
        "encrypt, single") t=$(micros "$tool" encrypt --key-file "$work/key8" "$input") ;;
        "encrypt, single, 4 threads")
            t=$(micros "$tool" encrypt --threads 4 --key-file "$work/key8" "$input") ;;
        "encrypt, triple") t=$(micros "$tool" encrypt --key-file "$work/key16" "$input") ;;
        "decrypt, single") t=$(micros "$tool" decrypt --key-file "$work/key8" "$input") ;;
        "decrypt, triple") t=$(micros "$tool" decrypt --key-file "$work/key16" "$input") ;;
        "encrypt, triple, 1 thread")
            t=$(micros "$tool" encrypt --threads 1 --key-file "$work/key16" "$input") ;;
        "openssl enc -des-ecb")
            t=$(micros openssl enc -des-ecb -provider legacy -provider default -nopad -K "$k8" \
                -in "$input") ;;
        "openssl enc -des-ede-ecb")
            t=$(micros openssl enc -des-ede-ecb -provider legacy -provider default -nopad \
                -K "$k16" -in "$input") ;;
        esac
        tool_t[$name]+=" $t"
        cat_t[$name]+=" $c"
        ratio[$name]+=" $(echo "scale=4; $t / $c" | bc)"
    done
done

# Median, least and most of a list of numbers.
stats() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)], a[1], a[NR]}'; }
echo "$mib MiB, $runs interleaved rounds on CPUs $cpus ($(nproc) processors)"
printf '%-28s %10s %10s %8s %s\n' command time cat ratio "ratio range"
for name in "${names[@]}"; do
    read -r tm _ _ < <(echo "${tool_t[$name]}" | stats)
    read -r cm _ _ < <(echo "${cat_t[$name]}" | stats)
    read -r rm rl rh < <(echo "${ratio[$name]}" | stats)
    printf '%-28s %7.1f ms %7.1f ms %7.2fx  %.2f-%.2fx\n' "$name" "$(echo "$tm / 1000" | bc -l)" \
        "$(echo "$cm / 1000" | bc -l)" "$rm" "$rl" "$rh"
done
