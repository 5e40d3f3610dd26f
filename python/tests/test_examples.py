# SPDX-License-Identifier: Apache-2.0
"""The programs in examples/python, run as a user runs them, on a short generated clip and a simulated chain."""

import pathlib
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"
FRAMES = 12


@pytest.fixture(scope="module")
def clip(make_demo_clip, tmp_path_factory):
    directory = tmp_path_factory.mktemp("clip")
    subprocess.run([make_demo_clip, "--frames", str(FRAMES), "--size", "320x240", str(directory)], check=True,
                   capture_output=True)
    return directory


def run(example, *args):
    done = subprocess.run([sys.executable, str(EXAMPLES / example), *map(str, args)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return [line.split() for line in done.stdout.splitlines()]


def test_tracking_finds_the_ball_where_the_clip_has_it(clip):
    expected = [line.split() for line in (clip / "ball_path.txt").read_text().splitlines()]
    found = run("track_clip.py", clip, "--no-undistort")
    assert [f[0] for f in found] == [e[0] for e in expected] == [str(i) for i in range(FRAMES)]
    for (_, x, y), (_, ex, ey) in zip(found, expected):
        # The clip is Motion-JPEG; its ball_path.txt is of the pictures before compression.
        assert abs(int(x) - int(ex)) <= 2 and abs(int(y) - int(ey)) <= 2


def test_reading_the_servos_of_a_simulated_chain():
    assert run("read_servos.py") == [["angles:", "0.0026", "0.0026", "-0.0026"], ["positions:", "512", "512", "512"]]


def test_tracking_and_pointing_turns_the_joints_with_the_ball(clip):
    lines = run("track_and_point.py", clip)
    assert len(lines) == FRAMES
    xs, angles = [int(line[1]) for line in lines], [float(line[3]) for line in lines]
    # Joint 1 follows the ball's x: the further right, the larger the angle.
    order = sorted(range(FRAMES), key=lambda i: xs[i])
    assert [angles[i] for i in order] == sorted(angles)
    assert all(abs(a) <= 0.51 for a in angles)
