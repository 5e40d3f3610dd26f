# SPDX-License-Identifier: Apache-2.0
"""The type stubs name what the compiled module has: every function and class, and every public member."""

import ast
import pathlib

import pytest

import camarm

STUBS = pathlib.Path(camarm.__file__).parent


def stub_members(node):
    names = set()
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            names.add(item.name)
        elif isinstance(item, ast.AnnAssign):
            names.add(item.target.id)
        elif isinstance(item, ast.Assign):
            names.update(t.id for t in item.targets)
    return {n for n in names if not n.startswith("_")}


def public(obj):
    return {n for n in dir(obj) if not n.startswith("_")}


@pytest.mark.parametrize("name", ["params", "vision", "servo", "sim"])
def test_stub_matches_the_module(name):
    module = getattr(camarm, name)
    tree = ast.parse((STUBS / f"{name}.pyi").read_text())
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    functions = {n.name for n in tree.body if isinstance(n, ast.FunctionDef)}
    assert set(classes) | functions == public(module)
    for class_name, node in classes.items():
        real = public(getattr(module, class_name))
        if issubclass(getattr(module, class_name), tuple):  # a named tuple's fields are what it declares
            real = set(getattr(module, class_name)._fields)
        if hasattr(getattr(module, class_name), "__members__"):  # an enum: its values
            real = set(getattr(module, class_name).__members__)
        assert stub_members(node) == real, class_name
