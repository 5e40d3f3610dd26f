# SPDX-License-Identifier: Apache-2.0
"""The colour mask pipeline of the vision tools."""
from typing import Optional

import numpy as np
import numpy.typing as npt

from .params import ColorThresholds

class MaskPipeline:
    def __init__(self, element_size: int = 5, hue_wrap: bool = False) -> None: ...
    def set_intrinsics(self, camera_matrix: Optional[npt.NDArray[np.floating]],
                       distortion: Optional[npt.NDArray[np.floating]]) -> None: ...
    @property
    def has_intrinsics(self) -> bool: ...
    def process(self, frame: npt.NDArray[np.uint8], thresholds: ColorThresholds, undistort: bool = True
                ) -> tuple[npt.NDArray[np.uint8], Optional[tuple[int, int]], float]: ...
