#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Follows the ball through a recording and turns the first two joints toward it: the ball's x across
the picture becomes joint 1's angle, its y joint 2's, within +-0.5 rad. Prints "frame x y a1 a2" per
frame in which the ball was seen. The servos are DEVICE's, or a simulated chain's when none is given.

    track_and_point.py CLIP_DIR [--device DEVICE]
"""

import argparse
import contextlib
import os
import sys

import cv2

import camarm

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from track_clip import track  # noqa: E402

REACH = 0.5  # radians either way from the middle of the picture


def aim(centre, size):
    """Joint angles that point at `centre` of a picture of `size` (width, height)."""
    x, y = centre
    width, height = size
    return [REACH * (2 * x / (width - 1) - 1), REACH * (2 * y / (height - 1) - 1), 0.0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("clip_dir")
    parser.add_argument("--device")
    args = parser.parse_args()
    capture = cv2.VideoCapture(os.path.join(args.clip_dir, "ball.avi"))
    size = (int(capture.get(cv2.CAP_PROP_FRAME_WIDTH)), int(capture.get(cv2.CAP_PROP_FRAME_HEIGHT)))
    capture.release()
    with contextlib.ExitStack() as stack:
        device = args.device
        if device is None:
            device = stack.enter_context(camarm.sim.ServoSim(2.0, [1, 2, 3])).device
        bus = stack.enter_context(camarm.servo.ServoBus(device))
        bus.enable_torque(True)
        for index, centre in track(args.clip_dir):
            if centre is None:
                continue
            angles = aim(centre, size)
            bus.send_target_joint_position(angles)
            reached = bus.read_current_joint_position()
            print(index, *centre, f"{reached[0]:.3f}", f"{reached[1]:.3f}")
        bus.enable_torque(False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
