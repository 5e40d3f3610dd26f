# SPDX-License-Identifier: Apache-2.0
"""camarm.vision.MaskPipeline against the pipeline written with cv2 call by call, and the frames it refuses."""

import threading

import cv2
import numpy as np
import pytest

from camarm import params, vision


def literal(frame, thresholds, hue_wrap, element_size, camera, distortion):
    """cv2.undistort, cvtColor, inRange, erode, dilate, dilate, erode, moments: what process stands for."""
    if camera is not None:
        frame = cv2.undistort(frame, camera, distortion)
    hsv = cv2.cvtColor(frame, cv2.COLOR_BGR2HSV)
    t = thresholds
    if hue_wrap and t.low_h > t.high_h:
        mask = (cv2.inRange(hsv, (t.low_h, t.low_s, t.low_v), (179, t.high_s, t.high_v))
                | cv2.inRange(hsv, (0, t.low_s, t.low_v), (t.high_h, t.high_s, t.high_v)))
    else:
        mask = cv2.inRange(hsv, (t.low_h, t.low_s, t.low_v), (t.high_h, t.high_s, t.high_v))
    for step in (cv2.erode, cv2.dilate, cv2.dilate, cv2.erode):
        mask = step(mask, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (element_size, element_size)))
    m = cv2.moments(mask)
    centre = (int(m["m10"] / m["m00"]), int(m["m01"] / m["m00"])) if m["m00"] != 0 else None
    return frame, mask, centre, m["m00"]


def random_frame(rng, height, width):
    """Coloured blocks under noise: masks with both large regions and single pixels."""
    blocks = rng.integers(0, 256, (height // 12 + 1, width // 12 + 1, 3), dtype=np.uint8)
    frame = cv2.resize(blocks, (width, height), interpolation=cv2.INTER_NEAREST)
    noise = rng.integers(-15, 16, frame.shape)
    return np.clip(frame.astype(int) + noise, 0, 255).astype(np.uint8)


def random_lens(rng, height, width):
    focal = rng.uniform(0.6, 1.2) * width
    camera = np.array([[focal, 0, width / 2 + rng.uniform(-5, 5)], [0, focal * rng.uniform(0.95, 1.05),
                                                                     height / 2 + rng.uniform(-5, 5)], [0, 0, 1]])
    count = rng.choice([4, 5, 8])
    distortion = rng.uniform(-0.05, 0.05, (1, count))
    distortion[0, 0] = rng.uniform(-0.35, 0.1)
    return camera, distortion


def random_thresholds(rng, wrap):
    """Bounds wide enough that a good part of a random frame passes, so that the masks have edges."""
    if wrap:
        low_h, high_h = rng.integers(110, 150), rng.integers(20, 70)
    else:
        low_h = rng.integers(0, 110)
        high_h = min(179, low_h + rng.integers(40, 100))
    low_s, high_s = rng.integers(0, 80), rng.integers(170, 256)
    low_v, high_v = rng.integers(0, 80), rng.integers(170, 256)
    return params.ColorThresholds(low_h=int(low_h), high_h=int(high_h), low_s=int(low_s), high_s=int(high_s),
                                  low_v=int(low_v), high_v=int(high_v))


@pytest.mark.parametrize("seed", range(12))
def test_process_is_bit_identical_to_the_cv2_form(seed):
    rng = np.random.default_rng(seed)
    height, width = int(rng.integers(9, 160)), int(rng.integers(9, 200))
    element_size = int(rng.choice([1, 3, 4, 5, 7]))
    hue_wrap, undistort = bool(seed % 2), seed % 3 != 0
    frame = random_frame(rng, height, width)
    camera, distortion = random_lens(rng, height, width)
    thresholds = random_thresholds(rng, wrap=seed % 4 == 1)
    pipeline = vision.MaskPipeline(element_size=element_size, hue_wrap=hue_wrap)
    pipeline.set_intrinsics(camera, distortion)

    expected_frame, expected_mask, expected_centre, expected_area = literal(
        frame.copy(), thresholds, hue_wrap, element_size, camera if undistort else None, distortion)
    assert 0 < expected_area < 255 * height * width  # a mask with edges, or the case shows nothing
    for _ in range(2):  # the second frame runs on the buffers the first left
        given = frame.copy()
        mask, centre, area = pipeline.process(given, thresholds, undistort=undistort)
        assert mask.dtype == np.uint8 and mask.shape == (height, width)
        np.testing.assert_array_equal(mask, expected_mask)
        np.testing.assert_array_equal(given, expected_frame)  # undistorted in place
        assert (centre, area) == (expected_centre, expected_area)


def test_intrinsics_of_none_switch_undistortion_off():
    rng = np.random.default_rng(1)
    frame = random_frame(rng, 40, 50)
    pipeline = vision.MaskPipeline()
    pipeline.set_intrinsics(*random_lens(rng, 40, 50))
    pipeline.set_intrinsics(None, None)
    assert not pipeline.has_intrinsics
    given = frame.copy()
    mask, _, _ = pipeline.process(given, params.ColorThresholds())
    np.testing.assert_array_equal(given, frame)
    np.testing.assert_array_equal(mask, literal(frame, params.ColorThresholds(), False, 5, None, None)[1])


def test_threads_sharing_one_pipeline_each_get_their_own_frames_mask():
    rng = np.random.default_rng(2)
    frames = [random_frame(rng, 240, 320) for _ in range(4)]
    thresholds = params.ColorThresholds(low_h=0, high_h=90, low_s=30, low_v=30)  # about a third of the pixels
    expected = [literal(f, thresholds, False, 5, None, None)[1] for f in frames]
    pipeline = vision.MaskPipeline()
    failures = []

    def run(index):
        for _ in range(20):
            mask, _, _ = pipeline.process(frames[index].copy(), thresholds)
            if not np.array_equal(mask, expected[index]):
                failures.append(index)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(frames))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_a_read_only_frame_is_taken_when_nothing_is_written_into_it():
    frame = np.zeros((8, 8, 3), np.uint8)
    frame.flags.writeable = False
    _, centre, area = vision.MaskPipeline().process(frame, params.ColorThresholds(), undistort=True)
    assert (centre, area) == ((3, 3), 64 * 255.0)


FRAME = np.zeros((10, 12, 3), np.uint8)
LENS = (np.eye(3) * 10 + np.array([[0, 0, 6], [0, 0, 5], [0, 0, -9]]), np.zeros((1, 5)))


def read_only_frame():
    frame = FRAME.copy()
    frame.flags.writeable = False
    return frame


REFUSED_FRAMES = [
    # (name, frame, error, words the message must hold)
    ("list", FRAME.tolist(), TypeError, "list"),
    ("float32", FRAME.astype(np.float32), TypeError, "float32"),
    ("int8", FRAME.astype(np.int8), TypeError, "int8"),
    ("grey", FRAME[:, :, 0], ValueError, "(10, 12)"),
    ("bgra", np.zeros((10, 12, 4), np.uint8), ValueError, "(10, 12, 4)"),
    ("empty", np.zeros((0, 12, 3), np.uint8), ValueError, "(0, 12, 3)"),
    ("strided_view", np.zeros((10, 24, 3), np.uint8)[:, ::2], ValueError, "C-contiguous"),
    ("read_only_to_undistort", read_only_frame(), ValueError, "read-only"),
]


@pytest.mark.parametrize("case", REFUSED_FRAMES, ids=lambda c: c[0])
def test_frames_it_cannot_take_are_refused_naming_what_they_were(case):
    _, frame, error, words = case
    pipeline = vision.MaskPipeline()
    pipeline.set_intrinsics(*LENS)
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        pipeline.process(frame, params.ColorThresholds())


REFUSED_SETTINGS = [
    ("thresholds_as_tuple", lambda p: p.process(FRAME.copy(), (0, 179, 0, 255, 0, 255)), TypeError,
     "ColorThresholds"),
    ("element_size_0", lambda p: vision.MaskPipeline(element_size=0), ValueError, "element_size"),
    ("camera_matrix_2x2", lambda p: p.set_intrinsics(np.eye(2), None), ValueError, "(2, 2)"),
    ("three_coefficients", lambda p: p.set_intrinsics(np.eye(3), np.zeros(3)), ValueError, "(3,)"),
    ("integer_camera_matrix", lambda p: p.set_intrinsics(np.eye(3, dtype=np.int32), None), ValueError, "int32"),
    ("camera_matrix_as_list", lambda p: p.set_intrinsics(np.eye(3).tolist(), None), TypeError, "list"),
]


@pytest.mark.parametrize("case", REFUSED_SETTINGS, ids=lambda c: c[0])
def test_settings_it_cannot_use_are_refused(case):
    _, call, error, words = case
    with pytest.raises(error) as raised:
        call(vision.MaskPipeline())
    assert words in str(raised.value)
