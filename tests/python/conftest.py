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


@pytest.fixture
def native_casts(monkeypatch):
    """The (birth UTC seconds, gender) of each native cast from UTC instants, in call order."""
    import _ziwei_readings

    calls = []
    native_cast = _ziwei_readings.cast_instant

    def counted(*args, **kwargs):
        calls.append(args[1:3])
        return native_cast(*args, **kwargs)

    monkeypatch.setattr(_ziwei_readings, "cast_instant", counted)
    return calls
