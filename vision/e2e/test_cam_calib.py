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
import shutil
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Desktop, Program, XServer, XSessionError, run_program  # noqa: E402

CONFIG = {"camcalib": None, "clip": None}

ESC_LINE = "[INFO] esc key is pressed by user -> Shuting down!"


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


def tool_env(display, runtime_dir):
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_RUNTIME_DIR"] = runtime_dir
    if display is not None:
        env["DISPLAY"] = display
    return env


class ScratchDirTest(unittest.TestCase):
    """A private working directory with the data/ directory the tools' default paths lead to."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="camarm-e2e-calib-")
        os.chmod(self.scratch, 0o700)
        os.mkdir(os.path.join(self.scratch, "data"))
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.default_output = os.path.join(self.scratch, "data", "camera_calibration_params.xml")


class HeadlessTest(ScratchDirTest):

    def test_whole_clip_into_the_default_file_without_a_display(self):
        status, out, err = run_program([CONFIG["camcalib"], "-n", "-d", clip()], env=tool_env(None, self.scratch),
                                       cwd=self.scratch, timeout=120)
        self.assertEqual(status, 0, out + err)
        lines = out.splitlines()
        self.assertIn("[INFO] View 15 taken (frame 15)", lines)
        self.assertEqual(lines[-1], "[INFO] Camera intrinsics saved to file: ./data/camera_calibration_params.xml")
        got = intrinsics(self.default_output)
        want = intrinsics(os.path.join(CONFIG["clip"], "chessboard_true_intrinsics.xml"))
        for name, value in want.items():
            self.assertAlmostEqual(got[name], value, delta=0.01 * value, msg=name)


class OnDisplayTest(ScratchDirTest):

    def setUp(self):
        super().setUp()
        self.server = XServer(1600, 1200)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.desktop = Desktop(self.server.display)

    def taken(self):
        return [line for line in self.program.stdout_lines() if line.startswith("[INFO] View ") and
                line.endswith(")") and " taken (frame " in line]

    def expect_line(self, text, timeout=30.0):
        if not self.program.wait_for_line(text, timeout=timeout):
            self.fail(f"expected {text!r}; standard output: {self.program.stdout_lines()}")

    def test_space_takes_views_enter_calibrates_esc_ends(self):
        output = os.path.join(self.scratch, "intrinsics.xml")
        self.program = Program([CONFIG["camcalib"], "-d", clip(), "-o", output],
                               env=tool_env(self.server.display, self.scratch), cwd=self.scratch)
        self.addCleanup(self.program.kill)
        try:
            original = self.desktop.find_window("Original")
        except XSessionError as error:
            self.fail(f"no window 'Original': {error}; output so far: {self.program.stdout_lines()}")

        # ENTER before enough views only says so.
        self.desktop.press(original, "Return")
        self.expect_line("[WARNING] At least 3 views are needed to calibrate; 0 taken")

        # Every frame of the clip shows the board in a new pose, so a press takes a view unless it came
        # within the same frame as the press before.
        for _ in range(40):
            if len(self.taken()) >= 4:
                break
            self.desktop.press(original, "space")
            time.sleep(0.15)
        self.assertGreaterEqual(len(self.taken()), 4, self.program.stdout_lines())
        self.assertEqual(self.taken()[0].split(" taken")[0], "[INFO] View 1")

        self.desktop.press(original, "Return")
        self.expect_line(f"[INFO] Camera intrinsics saved to file: {output}")
        self.assertEqual(len(read_matrix(output, "camera_matrix")), 3)
        self.assertEqual(len(read_matrix(output, "distortion_coefficients")[0]), 5)

        self.desktop.press(original, "Escape")
        self.expect_line(ESC_LINE)
        self.assertEqual(self.program.wait(timeout=30), 0, "\n".join(self.program.stderr_lines()[-40:]))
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
