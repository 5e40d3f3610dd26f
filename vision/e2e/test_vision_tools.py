#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""End-to-end tests of the real HsvTune and HueTrail binaries.

The display tests run each program on a private Xvfb display on the generated demo clip and drive it
with xdotool like an operator: windows, track bars, keys, the saved file, the picture in "Original".
The other tests run the binaries without a usable camera or display and check their exact output and
exit status.

Usage: test_vision_tools.py --hsvtune PATH --huetrail PATH --demo DIR [--artifacts DIR] [unittest args]
DIR is what `make_demo_clip DIR` wrote (ball.avi, data/, ball_path.txt), with a one-frame image sequence
from `make_demo_clip --png --frames 1 DIR/still` beside it.
"""

import argparse
import gzip
import math
import os
import signal
import socket
import sys
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import (ESC_LINE, DisplayTest, Program, ScratchDirTest, XSessionError, tool_env,  # noqa: E402
                      write_png)

CONFIG = {"hsvtune": None, "huetrail": None, "demo": None, "artifacts": None, "close_window": None}

THRESHOLD_KEYS = ("lowH", "highH", "lowS", "highS", "lowV", "highV")
FULL_RANGES = {"lowH": 0, "highH": 179, "lowS": 0, "highS": 255, "lowV": 0, "highV": 255}

NO_INTRINSICS_WARNING = "[WARNING] Camera intrinsic parameters could not be loaded!"
NO_DISPLAY_LINE = "[ERROR] No display available: DISPLAY is not set or its X server does not accept connections"


NO_SUCH_FILE_REASON = "[ERROR] Reason: No such file or directory"
READ_FAILURE_LINE = "[WARNING] Could not read a new frame from video stream"
NONEXISTENT_SOURCE_LINE = "[ERROR] Could not open the frame source: /nonexistent.avi (No such file or directory) !"
ANY_REASON = "[ERROR] Reason: "  # in an expected list: a reason line with any text


def intrinsics_open_error(path):
    return f"[ERROR] Could not open the camera parameter file storage: {path} !"


def undistorted_line(flag):
    return f"[INFO] Image undistorted: {flag}"


def demo_path(*parts):
    return os.path.join(CONFIG["demo"], *parts)


def demo_clip():
    return demo_path("ball.avi")


def demo_colors():
    return demo_path("data", "color_params.xml")


def demo_still():
    return demo_path("still", "frames", "0000.png")


def demo_intrinsics():
    return demo_path("data", "camera_calibration_params.xml")


def read_color_file(path):
    root = ElementTree.parse(path).getroot()
    return {key: int(root.find(key).text) for key in THRESHOLD_KEYS}


def read_ball_path(path):
    points = []
    with open(path) as lines:
        for line in lines:
            _, x, y = line.split()
            points.append((int(x), int(y)))
    return points


# ---------------------------------------------------------------------------------------------------
# Paths that end before any window: option errors, sources that do not open, missing files, no display.
# ---------------------------------------------------------------------------------------------------

def opencv_log_only(stderr):
    """OpenCV's own log lines ("[ WARN:0@..." and the like) may appear on standard error; nothing else."""
    return all(line.startswith("[ WARN:") or line.startswith("[ERROR:") or not line.strip()
               for line in stderr.splitlines())


def unused_display():
    number = 900
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    return f":{number}"


def bad_element_size(text):
    return f"Invalid structuring-element size `{text}' for -s: it must be a whole number from 1 to 51.\n"


# An X server's answer to a connection that it does not authorise (protocol 11.0, reason padded to 4).
REFUSAL = (bytes([0, 22, 11, 0, 0, 0, 6, 0]) + b"Authorization required" + b"\0\0")


class FakeXServer:
    """A TCP listener on a display number, answering every connection with fixed bytes."""

    def __init__(self, answer):
        self.answer = answer
        self.display = None
        self._socket = None
        self._thread = None

    def __enter__(self):
        for number in range(7300, 7400):
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                listener.bind(("127.0.0.1", 6000 + number))
            except OSError:
                listener.close()
                continue
            listener.listen(4)
            listener.settimeout(0.2)
            self._socket, self.display = listener, f"127.0.0.1:{number}"
            break
        else:
            raise XSessionError("no free display number for a fake X server")
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def _serve(self):
        while self._running:
            try:
                client, _ = self._socket.accept()
            except OSError:
                continue
            with client:
                client.settimeout(2)
                try:
                    client.recv(512)
                    client.sendall(self.answer)
                except OSError:
                    pass

    def __exit__(self, *exc):
        self._running = False
        self._thread.join()
        self._socket.close()


class OptionErrorTest(ScratchDirTest):
    """A command-line error: one line on standard error, nothing on standard output, status 1."""

    CASES = [
        # (tool, arguments, standard error)
        ("hsvtune", ["-x"], "Unknown option `-x'.\n"),
        ("hsvtune", ["-n"], "Unknown option `-n'.\n"),
        ("hsvtune", ["-\x01"], "Unknown option character `\\x1'.\n"),
        ("huetrail", ["-\x7f"], "Unknown option character `\\x7f'.\n"),
        ("hsvtune", ["-f", "30", "-x", "-q"], "Unknown option `-x'.\n"),
        ("hsvtune", ["-s", "0"], bad_element_size("0")),
        ("huetrail", ["-sabc"], bad_element_size("abc")),
        ("huetrail", ["-s", "1000000"], bad_element_size("1000000")),
    ] + [("hsvtune", ["-r", "640", "-" + letter], f"Option -{letter} requires an argument.\n")
         for letter in "ifosrdc"] + [
        ("huetrail", ["-" + letter], f"Option -{letter} requires an argument.\n") for letter in "cfsairdo"]

    def test_option_errors(self):
        for tool, args, stderr in self.CASES:
            with self.subTest(tool=tool, args=args):
                self.assertEqual(self.run_in_scratch([CONFIG[tool]] + args), (1, "", stderr))


class StartFailureTest(ScratchDirTest):
    """Start-up failures with a display missing or no source to open: exact lines and statuses."""

    def run_tool(self, tool, args, display=None):
        return self.run_in_scratch([CONFIG[tool]] + args, display)

    def check(self, result, status, lines):
        got_status, out, err = result
        got = out.splitlines()
        if len(got) == len(lines):
            got = [line if expected != ANY_REASON or not line.startswith(ANY_REASON) else ANY_REASON
                   for line, expected in zip(got, lines)]
        self.assertEqual(got, lines)
        self.assertEqual(got_status, status)
        self.assertTrue(opencv_log_only(err), err)

    def test_hsvtune_source_that_does_not_open(self):
        # The intrinsics path as read: attached or separate, the last of repeated options, a next word
        # starting with '-' taken as the argument.
        missing = self.scratch_path("none", "intrinsics.xml")
        for args, path in ((["-i", missing], missing), (["-i" + missing], missing),
                           (["-i", demo_intrinsics(), "-i", missing], missing), (["-i", "-x"], "-x")):
            with self.subTest(args=args):
                self.check(self.run_tool("hsvtune", ["-d", "/nonexistent.avi"] + args), 1,
                           [intrinsics_open_error(path), NO_SUCH_FILE_REASON, NO_INTRINSICS_WARNING,
                            NONEXISTENT_SOURCE_LINE, "[ERROR] Cannot open the webcam"])

    def test_huetrail_source_that_does_not_open(self):
        self.check(self.run_tool("huetrail", ["-d", "/nonexistent.avi", "-c", demo_colors(), "-i", demo_intrinsics()]),
                   255, [NONEXISTENT_SOURCE_LINE, "[ERROR] Could not open the camera!"])

    @unittest.skipIf(os.path.exists("/dev/video0"), "a camera is attached")
    def test_default_camera_absent(self):
        intrinsics = ["-i", demo_intrinsics()]
        self.check(self.run_tool("hsvtune", intrinsics), 1, ["[ERROR] Cannot open the webcam"])
        self.check(self.run_tool("huetrail", intrinsics + ["-c", demo_colors()]), 255,
                   ["[ERROR] Could not open the camera!"])

    def test_huetrail_without_colour_file(self):
        # The default path below an empty working directory, then an explicit one: the camera is never
        # reached, so even a working source makes no difference.
        for args, path in ((["-d", demo_clip()], "./data/color_params.xml"),
                           (["-d", demo_clip(), "-c", "/nonexistent/colors.xml"], "/nonexistent/colors.xml")):
            with self.subTest(path=path):
                self.check(self.run_tool("huetrail", args), 255,
                           [f"[ERROR] Could not open the color paramter file storage: {path} !",
                            NO_SUCH_FILE_REASON, "[ERROR] Color parameters could not be loaded!"])

    def test_parameter_files_that_do_not_parse(self):
        broken = self.scratch_path("broken.xml")
        with open(broken, "w") as out:
            out.write("<?xml version=\"1.0\"?>\n<opencv_storage>\n<lowH>10</lowH>\n<highH>")
        self.check(self.run_tool("huetrail", ["-d", demo_clip(), "-c", broken]), 255,
                   [f"[ERROR] Could not parse the color parameter file: {broken} !", ANY_REASON,
                    "[ERROR] Color parameters could not be loaded!"])
        self.check(self.run_tool("hsvtune", ["-d", "/nonexistent.avi", "-i", broken]), 1,
                   [f"[ERROR] Could not parse the camera parameter file: {broken} !", ANY_REASON,
                    NO_INTRINSICS_WARNING, NONEXISTENT_SOURCE_LINE, "[ERROR] Cannot open the webcam"])

    def test_parameter_files_that_are_fifos(self):
        # Nobody writes into the FIFO: the tools refuse it at once instead of waiting for ever.
        fifo = self.scratch_path("fifo.xml")
        os.mkfifo(fifo)
        fifo_reason = "[ERROR] Reason: not a regular file but a FIFO"
        self.check(self.run_tool("huetrail", ["-d", demo_clip(), "-c", fifo]), 255,
                   [f"[ERROR] Could not open the color paramter file storage: {fifo} !", fifo_reason,
                    "[ERROR] Color parameters could not be loaded!"])
        self.check(self.run_tool("hsvtune", ["-d", "/nonexistent.avi", "-i", fifo]), 1,
                   [intrinsics_open_error(fifo), fifo_reason, NO_INTRINSICS_WARNING, NONEXISTENT_SOURCE_LINE,
                    "[ERROR] Cannot open the webcam"])

    def test_no_display(self):
        # The source opens, so the display check is what ends the run, before any window: with DISPLAY
        # unset, and with a display number no server listens on.
        for display in (None, unused_display()):
            for tool, extra in (("hsvtune", []), ("huetrail", ["-c", demo_colors()])):
                with self.subTest(tool=tool, display=display):
                    self.check(self.run_tool(tool, ["-d", demo_clip(), "-i", demo_intrinsics()] + extra, display),
                               1, [NO_DISPLAY_LINE])

    def test_servers_that_do_not_complete_the_handshake(self):
        # The window system would abort the tool on these; the display check ends it cleanly instead.
        # libxcb itself prints the reason a server gives for its refusal on standard error.
        for answer, reason in ((REFUSAL, "Authorization required"), (b"HTTP/1.1 400 Bad Request\r\n\r\n", None)):
            with FakeXServer(answer) as server, self.subTest(answer=answer[:8]):
                status, out, err = self.run_in_scratch([CONFIG["huetrail"], "-d", demo_clip(), "-c", demo_colors(), "-i",
                                                              demo_intrinsics()], server.display)
                self.assertEqual((status, out.splitlines()), (1, [NO_DISPLAY_LINE]))
                self.assertTrue(opencv_log_only("\n".join(line for line in err.splitlines() if line != reason)), err)

    def test_picture_beyond_the_size_limit(self):
        # 33 bytes of PNG claiming 20000x20000 pixels: refused from its header, nothing decoded.
        huge = self.scratch_path("huge.png")
        with open(huge, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR" + (20000).to_bytes(4, "big") * 2 + b"\x08\x02\0\0\0" +
                      b"\0" * 4)
        self.check(self.run_tool("huetrail", ["-d", huge, "-c", demo_colors(), "-i", demo_intrinsics()]), 255,
                   [f"[ERROR] Frame size 20000x20000 is beyond the limit (8192 pixels a side, 35389440 pixels "
                    f"in all): {huge} !", "[ERROR] Could not open the camera!"])

    def test_usage(self):
        for tool in ("hsvtune", "huetrail"):
            with self.subTest(tool=tool):
                status, out, err = self.run_tool(tool, ["-h"])
                self.assertEqual((status, err), (0, ""))
                for option in ("-d", "-f", "-s", "-i", "-r", "-w"):
                    self.assertIn(option, out)


# ---------------------------------------------------------------------------------------------------
# HueTrail without windows: no display at all, the track as CSV.
# ---------------------------------------------------------------------------------------------------

def count_lines(path):
    try:
        with open(path, "rb") as lines:
            return sum(1 for _ in lines)
    except FileNotFoundError:
        return 0


class HeadlessTrackTest(ScratchDirTest):

    def test_track_of_the_demo_clip_follows_its_recorded_path(self):
        # Without windows the clip is played once: the run ends by itself at the clip's end, with a line
        # for every frame under the frame's own index. Without intrinsics the frames stay as delivered,
        # so the centres are those of ball_path.txt, the path the clip was rendered with.
        track = self.scratch_path("track.csv")
        program = Program([CONFIG["huetrail"], "-n", "-f", "0", "-d", demo_clip(), "-c", demo_colors(),
                           "-i", self.scratch_path("none.xml"), "-o", track],
                          env=tool_env(None, self.scratch), cwd=self.scratch)
        self.addCleanup(program.kill)
        self.assertEqual(program.wait(timeout=120), 0, program.stderr_lines()[-20:])
        lines = program.stdout_lines()
        self.assertEqual((lines[0], lines[-2:]), (intrinsics_open_error(self.scratch_path("none.xml")),
                                                  [NO_INTRINSICS_WARNING, READ_FAILURE_LINE]))

        with open(track) as lines:
            text = lines.read()
        self.assertTrue(text.endswith("\n"))
        rows = text.splitlines()
        self.assertEqual(rows[0], "frame,t_ms,found,x,y,area")
        path = read_ball_path(demo_path("ball_path.txt"))
        self.assertEqual(len(rows) - 1, len(path))
        last_t = 0.0
        for index, row in enumerate(rows[1:]):
            frame, t_ms, found, x, y, area = row.split(",")
            self.assertEqual((int(frame), found), (index, "1"), row)
            # Both centres are truncated to whole pixels, and the decoded frame differs a little from the
            # rendered one: each coordinate within a pixel of the truth.
            self.assertLessEqual(max(abs(int(x) - path[index][0]), abs(int(y) - path[index][1])), 1,
                                 (row, path[index]))
            self.assertGreater(int(area), 1000)
            self.assertGreaterEqual(float(t_ms), last_t)
            last_t = float(t_ms)
        self.assertEqual(rows[1].split(",")[1], "0.000")

    def test_headless_run_on_a_still_image_writes_one_line(self):
        track = self.scratch_path("track.csv")
        status, out, err = self.run_in_scratch([CONFIG["huetrail"], "-n", "-d", demo_still(), "-c", demo_colors(), "-i",
                                                      demo_intrinsics(), "-o", track])
        self.assertEqual((status, out.splitlines()), (0, [READ_FAILURE_LINE]), err)
        with open(track) as lines:
            rows = lines.read().splitlines()
        self.assertEqual([row.split(",")[:3] for row in rows[1:]], [["0", "0.000", "1"]])

    def test_word_that_names_a_file_is_named_and_ignored(self):
        # The clip given without -d: the run goes on as before (camera 0), after a warning naming it.
        status, out, err = self.run_in_scratch([CONFIG["huetrail"], demo_clip(), "-n", "-d", "/nonexistent.avi", "-c",
                                                      demo_colors(), "-i", demo_intrinsics()])
        self.assertEqual((status, out.splitlines()), (255, [NONEXISTENT_SOURCE_LINE,
                                                            "[ERROR] Could not open the camera!"]))
        self.assertIn(f"Warning: `{demo_clip()}' is no option and is ignored; did you mean -d {demo_clip()}?",
                      err.splitlines())

    @unittest.skipIf("LSAN_OPTIONS" in os.environ, "the sanitizers reserve more address space than the limit")
    def test_intrinsics_beyond_their_bound_cost_little_under_a_memory_limit(self):
        # 130 KiB of gzip inflating to 128 MiB of values: refused within its first MiB, so that a run
        # limited to 1 GiB of address space still has room for its threads and frames.
        member = gzip.compress(b"0," * (1 << 19))
        dense = self.scratch_path("dense.yml.gz")
        with open(dense, "wb") as out:
            out.write(gzip.compress(b"%YAML:1.0\ncamera_matrix: ["))
            for _ in range(128):
                out.write(member)
        status, out, err = self.run_in_scratch(["prlimit", f"--as={1 << 30}", CONFIG["huetrail"], "-n", "-d",
                                                demo_still(), "-c", demo_colors(), "-i", dense], timeout=60)
        self.assertEqual((status, out.splitlines()),
                         (0, [f"[ERROR] Could not parse the camera parameter file: {dense} !",
                              "[ERROR] Reason: the document is larger than 1 MiB", NO_INTRINSICS_WARNING,
                              READ_FAILURE_LINE]), err)

    def test_fifo_without_a_writer_as_the_source_is_refused_at_once(self):
        fifo = self.scratch_path("clip.fifo")
        os.mkfifo(fifo)
        status, out, err = self.run_in_scratch([CONFIG["huetrail"], "-n", "-d", fifo, "-c", demo_colors(), "-i",
                                                      demo_intrinsics()])
        self.assertEqual((status, out.splitlines()),
                         (255, [f"[ERROR] Could not open the frame source: {fifo} (a FIFO that no process writes "
                                "into) !", "[ERROR] Could not open the camera!"]), err)


# ---------------------------------------------------------------------------------------------------
# The programs on a display.
# ---------------------------------------------------------------------------------------------------

class ToolOnDisplayTest(DisplayTest):
    """HsvTune or HueTrail on a display large enough for all its windows one below the other."""

    SCREEN_SIZE = (1920, 1700)

    def start(self, tool, args):
        return self.start_program([CONFIG[tool]] + args)

    def stack_windows(self, wids):
        """Places the windows one below the other, so none hides another in a screenshot."""
        top = 0
        for wid in wids:
            self.desktop.move(wid, 0, top)
            top += self.desktop.geometry(wid)[3] + 8

    def close_and_expect_the_end(self, title):
        """Closes a window as its close button would; the tool ends with status 0 and its line."""
        if not CONFIG["close_window"]:
            self.skipTest("no close_window helper given")
        wid = self.window(title)
        line = f'[INFO] Window "{title}" closed by user -> Shutting down!'
        # Asked again while nothing happens: a request that reaches the window while the toolkit is
        # still setting it up may go unanswered, as with a real close button.
        for _ in range(10):
            try:
                self.desktop.request_close(wid, CONFIG["close_window"])
            except XSessionError:
                pass  # the window is gone already
            if self.program.wait_for_line(line, timeout=3):
                break
        self.expect_line(line, timeout=1)
        self.assertEqual(self.program.wait(timeout=30), 0, "\n".join(self.program.stderr_lines()[-40:]))

    def poll_screenshot(self, wid, accept, what, name, tries=40):
        """Screenshots of `wid` until one is accepted (the picture may not be repainted yet after a
        move); fails naming `what` and keeping the last one as `name`."""
        shot = None
        for _ in range(tries):
            shot = self.desktop.screenshot(wid)
            if accept(shot):
                return shot
            time.sleep(0.25)
        saved = self.keep_screenshot(shot, name)
        self.fail(f"no screenshot with {what}; last one: {saved}")

    def keep_screenshot(self, image, name):
        """Saves a screenshot under the artifacts directory (for a person to look at)."""
        if CONFIG["artifacts"]:
            os.makedirs(CONFIG["artifacts"], exist_ok=True)
            path = os.path.join(CONFIG["artifacts"], name)
            write_png(image, path)
            return path
        return None


def count_pixels(image, colour):
    return sum(1 for y in range(image.height) for x in range(image.width) if image.rgb(x, y) == colour)


def background_colour(image):
    counts = {}
    for y in range(0, image.height, 3):
        for x in range(0, image.width, 7):
            pixel = image.rgb(x, y)
            counts[pixel] = counts.get(pixel, 0) + 1
    return max(counts, key=counts.get)


def find_slider_grooves(image):
    """The track bars of a "Control" screenshot, top to bottom: (y centre, x first, x last) of each.

    A track bar's groove is the only thing in the window that runs across most of its width without
    touching the window's background colour, so the rows holding such a run, grouped, are the bars.
    """
    background = background_colour(image)
    bands = []
    for y in range(image.height):
        longest, first, start = 0, 0, None
        for x in range(image.width + 1):
            inside = x < image.width and image.rgb(x, y) != background
            if inside and start is None:
                start = x
            elif not inside and start is not None:
                if x - start > longest:
                    longest, first = x - start, start
                start = None
        if longest < 0.6 * image.width:
            continue
        if bands and bands[-1]["last_y"] == y - 1:
            band = bands[-1]
            band["last_y"] = y
            band["x0"], band["x1"] = max(band["x0"], first), min(band["x1"], first + longest - 1)
        else:
            bands.append({"first_y": y, "last_y": y, "x0": first, "x1": first + longest - 1})
    return [((b["first_y"] + b["last_y"]) // 2, b["x0"], b["x1"]) for b in bands]


class HsvTuneOnDisplayTest(ToolOnDisplayTest):

    def start_on_demo_clip(self, save_path):
        self.start("hsvtune", ["-d", demo_clip(), "-i", demo_intrinsics(), "-o", save_path])
        windows = [self.window(title) for title in ("Control", "Original", "Thresholded Image")]
        self.stack_windows(windows)
        return windows

    def grooves(self, control):
        shot = self.poll_screenshot(control, lambda image: len(find_slider_grooves(image)) == 6,
                                    "six track bars", "HsvTune-Control.png")
        return find_slider_grooves(shot)

    def save_and_read(self, control, path, count):
        self.press(control, "s")
        self.expect_line(f"[INFO] Color parameters saved to file: {path}", count=count)
        return read_color_file(path)

    def test_trackbars_save_undistortion_and_esc(self):
        saved = self.scratch_path("tuned.xml")
        control, original, thresholded = self.start_on_demo_clip(saved)
        confirmation = f"[INFO] Color parameters saved to file: {saved}"

        # Full ranges at start: every pixel of the frame passes, so the mask window shows a white frame.
        self.poll_screenshot(thresholded, lambda shot: count_pixels(shot, (255, 255, 255)) >= 640 * 480,
                             "a white 640x480 mask", "HsvTune-Thresholded.png")
        self.assertEqual(self.save_and_read(control, saved, 1), FULL_RANGES)

        # Keyboard on the focused bar: a click on the "LowH" handle (at 0, the left end) focuses it
        # without moving it, then twelve steps to the right.
        grooves = self.grooves(control)
        x0, y0 = self.desktop.geometry(control)[:2]
        low_h_y, low_h_first, _ = grooves[0]
        self.desktop.click(x0 + low_h_first + 4, y0 + low_h_y)
        self.desktop.press(control, *(["Right"] * 12))
        self.assertEqual(self.save_and_read(control, saved, 2), dict(FULL_RANGES, lowH=12))

        # Mouse drag of the "HighS" handle from its right end to the middle of the bar.
        high_s_y, first, last = grooves[3]
        self.desktop.drag((x0 + last - 4, y0 + high_s_y), (x0 + (first + last) // 2, y0 + high_s_y))
        values = self.save_and_read(control, saved, 3)
        self.assertAlmostEqual(values.pop("highS"), 128, delta=6)
        expected = dict(FULL_RANGES, lowH=12)
        del expected["highS"]
        self.assertEqual(values, expected)

        # The intrinsics loaded, so undistortion starts on; 'u' turns it off and on again.
        self.press(original, "u")
        self.expect_line(undistorted_line(0))
        self.press(original, "u")
        self.expect_line(undistorted_line(1))
        self.finish_with_esc(original)
        self.assertEqual(self.program.stdout_lines(),
                         [confirmation] * 3 + [undistorted_line(0), undistorted_line(1), ESC_LINE])

    def test_start_from_colour_file(self):
        # -c sets the bars' first positions: saving at once writes the file's values back, and the mask
        # shows only the ball (a disc of about 2000 pixels, not the 640x480 frame).
        saved = self.scratch_path("again.xml")
        self.start("hsvtune", ["-d", demo_clip(), "-i", demo_intrinsics(), "-c", demo_colors(), "-o", saved])
        control, original, thresholded = [self.window(title) for title in ("Control", "Original", "Thresholded Image")]
        self.stack_windows([control, original, thresholded])
        self.poll_screenshot(thresholded, lambda shot: 1000 < count_pixels(shot, (255, 255, 255)) < 4000,
                             "only the ball white in the mask", "HsvTune-Thresholded-from-file.png")
        self.assertEqual(self.save_and_read(control, saved, 1), read_color_file(demo_colors()))
        self.finish_with_esc(original)

    def test_undistortion_key_changes_the_picture(self):
        # On a still image every frame is the same, so "Original" changes only when 'u' switches
        # between the undistorted and the raw picture.
        self.start("hsvtune", ["-d", demo_path("still", "frames", "0000.png"), "-i", demo_intrinsics(),
                               "-o", self.scratch_path("unused.xml")])
        original = self.window("Original")
        self.stack_windows([self.window("Control"), original, self.window("Thresholded Image")])
        undistorted = self.steady_picture(original)
        self.press(original, "u")
        self.expect_line(undistorted_line(0))
        raw = self.poll_screenshot(original, lambda shot: shot.digest != undistorted.digest,
                                   "the raw picture after 'u'", "HsvTune-Original-raw.png")
        self.press(original, "u")
        self.expect_line(undistorted_line(1))
        self.poll_screenshot(original, lambda shot: shot.digest == undistorted.digest,
                             "the undistorted picture again after a second 'u'", "HsvTune-Original-undistorted.png")
        self.assertNotEqual(raw.digest, undistorted.digest)
        self.finish_with_esc(original)

    def steady_picture(self, wid):
        """A screenshot equal to the one before it: the window has settled after its move."""
        previous = self.desktop.screenshot(wid)
        for _ in range(40):
            shot = self.desktop.screenshot(wid)
            if shot.digest == previous.digest:
                return shot
            previous = shot
            time.sleep(0.25)
        self.fail("the picture in the window never settled")

    def test_closing_a_window_ends_the_run(self):
        for title in ("Control", "Original"):
            with self.subTest(window=title):
                self.start_on_demo_clip(self.scratch_path("unused.xml"))
                self.close_and_expect_the_end(title)

    def test_save_into_missing_directory_keeps_running(self):
        saved = self.scratch_path("missing", "tuned.xml")
        control, original, _ = self.start_on_demo_clip(saved)
        self.press(control, "s")
        self.expect_line(f"[ERROR] Could not open the file storage: {saved} !")
        # Still running and answering keys: 'u' is handled after the failed save.
        self.press(original, "u")
        self.expect_line(undistorted_line(0))
        self.finish_with_esc(original)
        self.assertFalse(os.path.exists(os.path.dirname(saved)))
        self.assertEqual(self.program.stdout_lines(),
                         [f"[ERROR] Could not open the file storage: {saved} !", NO_SUCH_FILE_REASON,
                          undistorted_line(0), ESC_LINE])


def is_trail_pixel(pixel):
    # The trail is added at full red; the clip's background and ball never reach red 255, and window
    # decorations that do (white, light greys) have high green and blue as well.
    red, green, blue = pixel
    return red == 255 and min(green, blue) < 235


def distance_to_segment(point, a, b):
    (px, py), (ax, ay), (bx, by) = point, a, b
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


class TrailCheck:
    """Compares the red pixels of an "Original" screenshot with the ball's known path.

    The picture's place inside the window (toolbar above, centred) is found from the red pixels
    themselves: the offset that puts the most path points exactly on red (then within one pixel),
    searched around the offset that matches the two bounding boxes.
    """

    def __init__(self, image, path):
        self.path = path
        self.red = {(x, y) for y in range(image.height) for x in range(image.width) if is_trail_pixel(image.rgb(x, y))}
        self.offset = self._find_offset() if self.red else None

    def _hits(self, offset, reach=2):
        ox, oy = offset
        hits = 0
        for x, y in self.path:
            if any((x + ox + dx, y + oy + dy) in self.red for dx in range(-reach, reach + 1)
                   for dy in range(-reach, reach + 1)):
                hits += 1
        return hits

    def _find_offset(self):
        red_x = [x for x, _ in self.red]
        red_y = [y for _, y in self.red]
        path_x = [x for x, _ in self.path]
        path_y = [y for _, y in self.path]
        guess = ((min(red_x) + max(red_x) - min(path_x) - max(path_x)) // 2,
                 (min(red_y) + max(red_y) - min(path_y) - max(path_y)) // 2)
        candidates = [(guess[0] + dx, guess[1] + dy) for dx in range(-4, 5) for dy in range(-4, 5)]
        return max(candidates, key=lambda offset: (self._hits(offset, 0), self._hits(offset, 1)))

    def path_coverage(self):
        """Share of the path's points with a red pixel within two pixels."""
        return self._hits(self.offset) / len(self.path) if self.offset else 0.0

    def stray_red_pixels(self, reach=4.0):
        """Red pixels farther than `reach` from the path, with the path closed (the clip loops)."""
        ox, oy = self.offset
        ring = [(x + ox, y + oy) for x, y in self.path] + [(self.path[0][0] + ox, self.path[0][1] + oy)]
        segments = list(zip(ring, ring[1:]))
        return [p for p in self.red if min(distance_to_segment(p, a, b) for a, b in segments) > reach]


class HueTrailOnDisplayTest(ToolOnDisplayTest):

    def test_trail_over_original_undistortion_and_esc(self):
        # Without intrinsics the frames stay as delivered, so the trail follows the recorded path.
        missing = self.scratch_path("none.xml")
        self.start("huetrail", ["-d", demo_clip(), "-c", demo_colors(), "-i", missing])
        original = self.window("Original")
        thresholded = self.window("Thresholded Image")
        self.stack_windows([original, thresholded])
        self.assertNotIn("Control", self.desktop.visible_titles())
        self.assertEqual(self.program.stdout_lines()[:3],
                         [intrinsics_open_error(missing), NO_SUCH_FILE_REASON, NO_INTRINSICS_WARNING])

        # The clip is a closed loop of 120 frames at 30 per second: after one round the whole path is
        # red. Keep looking until it is, however slow the machine.
        path = read_ball_path(demo_path("ball_path.txt"))
        check, shot = None, None
        for _ in range(60):
            shot = self.desktop.screenshot(original)
            check = TrailCheck(shot, path)
            if check.path_coverage() >= 0.98:
                break
        saved = self.keep_screenshot(shot, "HueTrail-Original.png")
        self.assertGreaterEqual(check.path_coverage(), 0.98, f"screenshot: {saved}")
        self.assertLess(len(check.stray_red_pixels()), 10, f"screenshot: {saved}")

        self.press(original, "u")
        self.expect_line(undistorted_line(0))
        self.press(original, "s", "u")  # 's' is no key of this tool
        self.expect_line(undistorted_line(1))
        self.finish_with_esc(original)
        self.assertEqual(self.program.stdout_lines(),
                         [intrinsics_open_error(missing), NO_SUCH_FILE_REASON, NO_INTRINSICS_WARNING,
                          undistorted_line(0), undistorted_line(1), ESC_LINE])


class HueTrailWindowCloseTest(ToolOnDisplayTest):

    def test_closing_a_window_ends_the_run(self):
        for title in ("Thresholded Image", "Original"):
            with self.subTest(window=title):
                self.start("huetrail", ["-d", demo_clip(), "-c", demo_colors(), "-i", demo_intrinsics()])
                self.close_and_expect_the_end(title)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--hsvtune", required=True)
    parser.add_argument("--huetrail", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--artifacts")
    parser.add_argument("--close-window", help="the close_window helper (window-close tests)")
    known, rest = parser.parse_known_args()
    # The programs run in scratch directories, so every path is made absolute first.
    CONFIG.update({key: os.path.abspath(value) if value else value for key, value in vars(known).items()})
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
