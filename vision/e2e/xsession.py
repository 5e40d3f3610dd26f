# SPDX-License-Identifier: Apache-2.0
"""A private X display and the means to drive programs on it: start Xvfb, run a program with its output
captured, find and move its windows, press keys, use the mouse, take screenshots. Also the base classes
of the end-to-end tests: a scratch directory per test, and a display with one program run on it.

Python 3 standard library only, plus the X tools Xvfb, xdotool and xwd.
"""

import hashlib
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest


class XSessionError(Exception):
    """The display or an X tool did not do what was asked in time."""


class XServer:
    """An Xvfb server on a display number it picks itself (-displayfd), so parallel runs never clash."""

    def __init__(self, width=1600, height=1200, start_timeout=30.0):
        self.width = width
        self.height = height
        self.display = None
        self._proc = None
        self._start_timeout = start_timeout

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        read_end, write_end = os.pipe()
        try:
            self._proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
        finally:
            os.close(write_end)
        try:
            number = self._read_display_number(read_end)
        finally:
            os.close(read_end)
        self.display = f":{number}"

    def _read_display_number(self, fd):
        # Xvfb writes the number once it accepts connections; until then nothing, and EOF if it died.
        deadline = time.monotonic() + self._start_timeout
        text = b""
        while not text.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                self.stop()
                raise XSessionError("Xvfb did not report a display in time")
            ready, _, _ = select.select([fd], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(fd, 64)
            if not chunk:
                self.stop()
                raise XSessionError("Xvfb exited before it was ready")
            text += chunk
        return int(text.strip())

    def stop(self):
        if self._proc is None:
            return
        if self._proc.poll() is None:
            self._proc.terminate()
            try:
                self._proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        self._proc = None


class Program:
    """A program started with its standard output and error collected line by line in the background."""

    def __init__(self, argv, env=None, cwd=None):
        self.argv = list(argv)
        self._proc = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=env, cwd=cwd, start_new_session=True)
        self.pid = self._proc.pid
        self._lock = threading.Condition()
        self._stdout = []
        self._stderr = []
        self._readers = [threading.Thread(target=self._collect, args=(self._proc.stdout, self._stdout), daemon=True),
                         threading.Thread(target=self._collect, args=(self._proc.stderr, self._stderr), daemon=True)]
        for reader in self._readers:
            reader.start()

    def _collect(self, stream, lines):
        for raw in iter(stream.readline, b""):
            with self._lock:
                lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._lock.notify_all()
        stream.close()

    def stdout_lines(self):
        with self._lock:
            return list(self._stdout)

    def stderr_lines(self):
        with self._lock:
            return list(self._stderr)

    def wait_for_line(self, text, count=1, timeout=20.0):
        """Waits until `text` has appeared `count` times as a whole line on standard output."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while self._stdout.count(text) < count:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self._proc.poll() is not None and not any(r.is_alive() for r in self._readers)):
                    return False
                self._lock.wait(min(remaining, 0.2))
            return True

    def wait(self, timeout=20.0):
        """Waits for the exit and the end of both output streams; kills the program on a timeout."""
        try:
            status = self._proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise XSessionError(f"{self.argv[0]} did not exit within {timeout} s")
        for reader in self._readers:
            reader.join(timeout=5)
        return status

    def running(self):
        return self._proc.poll() is None

    def kill(self):
        if self._proc.poll() is None:
            os.killpg(self._proc.pid, signal.SIGKILL)
            self._proc.wait()


def run_program(argv, env=None, cwd=None, timeout=20.0):
    """Runs a program to its end; returns (status, stdout text, stderr text)."""
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, env=env, cwd=cwd, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


# Height of the status bar at the bottom of a HighGUI window (about 20 rows in the Qt back end), with a
# margin; the rows of the picture it covers do not matter for telling pictures apart.
STATUS_BAR_ROWS = 24


class Image:
    """A screenshot: width, height, rgb(x, y) and a digest of the window's pixels above its status bar
    (equal pictures, equal digests). The status bar is left out: its text (a measured frame rate, or the
    pixel under the pointer) changes on its own while the picture stays the same."""

    def __init__(self, width, height, pixel_at, digest=None):
        self.width = width
        self.height = height
        self.digest = digest
        self._pixel_at = pixel_at

    def rgb(self, x, y):
        return self._pixel_at(x, y)


def parse_xwd(data):
    """Decodes an xwd dump of a TrueColor window (24 or 32 bits per pixel, Z pixmap)."""
    header = struct.unpack(">25I", data[:100])
    (header_size, _version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, _visual_class, red_mask, green_mask, blue_mask, _bits_per_rgb,
     _entries, ncolors) = header[:20]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise XSessionError(f"unsupported xwd image: format {pixmap_format}, {bits_per_pixel} bits per pixel")
    pixels = memoryview(data)[header_size + 12 * ncolors:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    def pixel_at(x, y):
        start = y * bytes_per_line + x * step
        value = int.from_bytes(pixels[start:start + step], order)
        return channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)

    above_status_bar = height - STATUS_BAR_ROWS if height > 2 * STATUS_BAR_ROWS else height
    return Image(width, height, pixel_at, hashlib.sha1(pixels[:above_status_bar * bytes_per_line]).hexdigest())


class Desktop:
    """xdotool and xwd on one display."""

    def __init__(self, display, command_timeout=30.0):
        self.env = dict(os.environ, DISPLAY=display)
        self._timeout = command_timeout

    def _run(self, *args, timeout=None):
        try:
            done = subprocess.run(list(args), stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                                  timeout=timeout or self._timeout)
        except subprocess.TimeoutExpired:
            raise XSessionError(f"{' '.join(args)}: no result within {timeout or self._timeout} s")
        if done.returncode != 0:
            raise XSessionError(f"{' '.join(args)}: status {done.returncode}: {done.stderr.decode(errors='replace')}")
        return done.stdout

    def find_window(self, title, timeout=30.0):
        """The first visible window whose title is exactly `title`, waiting for it to appear."""
        out = self._run("xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$", timeout=timeout)
        return int(out.split()[0])

    def visible_titles(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True,
                             env=self.env, timeout=self._timeout).stdout
        titles = []
        for wid in out.split():
            name = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, env=self.env,
                                  timeout=self._timeout).stdout.decode(errors="replace").strip()
            titles.append(name)
        return titles

    def move(self, wid, x, y):
        self._run("xdotool", "windowmove", "--sync", str(wid), str(x), str(y))

    def raise_window(self, wid):
        self._run("xdotool", "windowraise", str(wid))

    def geometry(self, wid):
        """(x, y, width, height) of a window on the screen."""
        out = self._run("xdotool", "getwindowgeometry", "--shell", str(wid)).decode()
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def press(self, wid, *keys):
        """Gives `wid` the keyboard focus and types the keys (xdotool key names) through XTEST."""
        self._run("xdotool", "windowfocus", "--sync", str(wid))
        self._run("xdotool", "key", "--delay", "50", *keys)

    def click(self, x, y, button=1):
        self._run("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button))

    def drag(self, start, end, button=1):
        self._run("xdotool", "mousemove", "--sync", str(start[0]), str(start[1]), "mousedown", str(button))
        # Two steps, so the toolkit sees a drag in progress before the final position.
        middle = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
        self._run("xdotool", "mousemove", "--sync", str(middle[0]), str(middle[1]))
        self._run("xdotool", "mousemove", "--sync", str(end[0]), str(end[1]), "mouseup", str(button))

    def request_close(self, wid, helper):
        """Asks the window's client to close it, as a window manager's close button does: `helper` is the
        close_window program, which sends WM_DELETE_WINDOW (Xvfb has no window manager to do it)."""
        self._run(helper, str(wid))

    def screenshot(self, wid):
        return parse_xwd(self._run("xwd", "-silent", "-id", str(wid)))


def write_png(image, path):
    """Saves a screenshot as an 8-bit RGB PNG (for a person to look at after a failure)."""
    import zlib
    rows = bytearray()
    for y in range(image.height):
        rows.append(0)
        for x in range(image.width):
            rows.extend(image.rgb(x, y))

    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 6))
                  + chunk(b"IEND", b""))


# What every tool prints when ESC ends its run.
ESC_LINE = "[INFO] esc key is pressed by user -> Shuting down!"


def tool_env(display, runtime_dir):
    """The environment of a tool under test: no display but `display` (None: none at all), and
    `runtime_dir` as Qt's runtime directory, which keeps Qt from warning about a missing one."""
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_RUNTIME_DIR"] = runtime_dir
    if display is not None:
        env["DISPLAY"] = display
    return env


class ScratchDirTest(unittest.TestCase):
    """A private working directory (also Qt's runtime directory) per test, which the tools run in."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="camarm-e2e-")
        os.chmod(self.scratch, 0o700)
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def scratch_path(self, *parts):
        return os.path.join(self.scratch, *parts)

    def run_in_scratch(self, argv, display=None, timeout=20.0):
        """Runs a tool to its end in the scratch directory; returns (status, stdout text, stderr text)."""
        return run_program(argv, env=tool_env(display, self.scratch), cwd=self.scratch, timeout=timeout)


class DisplayTest(ScratchDirTest):
    """A private X server of SCREEN_SIZE, a desktop to drive it and one program run per test."""

    SCREEN_SIZE = (1600, 1200)

    def setUp(self):
        super().setUp()
        self.server = XServer(*self.SCREEN_SIZE)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.desktop = Desktop(self.server.display)
        self.program = None

    def start_program(self, argv):
        """Starts a tool on the display, in the scratch directory; it is killed at the end of the test."""
        self.program = Program(argv, env=tool_env(self.server.display, self.scratch), cwd=self.scratch)
        self.addCleanup(self.program.kill)
        return self.program

    def window(self, title):
        try:
            return self.desktop.find_window(title)
        except XSessionError as error:
            self.fail(f"no window {title!r}: {error}; output so far: {self.program.stdout_lines()} "
                      f"{self.program.stderr_lines()}")

    def expect_line(self, text, count=1, timeout=30.0):
        if not self.program.wait_for_line(text, count=count, timeout=timeout):
            self.fail(f"expected {text!r} (x{count}); standard output: {self.program.stdout_lines()}")

    def press(self, wid, *keys):
        self.desktop.press(wid, *keys)

    def finish_with_esc(self, wid):
        """ESC in the window `wid`: the tool's line for it, then status 0."""
        self.press(wid, "Escape")
        self.expect_line(ESC_LINE)
        self.assertEqual(self.program.wait(timeout=30), 0, "\n".join(self.program.stderr_lines()[-40:]))
