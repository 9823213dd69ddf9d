"""Loading a rule profile: the native catalog and context, and what the catalog says of its
stars and options (names in each display language, rings, display groups, option words)."""

from __future__ import annotations

import pathlib
import re
from .errors import OptionError, ProfileError

_PACKAGE_DIR = pathlib.Path(__file__).resolve().parent
SELECTION_STRINGS = ("placement_default", "brightness_default", "sihua_default", "masters",
                     "longevity")
SELECTION_MAPS = ("placement", "brightness", "sihua")


def installed_profiles() -> dict[str, pathlib.Path]:
    """Profile name (its folder's name) to profile.toml, for every profile installed beside
    the package (or, when the package runs from the source tree, in the repository's
    profiles/ folder)."""
    found: dict[str, pathlib.Path] = {}
    for folder in (_PACKAGE_DIR / "profiles", _PACKAGE_DIR.parents[1] / "profiles"):
        if folder.is_dir():
            for path in sorted(folder.glob("*/profile.toml")):
                found.setdefault(path.parent.name, path)
    return found


def default_profile_path() -> pathlib.Path:
    """The standard profile shipped inside the package (or, when the package runs from the
    source tree, the one in the repository's profiles/ folder)."""
    path = installed_profiles().get("standard")
    if path is None:
        raise ProfileError("the standard profile is not installed beside the ziwei package")
    return path


def resolve_profile_path(path: str | pathlib.Path | None) -> pathlib.Path:
    """None means the standard profile; a folder means its profile.toml; a bare name that
    is no file or folder here names an installed profile ("standard", "zhongzhou")."""
    if path is None:
        return default_profile_path()
    p = pathlib.Path(path)
    if p.is_dir():
        p = p / "profile.toml"
    if p.is_file():
        return p
    text = str(path)
    if text and "/" not in text and "\\" not in text and not text.endswith(".toml"):
        installed = installed_profiles()
        if text in installed:
            return installed[text]
        raise ProfileError(f"unknown profile '{text}' (installed: {', '.join(installed)}; or "
                           "give a profile.toml or the folder holding one)", source=text)
    raise ProfileError("profile not found (expected an installed profile's name, a "
                       "profile.toml or the folder holding one)", source=text)


def parse_option(text: str, selection: dict) -> None:
    """Adds one "component=option" or "component.name=option" setting to a selection dict."""
    name, sep, option = text.partition("=")
    name, option = name.strip(), option.strip()
    if not sep or not name or not option:
        raise OptionError("expected component=option or component.name=option",
                          field="--option", value=text)
    component, dot, key = name.partition(".")
    if dot:
        if component not in SELECTION_MAPS or not key:
            raise OptionError(f"unknown component '{name}' (expected "
                              f"{', '.join(c + '.NAME' for c in SELECTION_MAPS)})",
                              field="--option", value=text)
        selection.setdefault(component, {})[key] = option
    elif component in SELECTION_STRINGS:
        selection[component] = option
    else:
        raise OptionError(f"unknown component '{name}' (expected one of "
                          f"{', '.join(SELECTION_STRINGS)}, or {', '.join(c + '.NAME' for c in SELECTION_MAPS)})",
                          field="--option", value=text)


def selection_from(options: list[str]) -> dict:
    """The selection dict of "component=option" texts (the command's repeated --option)."""
    selection: dict = {}
    for text in options:
        one: dict = {}
        parse_option(text, one)
        (component, value), = one.items()
        if component in selection and (not isinstance(value, dict)
                                       or set(value) & set(selection[component])):
            raise OptionError("given twice (one option per component)", field="--option",
                              value=text)
        if isinstance(value, dict):
            selection.setdefault(component, {}).update(value)
        else:
            selection[component] = value
    return selection


class StarInfo:
    """A star of the profile, as the native catalog reads its star list: id, key, name in
    the profile's first language, category code and word, whether it is a flow star, names
    by language code, ring, the one flow layer it is read from, and its display group and
    choice (None for none)."""

    __slots__ = ("id", "key", "name", "category", "category_name", "flow", "names", "ring",
                 "layer", "display")

    def __init__(self, id: int, key: str, category: int, category_name: str, flow: bool,
                 names: dict[str, str], ring: str | None, layer: str | None,
                 display: tuple[str, str] | None, first_language: str):
        self.id, self.key, self.category, self.category_name = id, key, category, category_name
        self.flow, self.names, self.ring, self.layer = flow, names, ring, layer
        self.display = display
        self.name = names[first_language]

    def __repr__(self) -> str:
        return f"StarInfo(id={self.id}, key={self.key!r}, name={self.name!r}, category={self.category})"


class Profile:
    """A loaded profile compiled for one option selection.

    `path`: a profile.toml or its folder (None: the standard profile shipped in the package);
    `selection`: the option selection, as parse_option builds it. Loading a profile takes
    milliseconds: load it once and cast many charts with it."""

    def __init__(self, path: str | pathlib.Path | None = None, selection: dict | None = None):
        import _ziwei_native
        import _ziwei_readings

        self.path = resolve_profile_path(path)
        self.selection = dict(selection or {})
        try:
            self.catalog = _ziwei_native.NativeZiweiDataCatalog(str(self.path))
        except (RuntimeError, ValueError, TypeError, OSError) as e:
            place, message = _catalog_message(e, self.path)
            raise ProfileError(message, source=place) from None
        try:
            self.context = _ziwei_native.NativeZiweiContext(
                self.catalog._core_context_capsule(), self.selection)
        except (RuntimeError, ValueError, TypeError) as e:
            raise OptionError(_catalog_message(e, self.path)[1], field="option selection",
                              value=_selection_text(self.selection)) from None
        words = _ziwei_readings.catalog_words(self.catalog._core_context_capsule())
        # Display language codes of the star names; the first stands in for the others.
        self.languages: list[str] = words["languages"]
        first = self.languages[0]
        self.stars: list[StarInfo] = [StarInfo(**star, first_language=first)
                                      for star in words["stars"]]
        # Groups of stars shown instead of one another: {"group", "choices", "default"}.
        self.display_groups: list[dict] = words["display_groups"]

    @property
    def generation(self) -> int:
        return self.context.generation

    @property
    def name(self) -> str:
        """The profile as a document names it: an installed profile by its folder's name
        ("standard"), any other by its file's name only, never by a path on this machine.
        Worked out once (every document names it; comparing paths is not cheap)."""
        name = self.__dict__.get("_name")
        if name is None:
            folder = self.path.parent
            name = self._name = (
                folder.name if folder.parent in (_PACKAGE_DIR / "profiles",
                                                 _PACKAGE_DIR.parents[1] / "profiles")
                else self.path.name)
        return name

    def star_names(self, lang: str) -> list[str]:
        """Each star's name in a display language, by id (the profile's first language's
        where the star list has none in `lang`)."""
        return [s.names.get(lang, s.name) for s in self.stars]

    @property
    def choices(self) -> list[dict]:
        """The option choices the catalog offers, each {"selection", "component", "key",
        "default", "options": [{"option", "default", "changes", "label", "description"}]}
        (labels and descriptions by language code); computed once."""
        choices = self.__dict__.get("_choices")
        if choices is None:
            import _ziwei_readings

            choices = self._choices = _ziwei_readings.catalog_choices(
                self.catalog._core_context_capsule())
        return choices


def _catalog_message(e: BaseException, profile: pathlib.Path) -> tuple[str, str]:
    """(file, message) of a catalog error on one line. A TOML syntax error names the rule file
    that holds it on a later line ("--> placements.toml", then the numbered source lines and a
    marker line): that file and line become the place of the message."""
    text = str(e)
    lines = [line.rstrip() for line in text.splitlines() if line.strip()]
    if not lines:
        return str(profile), type(e).__name__
    head = lines[0]
    match = re.match(r"^(.*?): \[error\] (?:toml::\w+: )?(.*)$", head)
    arrow = next((line.split("-->", 1)[1].strip() for line in lines if "-->" in line), None)
    if match and arrow:
        number = None
        hint = None
        for line in lines[1:]:
            numbered = re.match(r"^\s*(\d+) \|", line)
            if numbered:
                number = numbered.group(1)
            elif "^" in line and "-- " in line:
                hint = line.split("-- ", 1)[1].strip()
                break
        place = f"{arrow}:{number}" if number else arrow
        message = match.group(2).strip() + (f" ({hint})" if hint else "")
        return place, message
    prefix = f"{profile}: "
    message = " | ".join(line.strip() for line in lines)
    return str(profile), message[len(prefix):] if message.startswith(prefix) else message


def _selection_text(selection: dict) -> str:
    parts = []
    for key, value in selection.items():
        if isinstance(value, dict):
            parts += [f"{key}.{k}={v}" for k, v in value.items()]
        else:
            parts.append(f"{key}={value}")
    return " ".join(parts) or "(defaults)"
