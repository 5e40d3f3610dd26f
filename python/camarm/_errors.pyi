# SPDX-License-Identifier: Apache-2.0
from typing import Iterable, Literal, Optional

class ParamFileError(OSError):
    kind: Literal["open", "parse", "content"]
    reason: str
    key: Optional[str]
    def __init__(self, path: str, kind: Literal["open", "parse", "content"], reason: str, key: Optional[str] = ...,
                 errno: Optional[int] = ...) -> None: ...

class ServoFailure:
    id: int
    comm_result: int
    error: int
    text: str
    def __init__(self, id: int, comm_result: int, error: int, text: str) -> None: ...

class ServoError(RuntimeError):
    operation: str
    failures: list[ServoFailure]
    id: int
    comm_result: int
    error: int
    text: str
    def __init__(self, operation: str, failures: Iterable[ServoFailure]) -> None: ...

class PortError(OSError): ...
