#!/usr/bin/env bash
# Times the tool's encrypt and decrypt against cat of the same input, and
# openssl enc where it is installed: MIB MiB of random bytes, page-cached,
# every command pinned to the same processors, in interleaved rounds.
# Output goes to /dev/null, but for the "-o FILE" rows, which write a new
# file beside the input (the tool makes it durable before it puts it in
# place), against cat's "> FILE". Prints each command's median time, cat's,
# and the median and range of the per-round ratio (command time / cat
# time).
#
# Every input is written the same way, WRITE bytes a write: on recent
# kernels the page cache keeps a file in pieces (folios) as large as the
# writes that made it, and cat reads a file made of 4 KiB writes (head -c,
# say) about three times slower than one made of 1 MiB writes (the tool's
# own output), so inputs written differently are not compared alike.
#   bench/tool_speed.sh [TOOL] [MIB]   (default: build/release/bin/velmorantix, 256)
#   RUNS=9 CPUS=2-5 THREADS=4 WRITE=1M (dd's bs: 4k for small folios)
#   OPENSSL=1 (0: leave it out) BEFORE=OTHER_TOOL (timed too, in the same rounds)
set -euo pipefail
tool=${1:-build/release/bin/velmorantix}
mib=${2:-256}
runs=${RUNS:-9}
cpus=${CPUS:-2-5}
threads=${THREADS:-4}
write=${WRITE:-1M}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes standard input to $1 in writes of $write bytes.
laid_out() { dd of="$1" bs="$write" iflag=fullblock status=none; }
head -c $((mib << 20)) /dev/urandom | laid_out "$work/plain"
printf 'abcdefgh' >"$work/key8"
printf 'abcdefghijklmnop' >"$work/key16"
"$tool" encrypt --key-file "$work/key8" "$work/plain" -o - | laid_out "$work/sealed8"
"$tool" encrypt --key-file "$work/key16" "$work/plain" -o - | laid_out "$work/sealed16"
k8=$(od -An -tx1 "$work/key8" | tr -d ' \n')
k16=$(od -An -tx1 "$work/key16" | tr -d ' \n')
out=$work/out

# Wall time of a command in microseconds, its output to $TO (/dev/null). The
# file the -o FILE rows write is removed first, untimed.
micros() {
    local start end
    rm -f "$out"
    start=$(date +%s%N)
    taskset -c "$cpus" "$@" >"${TO:-/dev/null}" 2>&1 || echo "failed: $*" >&2
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

names=("encrypt, single" "encrypt, single, $threads threads" "encrypt, triple" "decrypt, single"
    "decrypt, triple" "encrypt, triple, 1 thread" "encrypt -o FILE, single, $threads threads"
    "decrypt -o FILE, single, $threads threads")
openssl_works() { openssl enc -des-ecb -provider legacy -provider default -nopad -K "$k8" \
    -in /dev/null >/dev/null 2>&1; }
if [ "${OPENSSL:-1}" != 0 ] && command -v openssl >/dev/null && openssl_works; then
    names+=("openssl enc -des-ecb" "openssl enc -des-ede-ecb")
fi
# Times subject $1 (a row's name) of tool $2 on input $3.
subject() {
    local tool=$2 input=$3
    case $1 in
    "encrypt, single") micros "$tool" encrypt --key-file "$work/key8" "$input" ;;
    "encrypt, single, $threads threads")
        micros "$tool" encrypt --threads "$threads" --key-file "$work/key8" "$input" ;;
    "encrypt, triple") micros "$tool" encrypt --key-file "$work/key16" "$input" ;;
    "decrypt, single") micros "$tool" decrypt --key-file "$work/key8" "$input" ;;
    "decrypt, triple") micros "$tool" decrypt --key-file "$work/key16" "$input" ;;
    "encrypt, triple, 1 thread")
        micros "$tool" encrypt --threads 1 --key-file "$work/key16" "$input" ;;
    "encrypt -o FILE, single, $threads threads")
        micros "$tool" encrypt --threads "$threads" --key-file "$work/key8" "$input" -o "$out" ;;
    "decrypt -o FILE, single, $threads threads")
        micros "$tool" decrypt --threads "$threads" --key-file "$work/key8" "$input" -o "$out" ;;
    "openssl enc -des-ecb")
        micros openssl enc -des-ecb -provider legacy -provider default -nopad -K "$k8" \
            -in "$input" ;;
    "openssl enc -des-ede-ecb")
        micros openssl enc -des-ede-ecb -provider legacy -provider default -nopad -K "$k16" \
            -in "$input" ;;
    esac
}

# With BEFORE (another build of the tool), each of the tool's rows is also
# timed with it in the same round, on the same input, as "NAME, before".
rows=()
for name in "${names[@]}"; do
    rows+=("$name")
    if [ -n "${BEFORE:-}" ] && [[ $name != openssl* ]]; then
        rows+=("$name, before")
    fi
done
declare -A tool_t cat_t ratio
for round in $(seq "$runs"); do
    for name in "${names[@]}"; do
        input=$work/plain
        case $name in
        "decrypt"*"single"*) input=$work/sealed8 ;;
        "decrypt"*"triple"*) input=$work/sealed16 ;;
        esac
        case $name in
        *"-o FILE"*) c=$(TO=$out micros cat "$input") ;;
        *) c=$(micros cat "$input") ;;
        esac
        timed=("$name|$tool")
        if [ -n "${BEFORE:-}" ] && [[ $name != openssl* ]]; then
            # Each first in every other round.
            if ((round % 2)); then
                timed+=("$name, before|$BEFORE")
            else
                timed=("$name, before|$BEFORE" "${timed[@]}")
            fi
        fi
        for row in "${timed[@]}"; do
            t=$(subject "$name" "${row#*|}" "$input")
            tool_t[${row%%|*}]+=" $t"
            cat_t[${row%%|*}]+=" $c"
            ratio[${row%%|*}]+=" $(echo "scale=4; $t / $c" | bc)"
        done
    done
done

# Median, least and most of a list of numbers.
stats() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)], a[1], a[NR]}'; }
echo "$mib MiB written $write at a time, $runs interleaved rounds on CPUs $cpus ($(nproc) processors)"
printf '%-46s %10s %10s %8s %s\n' command time cat ratio "ratio range"
for name in "${rows[@]}"; do
    read -r tm _ _ < <(echo "${tool_t[$name]}" | stats)
    read -r cm _ _ < <(echo "${cat_t[$name]}" | stats)
    read -r rm rl rh < <(echo "${ratio[$name]}" | stats)
    printf '%-46s %7.1f ms %7.1f ms %7.2fx  %.2f-%.2fx\n' "$name" "$(echo "$tm / 1000" | bc -l)" \
        "$(echo "$cm / 1000" | bc -l)" "$rm" "$rl" "$rh"
done
