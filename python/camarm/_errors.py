# SPDX-License-Identifier: Apache-2.0
"""The exceptions of camarm, raised by its compiled core."""


class ParamFileError(OSError):
    """A parameter file that could not be read or saved.

    ``kind`` says what went wrong: ``"open"`` (the file system refused, or the file is not one to read;
    ``errno`` is set when the system gave a number), ``"parse"`` (the document does not parse, or breaks
    a bound no real parameter file comes near) or ``"content"`` (a node cannot be used; ``key`` names it).
    ``reason`` is the text of the cause, ``filename`` the path.
    """

    def __init__(self, path, kind, reason, key=None, errno=None):
        super().__init__(errno, reason, path)
        self.kind = kind
        self.reason = reason
        self.key = key

    def __str__(self):
        verb = {"open": "cannot open", "parse": "cannot parse", "content": "unusable content in"}[self.kind]
        return f"{verb} parameter file {self.filename}: {self.reason}"

    def __reduce__(self):
        return (type(self), (self.filename, self.kind, self.reason, self.key, self.errno))


class ServoError(RuntimeError):
    """One or more servos did not do what a ServoBus operation asked.

    ``failures`` lists every servo that failed, as ``ServoFailure`` records in ID order; ``id``,
    ``comm_result``, ``error`` and ``text`` are those of the first of them.
    """

    def __init__(self, operation, failures):
        self.operation = operation
        self.failures = list(failures)
        first = self.failures[0]
        self.id, self.comm_result, self.error, self.text = first.id, first.comm_result, first.error, first.text
        super().__init__(f"{operation}: " + "; ".join(f"ID {f.id}: {f.text}" for f in self.failures))

    def __reduce__(self):
        return (type(self), (self.operation, self.failures))


class ServoFailure:
    """What one servo answered: the SDK's result code (0: an answer came), its error byte and both in words."""

    __slots__ = ("id", "comm_result", "error", "text")

    def __init__(self, id, comm_result, error, text):
        self.id, self.comm_result, self.error, self.text = id, comm_result, error, text

    def __repr__(self):
        return f"ServoFailure(id={self.id}, comm_result={self.comm_result}, error={self.error}, text={self.text!r})"

    def __eq__(self, other):
        return isinstance(other, ServoFailure) and all(
            getattr(self, name) == getattr(other, name) for name in self.__slots__)


class PortError(OSError):
    """A serial device that does not open or does not take the baud rate; ``errno`` says why where it can."""
