"""Whole-chart readings of _ziwei_native charts for the ziwei package"""

from typing import Any

from _ziwei_native import NativeZiweiChart

def star_table(
    chart: NativeZiweiChart,
) -> tuple[list[int], list[int], list[int], list[int]]:
    """(branches, palaces, brightness levels, transform masks) of every star, by star id;
    -1 where a star stands nowhere"""

def flow_star_branches(chart: NativeZiweiChart) -> list[list[int]]:
    """For each flow layer, decade first, the branch of every star (-1 nowhere)"""

def palace_periods(chart: NativeZiweiChart, boundary: int = 1) -> dict[str, Any]:
    """{"effective_birth_year": int, "decades": 12 tuples by palace index (index, start_age,
    end_age, start_year, end_year, branch), "small_limit_ages": 12 first ages by palace
    index}"""

class DocumentBuilder:
    """The chart document of one profile, language and display choice, built per chart in
    one call"""

    def __init__(self, labels: dict[str, Any]) -> None:
        """labels: every word of the document in its language: "stars" (by id: key, name,
        category, category name, ring or None, name with its ring or None, name group,
        shown, layer or None), "brightness" (7), "transform_kinds" (4),
        "transform_sources" (3), "palaces" (12: key, name, English name), "pairs" (120:
        pinyin, Chinese at stem * 12 + branch), "flow_levels" (5: level name, name),
        "genders" (2), "bureaus" (5: element, number, name), "schema", "lang", "display"."""
    def document(
        self,
        chart: NativeZiweiChart,
        profile: Any,
        birth: Any,
        boundary: int,
        rounds: int,
        flow: tuple[Any, dict[str, Any], int] | None = None,
    ) -> dict[str, Any]:
        """The whole document of a chart; birth: the package's Moment (written as its
        as_json writes it) or that JSON form; flow: (target moment or its JSON form,
        set_flow's result, target day pillar as stem * 16 + branch) for a chart with flows
        (the document holds a copy of the result)"""

def chart_readings(chart: NativeZiweiChart) -> dict[str, Any]:
    """{"origin_palace": palace index, "palaces": 12 dicts by palace index with
    "three_sides" (self, opposite, the two trines) and "flying_transforms" (lu, quan, ke, ji:
    (star id or None, palace index or None))}"""

def dou_jun(chart: NativeZiweiChart) -> int | None:
    """Branch of the first-month palace of the chart's flow year; None without flows"""

def layer_palaces(chart: NativeZiweiChart) -> list[list[int]]:
    """For each flow layer, decade first, the layer's palace index on each branch"""
