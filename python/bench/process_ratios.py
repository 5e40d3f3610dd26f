#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""MaskPipeline.process from Python against the same call from C++ and against the cv2 form, at 800x800.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/process_ratios.py [--build-dir build/release]
        [--rounds 7] [--seconds 0.5]

bench_python_process (python/bench) renders the demo scene once and writes it out; this script loads it
and then, round after round, runs the C++ benchmarks and times the Python side for about the same
time, so that drift on a busy machine hits both alike; the medians over the rounds are compared. Every
form refills the frame from the delivered picture before each call (undistortion writes into it).
Forms:
  C++ own frame      MaskPipeline::process on a cv::Mat of its own (the pipeline swaps buffers)
  C++ caller frame   the same on a view of memory the caller holds, as a numpy array is
  Python             camarm.vision.MaskPipeline.process on a numpy array
  cv2                cv2.undistort, cvtColor, inRange, erode, dilate, dilate, erode, moments
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

import camarm


def cpp_round(binary, seconds):
    run = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_min_time={seconds}"],
                         capture_output=True, text=True, check=True)
    times = {b["name"].split("/")[0]: b["real_time"] for b in json.loads(run.stdout)["benchmarks"]}
    return times["BM_OwnFrame"], times["BM_CallerFrame"]


def time_calls(call, seconds):
    """Microseconds per call over about `seconds`."""
    calls, start = 0, time.perf_counter()
    while True:
        call()
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return elapsed / calls * 1e6


def literal(frame, t, camera, distortion):
    undistorted = cv2.undistort(frame, camera, distortion)
    hsv = cv2.cvtColor(undistorted, cv2.COLOR_BGR2HSV)
    mask = cv2.inRange(hsv, (t.low_h, t.low_s, t.low_v), (t.high_h, t.high_s, t.high_v))
    for step in (cv2.erode, cv2.dilate, cv2.dilate, cv2.erode):
        mask = step(mask, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (5, 5)))
    return cv2.moments(mask)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default="build/release")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=0.5)
    args = parser.parse_args()
    binary = os.path.join(args.build_dir, "python", "bench", "bench_python_process")

    with tempfile.TemporaryDirectory() as scene:
        subprocess.run([binary, "--write-scene", scene], check=True)
        delivered = cv2.imread(os.path.join(scene, "frame.png"))
        camera, distortion = camarm.params.read_camera_parameters(os.path.join(scene, "camera.xml"))
        thresholds = camarm.params.read_color_parameters(os.path.join(scene, "color.xml"))

    pipeline = camarm.vision.MaskPipeline(element_size=5)
    pipeline.set_intrinsics(camera, distortion)
    frame = delivered.copy()

    def python_call():
        np.copyto(frame, delivered)
        pipeline.process(frame, thresholds)

    def cv2_call():
        np.copyto(frame, delivered)
        literal(frame, thresholds, camera, distortion)

    own, caller, python, plain = [], [], [], []
    for _ in range(args.rounds):
        o, c = cpp_round(binary, args.seconds)
        own.append(o)
        caller.append(c)
        python.append(time_calls(python_call, args.seconds))
        plain.append(time_calls(cv2_call, args.seconds))
    own, caller, python, plain = (statistics.median(v) for v in (own, caller, python, plain))

    print(f"800x800, undistortion on, OpenCV's default threads ({cv2.getNumThreads()}), "
          f"medians of {args.rounds} rounds")
    print(f"{'form':<18} {'us per frame':>13}")
    for name, value in (("C++ own frame", own), ("C++ caller frame", caller), ("Python", python), ("cv2", plain)):
        print(f"{name:<18} {value:>13.0f}")
    print(f"Python / C++ caller frame: {python / caller:.3f}")
    print(f"Python / C++ own frame:    {python / own:.3f}")
    print(f"cv2 / Python:              {plain / python:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
