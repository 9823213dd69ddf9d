"""Run by tools/run-wheel-check with the Python of a fresh virtual environment holding only the
installed wheel, from a folder outside the source tree: every module must come from the
environment, the standard profile from the package data, and a chart must cast."""

import json
import pathlib
import subprocess
import sys

venv = pathlib.Path(sys.argv[1]).resolve()
source_tree = pathlib.Path(__file__).resolve().parents[2]
sys.path = [p for p in sys.path if not pathlib.Path(p or ".").resolve().is_relative_to(source_tree)]

import _ziwei_calendar  # noqa: E402
import _ziwei_native  # noqa: E402
import _ziwei_readings  # noqa: E402
import veskor._native  # noqa: E402
import ziwei  # noqa: E402

for module in (ziwei, _ziwei_native, _ziwei_readings, _ziwei_calendar, veskor._native):
    path = pathlib.Path(module.__file__).resolve()
    assert path.is_relative_to(venv), (module.__name__, path)
    assert not path.is_relative_to(source_tree), (module.__name__, path)

package = pathlib.Path(ziwei.__file__).parent
assert ziwei.default_profile_path() == package / "profiles" / "standard" / "profile.toml"
for name in ("py.typed",):
    assert (package / name).is_file(), name
for stub in ("_ziwei_native.pyi", "_ziwei_readings.pyi", "_ziwei_calendar.pyi"):
    assert (package.parent / stub).is_file(), stub

chart = ziwei.cast("birth-1990-02-10-male.json", target="target-2024-07-01.json")
doc = chart.to_dict()
assert doc["schema"] == "ziwei-chart/2" and len(doc["palaces"]) == 12
assert chart.life_palace.branch == doc["life_branch"]
assert [layer.level_name for layer in chart.flow.layers][0] == "decade"
assert chart.to_svg().startswith("<svg") and "命宫" in chart.to_text()

# Every profile is package data, chosen by name: the 中州 school's chart and the comparison.
assert ziwei.installed_profiles()["zhongzhou"] == package / "profiles" / "zhongzhou" / "profile.toml"
school = ziwei.cast("birth-1990-02-10-male.json", profile="zhongzhou").to_dict()
assert any(s["key"] == "suiqian_suipo" for s in school["stars"])
assert ziwei.compare("birth-1990-02-10-male.json", "zhongzhou")["profiles"] == [
    "standard", "zhongzhou"]



def fnv1a_64(data: bytes) -> int:
    value = 0xCBF29CE484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


def compiled_sources(path: pathlib.Path) -> list:
    """(rule path as the profile names it, length, digest) of each file a compiled form was
    made from, read from its header: "ZWCF", u32 version, u32 count, then per file a u32
    length and the path's bytes, u64 length, u64 digest (little-endian)."""
    data = path.read_bytes()
    assert data[:4] == b"ZWCF", path
    assert fnv1a_64(data[:-8]) == int.from_bytes(data[-8:], "little"), f"{path} is damaged"
    at, count = 12, int.from_bytes(data[8:12], "little")
    sources = []
    for _ in range(count):
        size = int.from_bytes(data[at:at + 4], "little")
        name = data[at + 4:at + 4 + size].decode()
        at += 4 + size
        sources.append((name, int.from_bytes(data[at:at + 8], "little"),
                        int.from_bytes(data[at + 8:at + 16], "little")))
        at += 16
    return sources


# Each shipped profile's compiled form is package data, made from the installed files' exact
# bytes (the loader uses it only then; its C++ tests show that it does).
for name, profile in ziwei.installed_profiles().items():
    sources = compiled_sources(profile.with_name("profile.toml.compiled"))
    assert len(sources) == 6 and sources[0][0] == "", (name, sources)
    for rule, length, digest in sources:
        data = (profile.parent / (rule or profile.name)).read_bytes()
        assert (len(data), fnv1a_64(data)) == (length, digest), (name, rule)

# Civil-time input through the calendar module.
moment = ziwei.moment_from_civil("1990-02-10 08:00", "Asia/Shanghai", gender="male")
assert ziwei.cast(moment).to_dict()["solar_pillars"][0]["ganzhi"] == "geng-wu"

try:
    ziwei.cast({"facts": {}})
except ziwei.FieldError as e:
    assert "\n" not in str(e)
else:
    raise AssertionError("a birth without facts was cast")

out = subprocess.run([str(venv / "bin" / "ziwei"), "chart", "birth-1990-02-10-male.json",
                      "--format", "json"], capture_output=True, text=True, check=True)
assert json.loads(out.stdout)["palaces"] == doc["palaces"]
out = subprocess.run([str(venv / "bin" / "ziwei"), "chart", "--born", "1985-03-21 14:30",
                      "--tz", "Asia/Shanghai", "--gender", "male", "--profile", "zhongzhou"],
                     capture_output=True, text=True, check=True)
assert "岁破" in out.stdout
out = subprocess.run([str(venv / "bin" / "ziwei")], capture_output=True, text=True)
assert out.returncode == 2 and out.stderr.startswith("usage: ziwei")
print("check_installed: ok", file=sys.stderr)
