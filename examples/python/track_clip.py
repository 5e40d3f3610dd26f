#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Follows the coloured ball through a recording, as HueTrail does: prints "frame x y" per frame, with
"- -" for a frame without the ball.

    track_clip.py CLIP_DIR [--no-undistort]

CLIP_DIR is what make_demo_clip writes: ball.avi and the parameter files in data/. With --no-undistort
the centres are those of the delivered picture, as CLIP_DIR/ball_path.txt lists them.
"""

import argparse
import os
import sys

import cv2

import camarm


def track(clip_dir, undistort=True):
    """Yields (frame index, centre or None) for every frame of the clip."""
    thresholds = camarm.params.read_color_parameters(os.path.join(clip_dir, "data", "color_params.xml"))
    camera, distortion = camarm.params.read_camera_parameters(
        os.path.join(clip_dir, "data", "camera_calibration_params.xml"))
    pipeline = camarm.vision.MaskPipeline(element_size=5)
    pipeline.set_intrinsics(camera, distortion)
    capture = cv2.VideoCapture(os.path.join(clip_dir, "ball.avi"))
    if not capture.isOpened():
        raise OSError(f"cannot open {clip_dir}/ball.avi")
    index = 0
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        _, centre, _ = pipeline.process(frame, thresholds, undistort=undistort)
        yield index, centre
        index += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("clip_dir")
    parser.add_argument("--no-undistort", action="store_true")
    args = parser.parse_args()
    for index, centre in track(args.clip_dir, undistort=not args.no_undistort):
        print(index, *(centre if centre else ("-", "-")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
