"""Whole-chart readings of _ziwei_native charts for the ziwei package"""

from typing import Any

from _ziwei_native import NativeZiweiChart

def star_table(
    chart: NativeZiweiChart,
) -> tuple[list[int], list[int], list[int], list[int]]:
    """(branches, palaces, brightness levels, transform masks) of every star, by star id;
    -1 where a star stands nowhere"""

class DocumentBuilder:
    """The chart document of one profile, language and display choice, built per chart in
    one call"""

    def __init__(self, labels: dict[str, Any]) -> None:
        """labels: every word of the document in its language: "stars" (by id: key, name,
        category, category name, ring or None, the ring's mark or None, display
        "group=choice" or "", layer or None), "brightness" (7), "transform_kinds" (4),
        "transform_sources" (3), "palaces" (12: key, name, English name), "pairs" (120:
        pinyin, Chinese at stem * 12 + branch), "flow_levels" (5: level name, name),
        "genders" (2), "bureaus" (5: element, number, name), "schema", "lang", "display"
        (the choices asked for, {group: choice} or None). A choice the star list does not
        offer raises ValueError(field, value, allowed)."""
    def document(
        self,
        chart: NativeZiweiChart,
        profile: Any,
        birth: Any,
        boundary: int,
        rounds: int,
        target: Any = None,
    ) -> dict[str, Any]:
        """The whole document of a chart; birth: the package's Moment (written as its
        as_json writes it) or that JSON form; target: for a chart with flows, the target
        moment or its JSON form: the flow part (set_flow's description, the target's day
        pillar) is what the chart kept of its last set_flow (ValueError for a chart
        without flows)"""
    def document_json(
        self,
        chart: NativeZiweiChart,
        profile: Any,
        birth: Any,
        boundary: int,
        rounds: int,
        target: Any = None,
        indent: int | None = None,
    ) -> bytes:
        """The same document as UTF-8 JSON text: the bytes of json.dumps(document,
        ensure_ascii=False, allow_nan=False, indent=indent)"""

def cast_instant(
    context: Any,
    birth_utc: int,
    gender: int,
    conventions: tuple[int, int, float, int, int],
    target_utc: int | None = None,
    target_conventions: tuple[int, int, float, int, int] | None = None,
    natal_options: dict[str, int] | None = None,
    flow_options: dict[str, int] | None = None,
) -> tuple[
    NativeZiweiChart,
    tuple[dict[str, Any], tuple[int, float], tuple[int, int, int, int, int, int], int, int],
    tuple[dict[str, Any], tuple[int, float], tuple[int, int, int, int, int, int], int, int]
    | None,
    dict[str, Any] | None,
]:
    """(chart, birth facts, target facts or None, set_flow's result or None) of a birth and an
    optional flow target given as UTC seconds since 1970, each read with conventions (zone
    offset seconds, clock 0..2, longitude, late rat hour 0..1, leap month flow 0..1; the
    target's default to the birth's); the facts in the form of _ziwei_calendar.moment_facts.
    The options are create_chart's and set_flow's keywords."""

def catalog_words(catalog_capsule: Any) -> dict[str, Any]:
    """What the catalog's star list says beside the rules: {'generation', 'languages'
    (display language codes, the first the fallback), 'stars' (by star id: {'id', 'key',
    'category', 'category_name', 'flow', 'names' {language: name}, 'ring', 'layer',
    'display' (group, choice) or None}), 'display_groups' ({'group', 'choices',
    'default'})}"""

def catalog_choices(catalog_capsule: Any) -> list[dict[str, Any]]:
    """The option choices the catalog offers, each {'selection' (the selection key that
    makes it), 'component', 'key' (star or stem, None for the whole component), 'default',
    'options': [{'option', 'default', 'changes' (the stars or stems whose rule it changes),
    'label' {language: text}, 'description' {language: text}}]}; every option listed
    compiles when chosen alone. Takes milliseconds: keep the result."""

class RecordBuffer:
    """Read-only bytes of a part's summary text or of a record column (the buffer protocol),
    kept without a copy"""

    def __buffer__(self, flags: int, /) -> memoryview: ...
    def __len__(self) -> int: ...

class RecordPart:
    """The compact records of one part of a batch: summary lines, or Parquet columns when
    `columns`"""

    def __init__(self, builder: DocumentBuilder, columns: bool) -> None: ...
    def cast(self, context: Any, rows: list[tuple[Any, ...]], start: int = 0) -> int:
        """Casts rows[start:] from their UTC instants, each a tuple (birth UTC seconds, birth
        conventions, gender, natal options, target UTC seconds or None, target conventions or
        None, flow options or None, row JSON text or None), and appends their records;
        returns the index of the first row it refused (len(rows) when none)"""
    def add_chart(
        self,
        chart: NativeZiweiChart,
        birth: tuple[tuple[int, ...], tuple[int, float], dict[str, Any], str | None],
        target: tuple[tuple[int, ...], tuple[int, float]] | None,
        row_json: str | None,
    ) -> None:
        """Appends the record of a cast chart: birth (civil time, instant, facts, facts JSON
        text or None), target (civil time, instant) or None"""
    def __len__(self) -> int: ...
    def summary(self) -> list[RecordBuffer]:
        """The summary lines so far, as a list of read-only buffers of UTF-8 bytes, in
        order"""
    def columns(
        self,
    ) -> list[
        tuple[str, str, bool, int, int, int, RecordBuffer | None, RecordBuffer | None, RecordBuffer]
    ]:
        """The Parquet columns so far, as Arrow buffers"""

def record_words(builder: DocumentBuilder, context: Any, profile_json: str) -> bytes:
    """The words of a file of records (the summary's first line) as compact JSON bytes"""

class DocumentPart:
    """The document lines of one part of a batch, as UTF-8 bytes (a memoryview of it reads
    them without a copy; while one is open, the lines cannot change)"""

    def __init__(self, builder: DocumentBuilder, profile: dict[str, Any], rounds: int) -> None: ...
    def cast(self, context: Any, rows: list[tuple[Any, ...]], start: int = 0) -> int:
        """Casts rows[start:] from their UTC instants, each a tuple (birth UTC seconds, birth
        conventions, gender, natal options, birth label, target UTC seconds or None, target
        conventions or None, flow options or None, target label, row JSON text or None), and
        appends their document lines; returns the index of the first row it refused (len(rows)
        when none)"""
    def append(self, data: bytes | memoryview) -> None:
        """Appends bytes as they are (a line written the usual way)"""
    def clear(self) -> None:
        """Forgets the lines, keeping their memory"""
    def __len__(self) -> int: ...
    def __buffer__(self, flags: int, /) -> memoryview: ...

class KeptBirth:
    """A birth cast once for one flow target after another"""

    @staticmethod
    def make(builder: DocumentBuilder, context: Any, profile: dict[str, Any],
             birth: tuple[Any, ...], rounds: int) -> KeptBirth | None:
        """The birth of a row's first five columns (as instant_document_json takes a row), cast
        now; None when it cannot be read or cast this way"""
    def document_json(self, target: tuple[Any, ...]) -> bytes | None:
        """The document of the birth with a target's four columns (UTC seconds, conventions,
        flow options, label) as UTF-8 JSON bytes, as instant_document_json gives it; None when
        the target cannot be cast this way"""
    def document_parts(self, target: tuple[Any, ...]) -> tuple[bytes, bytes] | None:
        """document_json's bytes in two parts (natal, flows): the first everything before the
        flow's value, the same object for each target counting years the same way; None as
        document_json"""

def instant_document_json(
    builder: DocumentBuilder,
    context: Any,
    profile: dict[str, Any],
    row: tuple[Any, ...],
    rounds: int,
    indent: int | None = None,
) -> bytes | None:
    """One document as UTF-8 JSON bytes, its row a tuple as DocumentPart.cast takes them (its
    row JSON None), or None when the row cannot be cast this way"""
