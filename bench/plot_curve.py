#!/usr/bin/env python3
"""Draws the cipher benchmark's size curve from its JSON output.

    velmorantix_bench_cipher --benchmark_repetitions=5 \\
        --benchmark_out=cipher.json --benchmark_out_format=json
    bench/plot_curve.py cipher.json curve.png

One panel for each operation (encrypt and decrypt, single and triple mode):
for every subject, OpenSSL's time divided by the subject's at each size, so
the line at 1 is OpenSSL and above it is faster. Medians where the run has
repetitions. Needs matplotlib (Debian: python3-matplotlib).
"""
import collections
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

PEER = "openssl"
SHOWN = ["service", "portable", "avx2", "avx512", "nettle", "libgcrypt", "bearssl"]


def times(path):
    """{operation: {subject: {size: nanoseconds}}}, medians if present."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    have_medians = any(r.get("aggregate_name") == "median" for r in runs)
    result = collections.defaultdict(lambda: collections.defaultdict(dict))
    for r in runs:
        if have_medians and r.get("aggregate_name") != "median":
            continue
        if not have_medians and r.get("run_type") != "iteration":
            continue
        operation, subject, size = r["run_name"].split("/")
        result[operation][subject][int(size)] = r["real_time"]
    return result


def label(size):
    for unit, shift in (("MiB", 20), ("KiB", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return f"{size >> shift} {unit}"
    return f"{size} B"


def main():
    source, target = sys.argv[1:3]
    data = times(source)
    names = {"encrypt1": "encrypt, single", "decrypt1": "decrypt, single",
             "encrypt3": "encrypt, triple", "decrypt3": "decrypt, triple"}
    figure, axes = plt.subplots(2, 2, figsize=(12, 8), sharey=True)
    for ax, operation in zip(axes.flat, ["encrypt1", "decrypt1", "encrypt3", "decrypt3"]):
        peer = data[operation][PEER]
        sizes = sorted(peer)
        for subject in SHOWN:
            own = data[operation].get(subject)
            if not own:
                continue
            points = [(s, peer[s] / own[s]) for s in sizes if s in own]
            ax.plot([p[0] for p in points], [p[1] for p in points], marker="o", markersize=3,
                    label=subject, linewidth=2.2 if subject == "service" else 1)
        ax.axhline(1.0, color="black", linewidth=0.8)
        ax.set_xscale("log", base=2)
        ax.set_yscale("log", base=2)
        # Powers of two only, so close sizes (2 KiB and one block past it)
        # keep their points without their labels running together.
        ticks = [s for s in sizes if s & (s - 1) == 0]
        ax.set_xticks(ticks)
        ax.set_xticklabels([label(s) for s in ticks], rotation=60, fontsize=7)
        ax.minorticks_off()
        ax.set_title(names[operation])
        ax.grid(True, which="major", alpha=0.3)
    for ax in axes[:, 0]:
        ax.set_ylabel("OpenSSL's time / subject's (above 1: faster)")
    axes[0, 0].legend(fontsize=8)
    figure.suptitle("Block cipher, fresh key schedule every call: speed relative to OpenSSL")
    figure.tight_layout()
    figure.savefig(target, dpi=110)


if __name__ == "__main__":
    main()
