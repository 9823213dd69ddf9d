"""Companion package of the _ziwei_native module: charts out of the box.

The standard rule profile ships inside the package, so no path is needed:

    import ziwei
    chart = ziwei.cast("examples/birth-1990-02-10-male.json")
    print(chart.to_text())
    chart.palace("wealth").stars, chart.life_master, chart.body_palace.name

The command ``ziwei chart BIRTH.json`` (or ``python3 -m ziwei chart``) does the same from a
shell. README.md beside this file describes the API, the input files and the JSON document.

Names are imported on first use, so that ``import ziwei`` stays cheap for the command line.
"""

from __future__ import annotations

import importlib

# Public name -> module that defines it.
_EXPORTS = {
    "cast": "api", "compare": "api", "document": "api", "load_profile": "api", "Chart": "api",
    "Palace": "api", "Star": "api", "StarRef": "api", "Transform": "api", "Decade": "api",
    "Bureau": "api", "Flow": "api", "FlowLayer": "api", "FlowStar": "api",
    "SCHEMA": "chart", "build_document": "chart", "describe_chart": "chart",
    "build_document_json": "chart", "describe_chart_json": "chart",
    "ZiweiError": "errors", "InputFileError": "errors", "FieldError": "errors",
    "ChartError": "errors", "ProfileError": "errors", "OptionError": "errors",
    "UsageError": "errors",
    "moment_from_civil": "request", "moment_from_lunar": "request", "civil_facts": "request",
    "Conventions": "request", "MomentRequest": "request", "ChartRequest": "request",
    "read_moment": "request", "read_fields": "request", "load_moment": "request",
    "Moment": "moment", "parse_moment": "moment",
    "Profile": "profile", "default_profile_path": "profile", "parse_option": "profile",
    "installed_profiles": "profile", "render_comparison": "comparison",
    "render_svg": "svg", "render_text": "text",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name: str):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module 'ziwei' has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{module}", __name__), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_EXPORTS))
