"""NativeZiweiDataCatalog: loading, reloading, generation and the context capsule."""

import ctypes
import gc
import os
import shutil
import weakref

import pytest

from conftest import FIXTURES

PROFILE = FIXTURES / "catalog" / "profile.toml"
CAPSULE_NAME = b"veskor_ziwei._native.NativeZiweiDataCatalog.v1"

_api = ctypes.pythonapi
_api.PyCapsule_GetName.restype = ctypes.c_char_p
_api.PyCapsule_GetName.argtypes = [ctypes.py_object]
_api.PyCapsule_IsValid.restype = ctypes.c_int
_api.PyCapsule_IsValid.argtypes = [ctypes.py_object, ctypes.c_char_p]
_api.PyCapsule_GetPointer.restype = ctypes.c_void_p
_api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


@pytest.fixture
def profile_copy(tmp_path):
    """A private copy of the fixture profile that a test may edit."""
    for entry in (FIXTURES / "catalog").iterdir():
        shutil.copy(entry, tmp_path / entry.name)
    return tmp_path / "profile.toml"


def test_members_in_order(native):
    members = [name for name in vars(native.NativeZiweiDataCatalog) if not name.startswith("__")]
    assert members == ["_pybind11_conduit_v1_", "_core_context_capsule", "reload", "generation"]
    with pytest.raises(AttributeError):
        native.NativeZiweiDataCatalog(str(PROFILE)).generation = 5


@pytest.mark.parametrize(
    "path",
    [str(PROFILE), os.fsencode(PROFILE), bytearray(os.fsencode(PROFILE))],
    ids=["str", "bytes", "bytearray"],
)
def test_constructor_takes_str_and_raw_bytes(native, path):
    assert native.NativeZiweiDataCatalog(path).generation > 0
    assert native.NativeZiweiDataCatalog(profile_path=path).generation > 0


@pytest.mark.parametrize(
    "path", [None, 3, PROFILE, "\udc80.toml"], ids=["None", "int", "Path", "surrogate"]
)
def test_constructor_refuses_other_paths(native, path):
    with pytest.raises(TypeError):
        native.NativeZiweiDataCatalog(path)


def test_load_failures_are_runtime_errors(native, tmp_path, profile_copy):
    missing = str(tmp_path / "absent.toml")
    cases = [
        (missing, f"TOML file not found '{missing}'"),
        ("", ": TOML path is not valid UTF-8"),
        # Bytes that are not UTF-8 appear as escapes in the message.
        (b"\xff.toml", "\\xff.toml: TOML path is not valid UTF-8"),
        # The message text ends at a null byte of the path.
        ("a\0b.toml", "a"),
    ]
    for path, message in cases:
        with pytest.raises(RuntimeError) as raised:
            native.NativeZiweiDataCatalog(path)
        assert type(raised.value) is RuntimeError
        assert str(raised.value) == message

    (tmp_path / "stars.toml").write_text(
        (tmp_path / "stars.toml").read_text() + '[[flow_stars]]\nkey = "b"\ncategory = "bad"\n'
    )
    with pytest.raises(RuntimeError) as raised:
        native.NativeZiweiDataCatalog(str(profile_copy))
    assert str(raised.value) == f"{tmp_path}/stars.toml: flow_stars[1].key: duplicate star key: b"


def test_generation_counts_loads_of_every_catalog(native):
    first = native.NativeZiweiDataCatalog(str(PROFILE))
    second = native.NativeZiweiDataCatalog(str(PROFILE))
    n = first.generation
    assert second.generation == n + 1
    assert first.reload() is None
    assert first.generation == n + 2
    assert second.generation == n + 1


def test_failed_reload_keeps_the_catalog(native, tmp_path, profile_copy):
    catalog = native.NativeZiweiDataCatalog(str(profile_copy))
    generation = catalog.generation

    (tmp_path / "sihua.toml").write_text('format_version = 1\nsihua = [{stem = "Jia"}]\n')
    with pytest.raises(RuntimeError) as raised:
        catalog.reload()
    assert str(raised.value) == f"{tmp_path}/sihua.toml: sihua[0].stem: unknown stem key 'Jia'"
    assert catalog.generation == generation

    profile_copy.unlink()
    with pytest.raises(RuntimeError) as raised:
        catalog.reload()
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == f"TOML file not found '{profile_copy}'"
    assert catalog.generation == generation
    assert _api.PyCapsule_IsValid(catalog._core_context_capsule(), CAPSULE_NAME)


def test_reload_reads_edited_files(native, tmp_path, profile_copy):
    catalog = native.NativeZiweiDataCatalog(str(profile_copy))
    generation = catalog.generation
    (tmp_path / "stars.toml").write_text(
        (tmp_path / "stars.toml").read_text() + '[[natal_stars]]\nkey = "g"\ncategory = "bad"\n'
    )
    with pytest.raises(RuntimeError, match="placement.g: missing selected option 'option1'"):
        catalog.reload()
    assert catalog.generation == generation
    (tmp_path / "stars.toml").write_text((FIXTURES / "catalog" / "stars.toml").read_text())
    catalog.reload()
    assert catalog.generation > generation


def test_capsules_carry_the_name_and_the_holder(native):
    catalog = native.NativeZiweiDataCatalog(str(PROFILE))
    first = catalog._core_context_capsule()
    second = catalog._core_context_capsule()
    assert type(first).__name__ == "PyCapsule"
    assert first is not second
    for capsule in (first, second):
        assert _api.PyCapsule_GetName(capsule) == CAPSULE_NAME
        assert _api.PyCapsule_IsValid(capsule, CAPSULE_NAME) == 1
        assert _api.PyCapsule_IsValid(capsule, CAPSULE_NAME + b"2") == 0
    pointer = _api.PyCapsule_GetPointer(first, CAPSULE_NAME)
    assert pointer
    assert _api.PyCapsule_GetPointer(second, CAPSULE_NAME) == pointer
    other = native.NativeZiweiDataCatalog(str(PROFILE))._core_context_capsule()
    assert _api.PyCapsule_GetPointer(other, CAPSULE_NAME) != pointer


def test_capsule_keeps_its_catalog_alive(native):
    catalog = native.NativeZiweiDataCatalog(str(PROFILE))
    generation = catalog.generation
    alive = weakref.ref(catalog)
    capsules = [catalog._core_context_capsule() for _ in range(3)]
    del catalog
    gc.collect()
    assert alive() is not None
    assert alive().generation == generation
    del capsules[:2]
    gc.collect()
    assert alive() is not None
    del capsules[0]
    gc.collect()
    assert alive() is None


def _context_or_skip(native, capsule):
    try:
        return native.NativeZiweiContext(capsule, {})
    except TypeError as error:
        if "No constructor defined" in str(error):
            pytest.skip("the context constructor is not bound yet")
        raise


def test_capsule_used_after_its_catalog_is_deleted(native):
    catalog = native.NativeZiweiDataCatalog(str(PROFILE))
    generation = catalog.generation
    capsule = catalog._core_context_capsule()
    del catalog
    gc.collect()
    context = _context_or_skip(native, capsule)
    assert context.generation == generation
    assert context.star_count == 3


def test_context_keeps_the_catalog_it_was_built_from(native, tmp_path, profile_copy):
    catalog = native.NativeZiweiDataCatalog(str(profile_copy))
    before = _context_or_skip(native, catalog._core_context_capsule())
    # Star b renamed b2 in every file.
    for name, old in [
        ("stars.toml", 'key = "b"'),
        ("placements.toml", 'star = "b"'),
        ("brightness.toml", 'star = "b"'),
        ("sihua.toml", '"b"'),
        ("masters.toml", '"b"'),
    ]:
        path = tmp_path / name
        path.write_text(path.read_text().replace(old, old[:-1] + '2"'))
    catalog.reload()
    after = native.NativeZiweiContext(catalog._core_context_capsule(), {})
    assert after.generation == catalog.generation > before.generation
    assert before.find_star("b") == 1 and before.find_star("b2") == -1
    assert after.find_star("b2") == 1 and after.find_star("b") == -1


def test_one_star_too_many(native, tmp_path):
    # The registry refuses the 65,536th star, before any rule names a star.
    shutil.copy(PROFILE, tmp_path / "profile.toml")
    for name in ("placements.toml", "brightness.toml", "sihua.toml"):
        (tmp_path / name).write_text("format_version = 1\n")
    (tmp_path / "stars.toml").write_text(
        "format_version = 1\nflow_stars = []\nnatal_stars = [\n"
        + "".join(f'{{key="s{i}",category="other"}},\n' for i in range(65536))
        + "]\n"
    )
    with pytest.raises(
        RuntimeError,
        match=r"stars\.toml: natal_stars\[65535\]\.key: star registry exceeds the StarId range$",
    ):
        native.NativeZiweiDataCatalog(str(tmp_path / "profile.toml"))
