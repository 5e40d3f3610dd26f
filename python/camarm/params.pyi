# SPDX-License-Identifier: Apache-2.0
"""The robot's parameter files; every failure raises camarm.ParamFileError."""
import os
from typing import Optional, Union

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[np.generic]
StrPath = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class ColorThresholds:
    low_h: int
    high_h: int
    low_s: int
    high_s: int
    low_v: int
    high_v: int
    def __init__(self, *, low_h: int = 0, high_h: int = 179, low_s: int = 0, high_s: int = 255, low_v: int = 0,
                 high_v: int = 255) -> None: ...
    def __eq__(self, other: object) -> bool: ...

class DisparitySettings:
    num_disparities: int
    block_size: int
    pre_filter_type: int
    pre_filter_size: int
    pre_filter_cap: int
    min_disparity: int
    texture_threshold: int
    uniqueness_ratio: int
    speckle_range: int
    speckle_window_size: int
    disp12_max_diff: int
    def __init__(self, *, num_disparities: int = 0, block_size: int = 0, pre_filter_type: int = 0,
                 pre_filter_size: int = 0, pre_filter_cap: int = 0, min_disparity: int = 0,
                 texture_threshold: int = 0, uniqueness_ratio: int = 0, speckle_range: int = 0,
                 speckle_window_size: int = 0, disp12_max_diff: int = 0) -> None: ...
    def __eq__(self, other: object) -> bool: ...

class StereoRig:
    left_camera_matrix: Optional[Array]
    left_camera_distortion: Optional[Array]
    right_camera_matrix: Optional[Array]
    right_camera_distortion: Optional[Array]
    left_stereo_map_x: Optional[Array]
    left_stereo_map_y: Optional[Array]
    right_stereo_map_x: Optional[Array]
    right_stereo_map_y: Optional[Array]
    q: Optional[Array]
    def __init__(self, *, left_camera_matrix: Optional[Array] = ..., left_camera_distortion: Optional[Array] = ...,
                 right_camera_matrix: Optional[Array] = ..., right_camera_distortion: Optional[Array] = ...,
                 left_stereo_map_x: Optional[Array] = ..., left_stereo_map_y: Optional[Array] = ...,
                 right_stereo_map_x: Optional[Array] = ..., right_stereo_map_y: Optional[Array] = ...,
                 q: Optional[Array] = ...) -> None: ...

class ChessboardCalibration:
    obj_points: npt.NDArray[np.float32]
    image_points: npt.NDArray[np.float32]
    camera_chessboard_transform: Optional[Array]

def read_color_parameters(path: StrPath) -> ColorThresholds: ...
def write_color_parameters(path: StrPath, thresholds: ColorThresholds) -> None: ...
def read_camera_parameters(path: StrPath) -> tuple[Optional[Array], Optional[Array]]: ...
def write_camera_parameters(path: StrPath, camera_matrix: Optional[Array], distortion: Optional[Array]) -> None: ...
def read_stereo_parameters(path: StrPath) -> StereoRig: ...
def write_stereo_parameters(path: StrPath, rig: StereoRig) -> None: ...
def read_disparity_parameters(path: StrPath) -> DisparitySettings: ...
def write_disparity_parameters(path: StrPath, settings: DisparitySettings) -> None: ...
def read_chessboard_calibration(path: StrPath) -> ChessboardCalibration: ...
def write_chessboard_calibration(path: StrPath, obj_points: npt.ArrayLike, image_points: npt.ArrayLike,
                                 camera_chessboard_transform: Optional[Array]) -> None: ...
def write_robot_camera_transform(path: StrPath, robot_cam_transform: Optional[Array]) -> None: ...
