# SPDX-License-Identifier: Apache-2.0
"""camarm.params: every file kind across the language boundary, and the files and values it refuses."""

import errno
import os
import subprocess

import numpy as np
import pytest

import camarm
from camarm import params


# ---- The C++ helper's field lines (param_helper.cpp) ----

CV_DEPTHS = {np.dtype(np.uint8): 0, np.dtype(np.int8): 1, np.dtype(np.uint16): 2, np.dtype(np.int16): 3,
             np.dtype(np.int32): 4, np.dtype(np.float32): 5, np.dtype(np.float64): 6}
DTYPES = {depth: dtype for dtype, depth in CV_DEPTHS.items()}


def mat_line(name, array):
    if array is None:
        return f"{name} 0 0 0"
    channels = array.shape[2] if array.ndim == 3 else 1
    cv_type = CV_DEPTHS[array.dtype] + 8 * (channels - 1)
    values = " ".join(repr(float(v)) for v in array.ravel())
    return f"{name} {array.shape[0]} {array.shape[1]} {cv_type} {values}"


def parse_mat(words):
    rows, cols, cv_type = int(words[0]), int(words[1]), int(words[2])
    if rows == 0:
        return None
    channels = cv_type // 8 + 1
    values = np.array([float(w) for w in words[3:]]).astype(DTYPES[cv_type % 8])
    return values.reshape((rows, cols, channels) if channels > 1 else (rows, cols))


def points_line(name, points):
    return f"{name} {len(points)} " + " ".join(repr(float(v)) for v in points.ravel())


def parse_points(words, columns):
    return np.array([float(w) for w in words[1:]], dtype=np.float32).reshape(int(words[0]), columns)


def cpp_dump(helper, kind, path):
    run = subprocess.run([helper, "dump", kind, str(path)], capture_output=True, text=True, check=True)
    return {line.split()[0]: line.split()[1:] for line in run.stdout.splitlines()}


def cpp_load(helper, kind, path, lines):
    subprocess.run([helper, "load", kind, str(path)], input="\n".join(lines) + "\n", text=True, check=True,
                   capture_output=True)


# ---- One sample of every file kind, and how each side sees it ----

RNG = np.random.default_rng(7)
CAMERA = np.array([[720.0, 0, 400.5], [0, 718.25, 399.75], [0, 0, 1]])
DISTORTION = np.array([[-0.28, 0.09, 0.001, -0.0005, 0.0]])
COLOR = params.ColorThresholds(low_h=35, high_h=85, low_s=120, high_s=250, low_v=70, high_v=240)
DISPARITY = params.DisparitySettings(num_disparities=64, block_size=21, pre_filter_type=1, pre_filter_size=9,
                                     pre_filter_cap=31, min_disparity=-16, texture_threshold=10,
                                     uniqueness_ratio=15, speckle_range=32, speckle_window_size=100,
                                     disp12_max_diff=1)
STEREO_FIELDS = {  # Python name: file key
    "left_camera_matrix": "Left_Camera_Matrix", "left_camera_distortion": "Left_Camera_Distortion",
    "right_camera_matrix": "Right_Camera_Matrix", "right_camera_distortion": "Right_Camera_Distortion",
    "left_stereo_map_x": "Left_Stereo_Map_x", "left_stereo_map_y": "Left_Stereo_Map_y",
    "right_stereo_map_x": "Right_Stereo_Map_x", "right_stereo_map_y": "Right_Stereo_Map_y", "q": "Q"}
# The maps in both forms cv2.initUndistortRectifyMap makes: fixed-point (int16 pairs and uint16
# interpolation indices) on the left, float32 on the right.
STEREO = dict(
    left_camera_matrix=CAMERA, left_camera_distortion=DISTORTION, right_camera_matrix=CAMERA * 1.01,
    right_camera_distortion=None,
    left_stereo_map_x=RNG.integers(-300, 300, (4, 6, 2)).astype(np.int16),
    left_stereo_map_y=RNG.integers(0, 1024, (4, 6)).astype(np.uint16),
    right_stereo_map_x=RNG.uniform(0, 6, (4, 6)).astype(np.float32),
    right_stereo_map_y=RNG.uniform(0, 4, (4, 6)).astype(np.float32),
    q=RNG.normal(size=(4, 4)))
OBJ_POINTS = RNG.uniform(-1, 1, (5, 3)).astype(np.float32)
IMAGE_POINTS = RNG.uniform(0, 640, (7, 2)).astype(np.float32)
TRANSFORM = RNG.normal(size=(4, 4))
COLOR_KEYS = ["lowH", "highH", "lowS", "highS", "lowV", "highV"]
COLOR_NAMES = ["low_h", "high_h", "low_s", "high_s", "low_v", "high_v"]
DISPARITY_KEYS = ["numDisparities", "blockSize", "preFilterType", "preFilterSize", "preFilterCap", "minDisparity",
                  "textureThreshold", "uniquenessRatio", "speckleRange", "speckleWindowSize", "disp12MaxDiff"]
DISPARITY_NAMES = ["num_disparities", "block_size", "pre_filter_type", "pre_filter_size", "pre_filter_cap",
                   "min_disparity", "texture_threshold", "uniqueness_ratio", "speckle_range",
                   "speckle_window_size", "disp12_max_diff"]


def assert_array_equal(actual, expected):
    if expected is None:
        assert actual is None
        return
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    np.testing.assert_array_equal(actual, expected)


class Kind:
    """One file kind: the sample written from Python, the same as the helper's lines, and checks of each
    side's reading against the sample."""

    def __init__(self, name, write, lines, read, cpp_check):
        self.name, self.write, self.lines, self.read, self.cpp_check = name, write, lines, read, cpp_check


def check_color_read(read):
    assert read == COLOR


def check_color_cpp(fields):
    assert [int(fields[k][0]) for k in COLOR_KEYS] == [getattr(COLOR, n) for n in COLOR_NAMES]


def check_camera_read(read):
    assert_array_equal(read[0], CAMERA)
    assert_array_equal(read[1], DISTORTION)


def check_camera_cpp(fields):
    assert_array_equal(parse_mat(fields["camera_matrix"]), CAMERA)
    assert_array_equal(parse_mat(fields["distortion_coefficients"]), DISTORTION)


def check_stereo_read(read):
    for name, expected in STEREO.items():
        assert_array_equal(getattr(read, name), expected)


def check_stereo_cpp(fields):
    for name, key in STEREO_FIELDS.items():
        assert_array_equal(parse_mat(fields[key]), STEREO[name])


def check_disparity_read(read):
    assert read == DISPARITY


def check_disparity_cpp(fields):
    assert [int(fields[k][0]) for k in DISPARITY_KEYS] == [getattr(DISPARITY, n) for n in DISPARITY_NAMES]


def check_chessboard_read(read):
    assert_array_equal(read.obj_points, OBJ_POINTS)
    assert_array_equal(read.image_points, IMAGE_POINTS)
    assert_array_equal(read.camera_chessboard_transform, TRANSFORM)


def check_chessboard_cpp(fields):
    assert_array_equal(parse_points(fields["objPoints"], 3), OBJ_POINTS)
    assert_array_equal(parse_points(fields["imagePoints"], 2), IMAGE_POINTS)
    assert_array_equal(parse_mat(fields["cameraChessboardTransform"]), TRANSFORM)


KINDS = [
    Kind("color", lambda p: params.write_color_parameters(p, COLOR),
         [f"{k} {getattr(COLOR, n)}" for k, n in zip(COLOR_KEYS, COLOR_NAMES)],
         params.read_color_parameters, (check_color_read, check_color_cpp)),
    Kind("camera", lambda p: params.write_camera_parameters(p, CAMERA, DISTORTION),
         [mat_line("camera_matrix", CAMERA), mat_line("distortion_coefficients", DISTORTION)],
         params.read_camera_parameters, (check_camera_read, check_camera_cpp)),
    Kind("stereo", lambda p: params.write_stereo_parameters(p, params.StereoRig(**STEREO)),
         [mat_line(key, STEREO[name]) for name, key in STEREO_FIELDS.items()],
         params.read_stereo_parameters, (check_stereo_read, check_stereo_cpp)),
    Kind("disparity", lambda p: params.write_disparity_parameters(p, DISPARITY),
         [f"{k} {getattr(DISPARITY, n)}" for k, n in zip(DISPARITY_KEYS, DISPARITY_NAMES)],
         params.read_disparity_parameters, (check_disparity_read, check_disparity_cpp)),
    Kind("chessboard", lambda p: params.write_chessboard_calibration(p, OBJ_POINTS, IMAGE_POINTS, TRANSFORM),
         [points_line("objPoints", OBJ_POINTS), points_line("imagePoints", IMAGE_POINTS),
          mat_line("cameraChessboardTransform", TRANSFORM)],
         params.read_chessboard_calibration, (check_chessboard_read, check_chessboard_cpp)),
]
# Each kind in another of the storage layer's syntaxes.
SUFFIXES = {"color": ".yml", "camera": ".xml", "stereo": ".json", "disparity": ".yml.gz", "chessboard": ".xml.gz"}


@pytest.mark.parametrize("kind", KINDS, ids=lambda k: k.name)
def test_python_writes_what_cpp_reads(kind, tmp_path, param_helper):
    path = tmp_path / f"{kind.name}{SUFFIXES[kind.name]}"
    kind.write(str(path))
    kind.cpp_check[1](cpp_dump(param_helper, kind.name, path))


@pytest.mark.parametrize("kind", KINDS, ids=lambda k: k.name)
def test_python_reads_what_cpp_writes(kind, tmp_path, param_helper):
    path = tmp_path / f"{kind.name}{SUFFIXES[kind.name]}"
    cpp_load(param_helper, kind.name, path, kind.lines)
    kind.cpp_check[0](kind.read(str(path)))


def test_robot_camera_transform_is_written_as_cpp_writes_it(tmp_path, param_helper):
    ours, theirs = tmp_path / "ours.yml", tmp_path / "theirs.yml"
    params.write_robot_camera_transform(str(ours), TRANSFORM)
    cpp_load(param_helper, "robot", theirs, [mat_line("robotCamTransform", TRANSFORM)])
    assert ours.read_bytes() == theirs.read_bytes()


def test_missing_keys_read_as_zero_none_and_empty(tmp_path):
    path = tmp_path / "empty.yml"
    path.write_text("%YAML:1.0\n---\nunrelated: 1\n")
    assert params.read_color_parameters(str(path)) == params.ColorThresholds(high_h=0, high_s=0, high_v=0)
    assert params.read_camera_parameters(str(path)) == (None, None)
    board = params.read_chessboard_calibration(str(path))
    assert board.obj_points.shape == (0, 3) and board.image_points.shape == (0, 2)
    assert board.camera_chessboard_transform is None


def test_paths_may_be_path_objects_bytes_or_names_that_are_not_utf8(tmp_path):
    odd = os.fsdecode(bytes(tmp_path) + b"/\xff.yml")
    for path in (tmp_path / "a.yml", bytes(tmp_path / "b.yml"), odd):
        params.write_color_parameters(path, COLOR)
        assert params.read_color_parameters(path) == COLOR
    assert os.path.exists(bytes(tmp_path) + b"/\xff.yml")
    with pytest.raises(camarm.ParamFileError) as raised:
        params.read_color_parameters(odd + ".missing")
    assert raised.value.filename == odd + ".missing"


def test_one_dimensional_distortion_is_written_as_one_row(tmp_path):
    path = tmp_path / "camera.xml"
    params.write_camera_parameters(str(path), CAMERA, DISTORTION.ravel())
    assert_array_equal(params.read_camera_parameters(str(path))[1], DISTORTION)


ROS_YAML = """image_width: 800
image_height: 800
camera_name: narrow_stereo
camera_matrix:
  rows: 3
  cols: 3
  data: [720, 0, 400.5, 0, 718.25, 399.75, 0, 0, 1]
distortion_model: {model}
distortion_coefficients:
  rows: 1
  cols: 5
  data: [-0.28, 0.09, 0.001, -0.0005, 0]
"""


def test_ros_calibration_reads_as_the_robots_own_file(tmp_path):
    path = tmp_path / "ost.yaml"
    path.write_text(ROS_YAML.format(model="plumb_bob"))
    camera, distortion = params.read_camera_parameters(str(path))
    np.testing.assert_array_equal(camera, CAMERA)
    np.testing.assert_array_equal(distortion.reshape(1, -1), DISTORTION)


# ---- Files refused, as C++ refuses them ----

def deep_yaml(path):
    path.write_text("%YAML:1.0\n---\nlowH: " + "[" * 70 + "]" * 70 + "\n")


def fifo(path):
    os.mkfifo(path)


def garbage(path):
    path.write_bytes(b"\x00\xff<<not a document")


def odd_point_count(path):
    path.write_text("%YAML:1.0\n---\nobjPoints: [1.0, 2.0, 3.0, 4.0]\n")


def fisheye(path):
    path.write_text(ROS_YAML.format(model="equidistant"))


REFUSED = [
    # (name, make the file or nothing, file name, reader, kind, errno, key)
    ("missing", None, "absent.yml", params.read_color_parameters, "open", errno.ENOENT, None),
    ("directory", os.mkdir, "dir.yml", params.read_color_parameters, "open", None, None),
    ("fifo", fifo, "pipe.yml", params.read_color_parameters, "open", None, None),
    ("nested_too_deep", deep_yaml, "deep.yml", params.read_color_parameters, "parse", None, None),
    ("not_a_document", garbage, "bad.yml", params.read_color_parameters, "parse", None, None),
    ("point_count_not_a_multiple_of_3", odd_point_count, "board.yml", params.read_chessboard_calibration,
     "parse", None, None),
    ("fisheye_ros_model", fisheye, "ost.yaml", params.read_camera_parameters, "content", None,
     "distortion_model"),
]


@pytest.mark.parametrize("case", REFUSED, ids=lambda c: c[0])
def test_refused_files_raise_param_file_error(case, tmp_path):
    _, make, name, reader, kind, number, key = case
    path = tmp_path / name
    if make:
        make(path)
    with pytest.raises(camarm.ParamFileError) as raised:
        reader(str(path))
    error = raised.value
    assert isinstance(error, OSError)
    assert (error.kind, error.errno, error.key, error.filename) == (kind, number, key, str(path))
    assert error.reason and error.reason in str(error)


def test_a_save_into_a_missing_directory_raises_with_errno(tmp_path):
    path = tmp_path / "no" / "such.yml"
    with pytest.raises(camarm.ParamFileError) as raised:
        params.write_color_parameters(str(path), COLOR)
    assert (raised.value.kind, raised.value.errno) == ("open", errno.ENOENT)


# ---- Values refused before any file is touched ----

BAD_VALUES = [
    ("list_for_matrix", lambda p: params.write_camera_parameters(p, CAMERA.tolist(), None), TypeError, "list"),
    ("int64_matrix", lambda p: params.write_camera_parameters(p, CAMERA.astype(np.int64), None), TypeError, "int64"),
    ("four_dimensional", lambda p: params.write_camera_parameters(p, np.zeros((1, 2, 3, 4)), None), ValueError,
     "(1, 2, 3, 4)"),
    ("big_endian", lambda p: params.write_camera_parameters(p, CAMERA.astype(">f8"), None), TypeError, ">f8"),
    ("points_of_two_columns", lambda p: params.write_chessboard_calibration(p, IMAGE_POINTS, IMAGE_POINTS, None),
     ValueError, "obj_points"),
    ("points_as_list", lambda p: params.write_chessboard_calibration(p, OBJ_POINTS, [[1, 2]], None), TypeError,
     "image_points"),
    ("path_as_int", lambda p: params.write_color_parameters(3, COLOR), TypeError, "os.PathLike"),
    ("thresholds_as_dict", lambda p: params.write_color_parameters(p, {"low_h": 1}), TypeError, "ColorThresholds"),
    ("unknown_threshold", lambda p: params.ColorThresholds(low_x=1), TypeError, "low_x"),
    ("unknown_rig_field", lambda p: params.StereoRig(left=CAMERA), TypeError, "left"),
    ("rig_field_not_an_array", lambda p: params.write_stereo_parameters(p, params.StereoRig(q="Q")), TypeError,
     "q must be"),
]


@pytest.mark.parametrize("case", BAD_VALUES, ids=lambda c: c[0])
def test_values_of_the_wrong_type_are_refused_with_what_they_were(case, tmp_path):
    _, call, exception, named = case
    path = tmp_path / "never.yml"
    with pytest.raises(exception) as raised:
        call(str(path))
    assert named in str(raised.value)
    assert not path.exists()
