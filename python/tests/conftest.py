# SPDX-License-Identifier: Apache-2.0
"""Fixtures of the camarm Python tests: the C++ programs they run beside the module."""

import os
import shutil

import pytest


def _program(variable, name):
    path = os.environ.get(variable) or shutil.which(name)
    if not path:
        pytest.skip(f"{name} not found: set {variable} (ctest does) or put it on PATH")
    return path


@pytest.fixture(scope="session")
def param_helper():
    """The C++ side of the parameter file round trips (python/tests/param_helper.cpp)."""
    return _program("CAMARM_PARAM_HELPER", "param_helper")


@pytest.fixture(scope="session")
def make_demo_clip():
    return _program("CAMARM_MAKE_DEMO_CLIP", "make_demo_clip")
