# SPDX-License-Identifier: Apache-2.0
"""camarm from Python: the robot's parameter files, the colour mask pipeline, the servos and their simulator.

    import camarm
    t = camarm.params.read_color_parameters("data/color_params.xml")
    pipeline = camarm.vision.MaskPipeline()
    with camarm.servo.ServoBus("/dev/ttyUSB0") as bus:
        print(bus.read_current_joint_position())
"""

import sys as _sys

from ._errors import ParamFileError, PortError, ServoError, ServoFailure
from . import _core

params = _core.params
vision = _core.vision
servo = _core.servo
sim = _core.sim
__version__ = _core.__version__

# The compiled submodules answer `import camarm.params` and `from camarm.servo import ServoBus` too.
for _name in ("params", "vision", "servo", "sim"):
    _sys.modules[f"{__name__}.{_name}"] = getattr(_core, _name)

__all__ = ["params", "vision", "servo", "sim", "ParamFileError", "PortError", "ServoError", "ServoFailure"]
