"""What the package shows of a profile comes from the native catalog, the one reader of the
rule files: checked here against the files as Python's own TOML reader reads them, and the
option choices against a second derivation from the raw records."""

import ast
import json
import pathlib
import tomllib

import pytest

from conftest import SOURCE_DIR

PACKAGE_DIR = SOURCE_DIR / "python" / "ziwei"
PROFILES = SOURCE_DIR / "profiles"
PROFILE_DIR = PROFILES / "standard"
STEMS = ("jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui")
LIFE_STAGES = ("changsheng", "muyu", "guandai", "linguan", "diwang", "shuai", "bing", "si",
               "mu", "jue", "tai", "yang")


def read(name, folder=PROFILE_DIR):
    with (folder / name).open("rb") as fh:
        return tomllib.load(fh)


@pytest.fixture(scope="module")
def profile():
    import ziwei

    return ziwei.Profile()


@pytest.fixture(scope="module", params=["standard", "zhongzhou"])
def each_profile(request):
    """(folder, profile) of each installed school: each declares its own languages and
    option words."""
    import ziwei

    folder = PROFILES / request.param
    return folder, ziwei.Profile(folder)


def test_no_module_of_the_package_reads_toml():
    for path in sorted(PACKAGE_DIR.rglob("*.py")):
        tree = ast.parse(path.read_text(encoding="utf-8"), filename=str(path))
        for node in ast.walk(tree):
            names = ([a.name for a in node.names] if isinstance(node, ast.Import) else
                     [node.module or ""] if isinstance(node, ast.ImportFrom) else [])
            assert not any(n.split(".")[0] in ("tomllib", "tomli", "toml") for n in names), \
                f"{path.relative_to(SOURCE_DIR)}:{node.lineno} imports {names}"


def test_star_words_equal_the_star_list(each_profile):
    folder, profile = each_profile
    languages = read("profile.toml", folder)["languages"]
    assert [lang["code"] for lang in languages] == ["zh-Hans", "zh-Hant", "en", "vi", "ko", "ja"]
    stars = read("stars.toml", folder)
    entries = stars["natal_stars"] + stars["flow_stars"]
    assert profile.languages == [lang["code"] for lang in languages]
    assert len(profile.stars) == len(entries)
    for i, (star, entry) in enumerate(zip(profile.stars, entries)):
        assert (star.id, star.key, star.flow) == (i, entry["key"], i >= len(stars["natal_stars"]))
        assert star.category_name == entry["category"]
        assert star.names == {lang["code"]: entry["name" + lang["suffix"]]
                              for lang in languages}, entry["key"]
        assert star.name == entry["name"]
        assert star.ring == entry.get("cycle") and star.layer == entry.get("layer")
        assert star.display == (tuple(entry["display"].split("=")) if "display" in entry
                                else None)
    groups = {}
    for entry in entries:
        if "display" in entry:
            group, choice = entry["display"].split("=")
            groups.setdefault(group, [])
            if choice not in groups[group]:
                groups[group].append(choice)
    assert profile.display_groups == [{"group": g, "choices": c, "default": c[0]}
                                      for g, c in groups.items()]


def _records(file, array, key_field, values):
    """(key, option) -> the record's rule, from the raw file."""
    return {(r[key_field], r.get("option", "option1")): tuple(json.dumps(r[v]) for v in values)
            for r in read(file)[array]}


def _expected_choices():
    """Selection key -> the options that change a rule from the default's, default first,
    derived from the raw records: per star or stem, and for a whole component the options
    every key has (the life stages forming the longevity component)."""
    placements = _records("placements.toml", "placements", "star",
                          ("inputs", "shape", "positions"))
    brightness = _records("brightness.toml", "brightness", "star", ("values",))
    sihua = _records("sihua.toml", "sihua", "stem", ("lu", "quan", "ke", "ji"))
    stars = read("stars.toml")
    natal = [e["key"] for e in stars["natal_stars"]]
    every = natal + [e["key"] for e in stars["flow_stars"]]
    placed = [k for k in every if k not in LIFE_STAGES or k not in natal]
    out = {}
    for component, records, keys, whole in (
            ("placement", placements, placed, "placement_default"),
            ("longevity", placements, [k for k in natal if k in LIFE_STAGES], "longevity"),
            ("brightness", brightness, every, "brightness_default"),
            ("sihua", sihua, list(STEMS), "sihua_default")):
        options = sorted({o for (k, o) in records if k in keys})
        changing = [o for o in options if o != "option1"
                    and all((k, o) in records for k in keys)
                    and any(records[(k, o)] != records[(k, "option1")] for k in keys)]
        if changing:
            out[whole] = ["option1", *changing]
        if component == "longevity":
            continue
        for key in keys:
            mine = [o for o in options if o != "option1" and (key, o) in records
                    and records[(key, o)] != records[(key, "option1")]]
            if mine:
                out[f"{component}.{key}"] = ["option1", *mine]
    return out


def test_choices_are_the_options_that_change_a_rule(profile):
    got = {c["selection"]: sorted(o["option"] for o in c["options"]) for c in profile.choices}
    assert got == {k: sorted(v) for k, v in _expected_choices().items()}
    for choice in profile.choices:
        assert choice["options"][0]["option"] == choice["default"] == "option1"
        assert [o["default"] for o in choice["options"]] == \
            [True] + [False] * (len(choice["options"]) - 1)


def test_choice_words_equal_the_profile(each_profile):
    folder, profile = each_profile
    doc = read("profile.toml", folder)
    words = {(w["component"], w["option"]): w for w in doc["options"]}
    for choice in profile.choices:
        for option in choice["options"]:
            w = words[(choice["component"], option["option"])]
            assert all(w.get(field + suffix) for field in ("label", "description")
                       for suffix in ("", "_hant", "_en")), w
            for lang in doc["languages"]:
                # A language without words of its own shows the first language's.
                for field in ("label", "description"):
                    assert option[field][lang["code"]] == \
                        (w.get(field + lang["suffix"]) or w[field])
            changes = option["changes"]
            if option["default"]:
                assert changes == []
            elif choice["key"] is not None:
                assert changes == [choice["key"]]


def test_choice_words_of_the_standard_profile(profile):
    sihua = next(c for c in profile.choices if c["selection"] == "sihua_default")
    assert {o["option"]: o["changes"] for o in sihua["options"]} == {
        "option1": [], "geng_tongyin": ["geng"], "ren_tianfu": ["ren"]}


def test_every_choice_compiles(profile):
    from ziwei.profile import Profile, parse_option

    for choice in profile.choices:
        for option in choice["options"]:
            selection = {}
            parse_option(f"{choice['selection']}={option['option']}", selection)
            Profile(selection=selection)


def test_a_profile_without_words_shows_keys_and_options(tmp_path):
    import ziwei

    for name in ("stars.toml", "placements.toml", "brightness.toml", "sihua.toml",
                 "masters.toml"):
        (tmp_path / name).write_bytes((PROFILE_DIR / name).read_bytes())
    text = (PROFILE_DIR / "profile.toml").read_text(encoding="utf-8")
    # Without its languages and option words; the star list keeps its name fields.
    text = text[:text.index("# Display languages")] + text[text.index("[defaults]"):]
    (tmp_path / "profile.toml").write_text(text, encoding="utf-8")
    plain = ziwei.Profile(tmp_path)
    assert plain.languages == ["zh-Hans", "zh-Hant", "en"]
    assert plain.star_names("en")[0] == "Zi Wei"
    # A language the profile does not declare: the names in its first language.
    assert plain.star_names("vi") == [s.names["zh-Hans"] for s in plain.stars]
    tianma = next(c for c in plain.choices if c["selection"] == "placement.tianma")
    assert [o["label"]["en"] for o in tianma["options"]] == ["option1", "by_month"]
    assert [o["description"]["en"] for o in tianma["options"]] == ["", ""]
