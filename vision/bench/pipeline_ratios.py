#!/usr/bin/env python3
"""Turns a JSON run of bench_mask_pipeline into a table of speed-ups (literal time / pipeline time).

    bench_mask_pipeline --benchmark_format=json --benchmark_repetitions=5 > run.json
    pipeline_ratios.py run.json

With repetitions, the medians are compared; without, the single runs.
"""

import json
import re
import sys

NAME = re.compile(r"^(BM_Literal|BM_Pipeline)/w:(\d+)/h:(\d+)/undistort:(\d)/threads:(\d)")


def collect(benchmarks):
    times = {}
    repeated = any(b.get("aggregate_name") == "median" for b in benchmarks)
    for bench in benchmarks:
        if repeated and bench.get("aggregate_name") != "median":
            continue
        match = NAME.match(bench["name"])
        if not match:
            continue
        form, width, height, undistort, threads = match.groups()
        times[(int(width), int(height), undistort == "1", threads == "1", form)] = bench["real_time"]
    return times


def main():
    with open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin as source:
        times = collect(json.load(source)["benchmarks"])
    keys = sorted({key[:4] for key in times}, key=lambda k: (k[0] * k[1], not k[2], k[3]))
    print(f"{'frame':>10} {'undistort':>9} {'threads':>8} {'literal us':>11} {'pipeline us':>12} {'speed-up':>9}")
    for width, height, undistort, one_thread in keys:
        literal = times.get((width, height, undistort, one_thread, "BM_Literal"))
        pipeline = times.get((width, height, undistort, one_thread, "BM_Pipeline"))
        if literal is None or pipeline is None:
            continue
        print(f"{width:>5}x{height:<4} {'on' if undistort else 'off':>9} {'1' if one_thread else 'default':>8} "
              f"{literal:>11.0f} {pipeline:>12.0f} {literal / pipeline:>8.2f}x")


if __name__ == "__main__":
    main()
