"""Module entry: import, docstring, classes, and the core-module dependency."""

import os
import subprocess
import sys
import textwrap

import pytest


def test_docstring(native):
    assert native.__doc__ == "Direct pybind11 bindings for the optional Veskor Ziwei extension"


def test_registers_exactly_three_classes(native):
    classes = [name for name in dir(native) if isinstance(getattr(native, name), type)]
    assert classes == ["NativeZiweiChart", "NativeZiweiContext", "NativeZiweiDataCatalog"]


def test_chart_has_no_constructor(native):
    with pytest.raises(TypeError, match="No constructor defined!"):
        native.NativeZiweiChart()


def test_classes_have_no_instance_dict_and_can_be_subclassed(native):
    for cls in (native.NativeZiweiDataCatalog, native.NativeZiweiContext, native.NativeZiweiChart):
        assert "__dict__" not in cls.__dict__
        type("Sub" + cls.__name__, (cls,), {})


def test_missing_core_module_fails_with_cause(tmp_path):
    # A copy of the build folder without the veskor package.
    build = next(p for p in os.environ["PYTHONPATH"].split(os.pathsep) if p)
    for entry in os.listdir(build):
        if entry.startswith("_ziwei_native"):
            os.symlink(os.path.abspath(os.path.join(build, entry)), tmp_path / entry)
    script = textwrap.dedent(
        """
        try:
            import _ziwei_native
        except ImportError as e:
            print(type(e).__name__, str(e), type(e.__cause__).__name__, e.__cause__.name)
        """
    )
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert out.stdout.split() == [
        "ImportError", "initialization", "failed", "ModuleNotFoundError", "veskor"]


@pytest.mark.skipif(not os.environ.get("ZIWEI_SANITIZED"), reason="plain build")
def test_sanitizer_runtime_is_loaded(native):
    with open("/proc/self/maps") as maps:
        assert "libasan" in maps.read()
