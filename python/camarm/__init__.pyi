# SPDX-License-Identifier: Apache-2.0
from . import params as params
from . import servo as servo
from . import sim as sim
from . import vision as vision
from ._errors import ParamFileError as ParamFileError
from ._errors import PortError as PortError
from ._errors import ServoError as ServoError
from ._errors import ServoFailure as ServoFailure

__version__: str
__all__: list[str]
