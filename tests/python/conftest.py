"""Shared fixtures: the module under test, time values and small rule profiles."""

import os
import pathlib

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("ZIWEI_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
FIXTURES = pathlib.Path(__file__).parent / "fixtures"


@pytest.fixture(scope="session")
def native():
    import _ziwei_native

    return _ziwei_native


@pytest.fixture(scope="session")
def core():
    import veskor._native

    return veskor._native
