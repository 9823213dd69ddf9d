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

class DocumentTables:
    """The document's star and layer lists, built per chart in one call"""

    def __init__(
        self,
        star_info: list[tuple[str, str, int, str]],
        brightness_names: list[str],
        transform_kinds: list[str],
        transform_sources: list[str],
    ) -> None: ...
    def stars(
        self, chart: NativeZiweiChart
    ) -> tuple[list[dict[str, Any]], list[dict[str, Any]], list[list[int]]]:
        """(natal star dicts in id order, dicts of the stars the chart does not place,
        12 lists of natal star ids by branch)"""
    def layers(
        self, chart: NativeZiweiChart
    ) -> list[tuple[list[dict[str, Any]], list[list[int]]]]:
        """One (flow star dicts, 12 lists of star ids by branch) pair per flow layer"""

def chart_readings(chart: NativeZiweiChart) -> dict[str, Any]:
    """{"origin_palace": palace index, "palaces": 12 dicts by palace index with
    "three_sides" (self, opposite, the two trines) and "flying_transforms" (lu, quan, ke, ji:
    (star id or None, palace index or None))}"""

def dou_jun(chart: NativeZiweiChart) -> int | None:
    """Branch of the first-month palace of the chart's flow year; None without flows"""

def layer_palaces(chart: NativeZiweiChart) -> list[list[int]]:
    """For each flow layer, decade first, the layer's palace index on each branch"""
