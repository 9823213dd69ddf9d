"""Loading a rule profile: the native catalog and context, plus star display names."""

from __future__ import annotations

import pathlib
import tomllib
from dataclasses import dataclass

from .errors import ZiweiError, describe_error

_PACKAGE_DIR = pathlib.Path(__file__).resolve().parent
SELECTION_STRINGS = ("placement_default", "brightness_default", "sihua_default", "masters",
                     "longevity")
SELECTION_MAPS = ("placement", "brightness", "sihua")


def default_profile_path() -> pathlib.Path:
    """The standard profile shipped inside the package (or, when the package runs from the
    source tree, the one in the repository's profiles/ folder)."""
    for candidate in (_PACKAGE_DIR / "profiles" / "standard" / "profile.toml",
                      _PACKAGE_DIR.parents[1] / "profiles" / "standard" / "profile.toml"):
        if candidate.is_file():
            return candidate
    raise ZiweiError("the standard profile is not installed beside the ziwei package")


def resolve_profile_path(path: str | pathlib.Path | None) -> pathlib.Path:
    """None means the standard profile; a folder means its profile.toml."""
    if path is None:
        return default_profile_path()
    p = pathlib.Path(path)
    if p.is_dir():
        p = p / "profile.toml"
    if not p.is_file():
        raise ZiweiError(f"{path}: profile not found")
    return p


def parse_option(text: str, selection: dict) -> None:
    """Adds one "component=option" or "component.name=option" setting to a selection dict."""
    name, sep, option = text.partition("=")
    name, option = name.strip(), option.strip()
    if not sep or not name or not option:
        raise ZiweiError(f"--option '{text}': expected component=option or component.name=option")
    component, dot, key = name.partition(".")
    if dot:
        if component not in SELECTION_MAPS or not key:
            raise ZiweiError(f"--option '{text}': unknown component '{name}'"
                             f" (expected {', '.join(c + '.NAME' for c in SELECTION_MAPS)})")
        selection.setdefault(component, {})[key] = option
    elif component in SELECTION_STRINGS:
        selection[component] = option
    else:
        raise ZiweiError(f"--option '{text}': unknown component '{name}'"
                         f" (expected one of {', '.join(SELECTION_STRINGS)})")


@dataclass(frozen=True)
class StarInfo:
    id: int
    key: str
    name: str
    category: int

    def ref(self) -> dict:
        return {"id": self.id, "key": self.key, "name": self.name}


class Profile:
    """A loaded profile compiled for one option selection."""

    def __init__(self, path: str | pathlib.Path | None = None, selection: dict | None = None):
        import _ziwei_native

        self.path = resolve_profile_path(path)
        self.selection = dict(selection or {})
        try:
            self.catalog = _ziwei_native.NativeZiweiDataCatalog(str(self.path))
        except (RuntimeError, ValueError, TypeError) as e:
            raise ZiweiError(f"profile: {describe_error(e)}") from e
        try:
            self.context = _ziwei_native.NativeZiweiContext(
                self.catalog._core_context_capsule(), self.selection)
        except (RuntimeError, ValueError, TypeError) as e:
            raise ZiweiError(f"option selection: {describe_error(e)}") from e
        names = _read_star_names(self.path)
        self.stars: list[StarInfo] = []
        for star in range(self.context.star_count):
            meta = self.context.star_metadata(star)
            self.stars.append(StarInfo(star, meta["key"], names.get(meta["key"], meta["key"]),
                                       meta["category"]))

    @property
    def generation(self) -> int:
        return self.context.generation

    def star(self, star: int) -> StarInfo | None:
        """The star with this id; None for 65535 and other absent ids."""
        return self.stars[star] if 0 <= star < len(self.stars) else None

    def star_ref(self, star: int) -> dict | None:
        info = self.star(star)
        return info.ref() if info else None


def _resolve_rule_path(profile: pathlib.Path, value: str) -> pathlib.Path:
    p = pathlib.Path(value)
    return p if p.is_absolute() else profile.parent / p


def _read_star_names(profile: pathlib.Path) -> dict[str, str]:
    """Key to display name, from the extra "name" key of the star list. A star list that
    cannot be read gives no names: the keys then stand for themselves."""
    try:
        with profile.open("rb") as fh:
            stars_path = _resolve_rule_path(profile, tomllib.load(fh)["stars"])
        with stars_path.open("rb") as fh:
            doc = tomllib.load(fh)
        names = {}
        for array in ("natal_stars", "flow_stars"):
            for entry in doc.get(array, []):
                if isinstance(entry.get("name"), str) and entry["name"]:
                    names[entry["key"]] = entry["name"]
        return names
    except (OSError, KeyError, TypeError, AttributeError, tomllib.TOMLDecodeError):
        return {}
