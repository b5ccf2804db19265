"""The package as a whole: what its namespaces hold."""

import importlib

import pytest


@pytest.mark.parametrize("name", ["gorblet", "gorblet.torch"])
def test_a_namespace_holds_only_its_own_names(name):
    if name == "gorblet.torch":
        pytest.importorskip("torch")
    module = importlib.import_module(name)
    public = {n for n in dir(module) if not n.startswith("_")}
    # What it exports, and the package's own submodules; nothing it only
    # imported (np, os, Optional, annotations, ...).
    own = set(module.__all__) - {"__version__"}
    assert own <= public
    assert public - own <= {"torch"}
