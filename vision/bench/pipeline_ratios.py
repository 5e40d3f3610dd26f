#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns a JSON run of bench_mask_pipeline into a table of times and speed-ups.

    bench_mask_pipeline --benchmark_format=json --benchmark_repetitions=9 \\
        --benchmark_enable_random_interleaving=true > run.json
    pipeline_ratios.py [--fastest] run.json

With repetitions, the medians are compared (with --fastest, each benchmark's fastest repetition,
which a busy machine disturbs least); without, the single runs. Columns: the literal form, the
previous whole-image pipeline and MaskPipeline (each with the tracking tool's centre), then literal /
pipeline and previous / pipeline. Runs without the previous form leave its columns empty. The noisy
scenes (literal / pipeline at one thread, undistortion alone in ns per pixel), the stage benchmarks and
the other element sizes follow in tables of their own.
"""

import json
import re
import sys

FORMS = ("BM_Literal", "BM_Previous", "BM_Pipeline")
NAME = re.compile(r"^(BM_Literal|BM_Previous|BM_Pipeline)/w:(\d+)/h:(\d+)/undistort:(\d)/threads:(\d)")
NOISY = re.compile(r"^BM_Noisy(Literal|Pipeline|RemapRows)/w:(\d+)/h:(\d+)/scene:(\d+)/threads:(\d)")
SIZE = re.compile(r"^BM_ElementSize_(Previous|Pipeline)/size:(\d+)")
STAGE = re.compile(r"^BM_Stage_(\w+?)(_median|_mean|_stddev|_cv)?$")


def chosen(benchmarks, fastest=False):
    if fastest:
        # On a shared machine other work only ever slows a repetition down.
        best = {}
        for bench in benchmarks:
            if bench.get("run_type", "iteration") != "iteration":
                continue
            name = bench.get("run_name", bench["name"])
            if name not in best or bench["real_time"] < best[name]["real_time"]:
                best[name] = dict(bench, name=name)
        yield from best.values()
        return
    repeated = any(b.get("aggregate_name") == "median" for b in benchmarks)
    for bench in benchmarks:
        if repeated and bench.get("aggregate_name") != "median":
            continue
        yield bench


def collect(benchmarks, fastest=False):
    times, stages, sizes, noisy = {}, {}, {}, {}
    for bench in chosen(benchmarks, fastest):
        scene = NOISY.match(bench["name"])
        if scene:
            form, width, height, index, threads = scene.groups()
            noisy[(int(width), int(height), int(index), threads == "1", form)] = bench
            continue
        match = NAME.match(bench["name"])
        if match:
            form, width, height, undistort, threads = match.groups()
            times[(int(width), int(height), undistort == "1", threads == "1", form)] = bench["real_time"]
            continue
        size = SIZE.match(bench["name"])
        if size:
            sizes[(int(size.group(2)), size.group(1))] = bench["real_time"]
            continue
        stage = STAGE.match(bench["name"])
        if stage:
            stages[stage.group(1)] = bench["real_time"]
    return times, stages, sizes, noisy


def print_noisy(noisy):
    print()
    print(f"{'noisy scene':>16} {'literal us':>11} {'pipeline us':>12} {'vs literal':>11} "
          f"{'remap ns/px 1 thread':>21} {'default threads':>16}")
    for width, height, index in sorted({key[:3] for key in noisy}, key=lambda k: (k[0] * k[1], k[2])):
        literal, pipeline = (noisy.get((width, height, index, True, f)) for f in ("Literal", "Pipeline"))
        remaps = [noisy.get((width, height, index, one, "RemapRows")) for one in (True, False)]
        per_pixel = [f"{1e9 / r['items_per_second']:.2f}" if r else "-" for r in remaps]
        ratio = f"{literal['real_time'] / pipeline['real_time']:>10.2f}x" if literal and pipeline else f"{'-':>11}"
        print(f"{width:>5}x{height:<4} #{index:<3} {cell(literal and literal['real_time'], 11)} "
              f"{cell(pipeline and pipeline['real_time'], 12)} {ratio} {per_pixel[0]:>21} {per_pixel[1]:>16}")
    # Undistortion's cost per pixel at full HD over its cost at 800x800, scene by scene, on one thread.
    remap = {(key[0], key[1], key[2]): 1e9 / bench["items_per_second"]
             for key, bench in noisy.items() if key[3] and key[4] == "RemapRows"}
    for index in sorted({key[2] for key in remap}):
        large, small = remap.get((1920, 1080, index)), remap.get((800, 800, index))
        if large and small:
            print(f"remap per pixel, 1920x1080 / 800x800, scene #{index}: {large / small:.2f}")


def cell(value, width, digits=0):
    return f"{value:>{width}.{digits}f}" if value is not None else " " * (width - 1) + "-"


def main():
    args = sys.argv[1:]
    fastest = "--fastest" in args
    files = [a for a in args if a != "--fastest"]
    with open(files[0]) if files else sys.stdin as source:
        times, stages, sizes, noisy = collect(json.load(source)["benchmarks"], fastest)
    keys = sorted({key[:4] for key in times}, key=lambda k: (k[0] * k[1], not k[2], k[3]))
    print(f"{'frame':>10} {'undistort':>9} {'threads':>8} {'literal us':>11} {'previous us':>12} "
          f"{'pipeline us':>12} {'vs literal':>11} {'vs previous':>12}")
    for width, height, undistort, one_thread in keys:
        literal, previous, pipeline = (times.get((width, height, undistort, one_thread, f)) for f in FORMS)
        if literal is None or pipeline is None:
            continue
        print(f"{width:>5}x{height:<4} {'on' if undistort else 'off':>9} {'1' if one_thread else 'default':>8} "
              f"{cell(literal, 11)} {cell(previous, 12)} {cell(pipeline, 12)} {literal / pipeline:>10.2f}x "
              + (f"{previous / pipeline:>11.2f}x" if previous is not None else f"{'-':>12}"))
    if noisy:
        print_noisy(noisy)
    if sizes:
        print()
        print(f"{'element size (800x800, undistortion, default threads)':<55} {'previous us':>12} "
              f"{'pipeline us':>12} {'speed-up':>9}")
        for element in sorted({key[0] for key in sizes}):
            previous, pipeline = sizes.get((element, "Previous")), sizes.get((element, "Pipeline"))
            if previous is None or pipeline is None:
                continue
            print(f"{element:<55} {previous:>12.0f} {pipeline:>12.0f} {previous / pipeline:>8.2f}x")
    if stages:
        print()
        print(f"{'stage (800x800, 1 thread)':<40} {'us':>8}")
        for name, value in stages.items():
            print(f"{name:<40} {value:>8.0f}")


if __name__ == "__main__":
    main()
