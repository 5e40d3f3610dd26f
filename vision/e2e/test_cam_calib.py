#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""End-to-end tests of the real CamCalib binary on the demo's chessboard clip.

Headless, with no display at all: the whole clip calibrated into the default file. On a private Xvfb
display, driven with xdotool like an operator: space takes views, ENTER calibrates and saves, ESC ends.

Usage: test_cam_calib.py --camcalib PATH --clip DIR [unittest args]
DIR is what `make_demo_clip --chessboard DIR` wrote (chessboard.avi, chessboard_true_intrinsics.xml).
"""

import argparse
import os
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import ESC_LINE, DisplayTest, ScratchDirTest  # noqa: E402

CONFIG = {"camcalib": None, "clip": None}


def clip():
    return os.path.join(CONFIG["clip"], "chessboard.avi")


def read_matrix(path, key):
    """A matrix node of an OpenCV XML document as a list of rows."""
    node = ElementTree.parse(path).getroot().find(key)
    rows, cols = int(node.find("rows").text), int(node.find("cols").text)
    values = [float(v) for v in node.find("data").text.split()]
    return [values[r * cols:(r + 1) * cols] for r in range(rows)]


def intrinsics(path):
    k = read_matrix(path, "camera_matrix")
    return {"fx": k[0][0], "fy": k[1][1], "cx": k[0][2], "cy": k[1][2]}


def make_data_dir(test):
    """The data/ directory below the scratch directory, where the tools' default paths lead."""
    os.mkdir(test.scratch_path("data"))
    test.default_output = test.scratch_path("data", "camera_calibration_params.xml")


class HeadlessTest(ScratchDirTest):

    def setUp(self):
        super().setUp()
        make_data_dir(self)

    def test_whole_clip_into_the_default_file_without_a_display(self):
        status, out, err = self.run_in_scratch([CONFIG["camcalib"], "-n", "-d", clip()], timeout=120)
        self.assertEqual(status, 0, out + err)
        lines = out.splitlines()
        self.assertIn("[INFO] View 15 taken (frame 15)", lines)
        self.assertEqual(lines[-1], "[INFO] Camera intrinsics saved to file: ./data/camera_calibration_params.xml")
        got = intrinsics(self.default_output)
        want = intrinsics(os.path.join(CONFIG["clip"], "chessboard_true_intrinsics.xml"))
        for name, value in want.items():
            self.assertAlmostEqual(got[name], value, delta=0.01 * value, msg=name)


class OnDisplayTest(DisplayTest):

    def setUp(self):
        super().setUp()
        make_data_dir(self)

    def taken(self):
        return [line for line in self.program.stdout_lines() if line.startswith("[INFO] View ") and
                line.endswith(")") and " taken (frame " in line]

    def test_space_takes_views_enter_calibrates_esc_ends(self):
        output = self.scratch_path("intrinsics.xml")
        self.start_program([CONFIG["camcalib"], "-d", clip(), "-o", output])
        original = self.window("Original")

        # ENTER before enough views only says so.
        self.press(original, "Return")
        self.expect_line("[WARNING] At least 3 views are needed to calibrate; 0 taken")

        # Every frame of the clip shows the board in a new pose, so a press takes a view unless it came
        # within the same frame as the press before.
        for _ in range(40):
            if len(self.taken()) >= 4:
                break
            self.press(original, "space")
            time.sleep(0.15)
        self.assertGreaterEqual(len(self.taken()), 4, self.program.stdout_lines())
        self.assertEqual(self.taken()[0].split(" taken")[0], "[INFO] View 1")

        self.press(original, "Return")
        self.expect_line(f"[INFO] Camera intrinsics saved to file: {output}")
        self.assertEqual(len(read_matrix(output, "camera_matrix")), 3)
        self.assertEqual(len(read_matrix(output, "distortion_coefficients")[0]), 5)

        self.finish_with_esc(original)
        self.assertEqual(self.program.stdout_lines()[-1], ESC_LINE)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--camcalib", required=True)
    parser.add_argument("--clip", required=True)
    known, rest = parser.parse_known_args()
    CONFIG.update({key: os.path.abspath(value) for key, value in vars(known).items()})
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
