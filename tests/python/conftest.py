"""Shared fixtures: the module under test, time values and small rule profiles."""

import contextlib
import os
import pathlib
import socket
import subprocess
import time
import urllib.request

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
    """The (birth UTC seconds, gender) of each native cast from UTC instants, in call order:
    a chart cast alone, or cast and written as its document in the same call."""
    import _ziwei_readings

    calls = []
    native_cast = _ziwei_readings.cast_instant
    native_document = _ziwei_readings.instant_document_json

    def counted(*args, **kwargs):
        calls.append(args[1:3])
        return native_cast(*args, **kwargs)

    def counted_document(builder, context, profile, row, *args, **kwargs):
        calls.append((row[0], row[2]))
        return native_document(builder, context, profile, row, *args, **kwargs)

    monkeypatch.setattr(_ziwei_readings, "cast_instant", counted)
    monkeypatch.setattr(_ziwei_readings, "instant_document_json", counted_document)
    return calls


@contextlib.contextmanager
def running_server(argv, log: pathlib.Path, ready: str = "/api/fields"):
    """A server started as argv(port) on a free port, its output in `log`; yields the port
    once `ready` answers. Afterwards the log must show no fault (a traceback, an internal
    error, or, under the sanitizers, their reports)."""
    for _ in range(5):  # a port taken between the probe and the bind: try another
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        with log.open("w") as out:
            proc = subprocess.Popen(argv(port), stdout=out, stderr=subprocess.STDOUT,
                                    env=dict(os.environ))
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}{ready}", timeout=5).read()
                break
            except OSError:
                time.sleep(0.1)
        if proc.poll() is None:
            break
    else:
        pytest.fail("the server did not start:\n" + log.read_text())
    try:
        yield port
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    text = log.read_text()
    for fault in ("Traceback", "internal error", "ERROR: AddressSanitizer", "runtime error:"):
        assert fault not in text, text
