#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""End-to-end tests of the real StereoCalib and DisparityTune binaries on the demo's stereo recordings.

Headless, with no display at all: StereoCalib on the side-by-side chessboard clip into the default file,
DisparityTune --once on the boards at known depths. On a private Xvfb display, DisparityTune's track bars
driven with xdotool like an operator: clicks on two bars, the save read back.

Usage: test_stereo.py --stereocalib PATH --disparitytune PATH --clips DIR [unittest args]
DIR is where `make_demo_clip --stereo-chessboard DIR` and `make_demo_clip --stereo-depth DIR` wrote.
"""

import argparse
import os
import sys
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import ESC_LINE, DisplayTest, ScratchDirTest  # noqa: E402
from test_vision_tools import find_slider_grooves  # noqa: E402

CONFIG = {"stereocalib": None, "disparitytune": None, "clips": None}

BARS = ("numDisparities", "blockSize", "preFilterType", "preFilterSize", "preFilterCap", "minDisparity",
        "textureThreshold", "uniquenessRatio", "speckleRange", "speckleWindowSize", "disp12MaxDiff")


def clip(name):
    return os.path.join(CONFIG["clips"], name)


def read_numbers(path, keys):
    root = ElementTree.parse(path).getroot()
    return {key: float(root.find(key).text) for key in keys}


def read_disparity_file(path):
    return {key: int(value) for key, value in read_numbers(path, BARS).items()}


def logged_settings(line):
    """The values of an "[INFO] Saved: numDisparities 64 blockSize 21 ..." line."""
    words = line.split(": ", 1)[1].split()
    return {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}


class StereoHeadlessTest(ScratchDirTest):

    def test_side_by_side_recording_into_the_default_file(self):
        os.mkdir(self.scratch_path("data"))
        status, out, err = self.run_in_scratch(
            [CONFIG["stereocalib"], "-n", "-S", "-d", clip("stereo_side_by_side.avi"), "-k", "20"], timeout=180)
        self.assertEqual(status, 0, out + err)
        lines = out.splitlines()
        self.assertEqual(lines[-1], "[INFO] Stereo rig saved to file: ./data/stereo_params.xml")
        baseline = float(next(line for line in lines if line.startswith("[INFO] Baseline: ")).split()[2])
        truth = read_numbers(clip("stereo_true_rig.xml"), ["Baseline"])["Baseline"]
        self.assertAlmostEqual(baseline, truth, delta=0.01 * truth)

    def test_once_writes_a_16_bit_disparity_without_a_display(self):
        picture = self.scratch_path("disparity.png")
        status, out, err = self.run_in_scratch(
            [CONFIG["disparitytune"], "-S", "-d", clip("depth_side_by_side.png"), "-c",
             clip(os.path.join("data", "stereo_params.xml")), "--once", picture], timeout=60)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(out.splitlines()[-1], f"[INFO] Disparity written to file: {picture}")
        with open(picture, "rb") as png:
            header = png.read(26)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((header[24], header[25]), (16, 0), "bit depth 16, grey")


class DisparityTuneOnDisplayTest(DisplayTest):

    def grooves(self, control):
        for _ in range(40):
            shot = self.desktop.screenshot(control)
            found = find_slider_grooves(shot)
            if len(found) == len(BARS):
                return found
            self.program.wait_for_line("never", timeout=0.25)
        self.fail(f"no {len(BARS)} track bars in \"Control\"; found {len(found)}; {shot.width}x{shot.height}")

    def saved_line(self, count):
        self.expect_line(f"[INFO] Disparity parameters saved to file: {self.output}", count=count)
        return [line for line in self.program.stdout_lines() if line.startswith("[INFO] Saved: ")][count - 1]

    def test_bars_keep_the_rules_and_the_save_holds_what_they_show(self):
        self.output = self.scratch_path("disparity.xml")
        self.start_program([CONFIG["disparitytune"], "-S", "-d", clip("depth_side_by_side.png"), "-c",
                            clip(os.path.join("data", "stereo_params.xml")), "-o", self.output])
        control = self.window("Control")
        left = self.window("Left")
        disparity = self.window("Disparity")
        # "Control" on top, nothing over it in a screenshot.
        self.desktop.move(control, 0, 0)
        below = self.desktop.geometry(control)[3] + 8
        self.desktop.move(left, 0, below)
        self.desktop.move(disparity, 700, below)

        # Saved at once: the bars' first values.
        self.press(control, "s")
        first = logged_settings(self.saved_line(1))
        self.assertEqual(read_disparity_file(self.output), first)
        self.assertEqual(first["numDisparities"], 64)

        # A click on each of two bars, right of its handle: the toolkit moves the handle towards the
        # click (by a page, or to the click), the bar ends at a value the matcher takes and shows it:
        # numDisparities at a multiple of 16, blockSize at an odd value.
        grooves = self.grooves(control)
        x0, y0 = self.desktop.geometry(control)[:2]
        for bar, fraction in ((0, 0.6), (1, 0.4)):
            y, x_first, x_last = grooves[bar]
            self.desktop.click(x0 + x_first + int((x_last - x_first) * fraction), y0 + y)
        self.press(control, "s")
        tuned = logged_settings(self.saved_line(2))
        self.assertEqual(read_disparity_file(self.output), tuned)
        self.assertEqual(tuned["numDisparities"] % 16, 0, tuned)
        self.assertGreater(tuned["numDisparities"], 64, tuned)
        self.assertEqual(tuned["blockSize"] % 2, 1, tuned)
        self.assertGreater(tuned["blockSize"], 21, tuned)
        self.assertEqual({k: v for k, v in tuned.items() if k not in ("numDisparities", "blockSize")},
                         {k: v for k, v in first.items() if k not in ("numDisparities", "blockSize")})

        self.finish_with_esc(left)
        self.assertEqual(self.program.stdout_lines()[-1], ESC_LINE)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--stereocalib", required=True)
    parser.add_argument("--disparitytune", required=True)
    parser.add_argument("--clips", required=True)
    known, rest = parser.parse_known_args()
    CONFIG.update({key: os.path.abspath(value) for key, value in vars(known).items()})
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
