"""Compact records of cast charts, for `ziwei batch --format summary` and `--format parquet`.

A record holds ids and numbers only; the words they stand for (star names, rings, palace names,
brightness levels, transform marks, flow layers) are written once per file. Records are built
and written natively (`_ziwei_readings.RecordPart`), a part's rows cast in one call from their
UTC instants; each value is the one the chart's document shows, from the same engine readings.
"""

from __future__ import annotations

import array
import json

SUMMARY_SCHEMA = "ziwei-batch-summary/1"

# The compact JSON of the summary lines (the row's own columns, a chart's facts).
compact_json = json.JSONEncoder(ensure_ascii=False, allow_nan=False,
                                separators=(",", ":")).encode


_text_json = json.encoder.encode_basestring  # a str as compact_json writes it


def row_json(line: int, own: dict) -> str:
    """compact_json({"line": line, **own}): a row's own columns as its summary line carries
    them, written directly when every key and value is text (a CSV row), as the encoder
    would write them."""
    parts = ['{"line":', int.__repr__(line)]
    for key, value in own.items():
        if type(value) is not str or type(key) is not str or key == "line":
            return compact_json({"line": line, **own})
        parts += (",", _text_json(key), ":", _text_json(value))
    parts.append("}")
    return "".join(parts)


def _native():
    import _ziwei_readings

    return _ziwei_readings


def record_part(profile, columns: bool):
    """A native RecordPart of this profile's records (Parquet columns when `columns`, summary
    lines otherwise), in the document's default words."""
    from .readings import document_builder

    return _native().RecordPart(document_builder(profile), columns)


def words_json(profile) -> bytes:
    """The words of a file of records (the summary's first line, the Parquet file's
    "ziwei.words") as compact JSON: every star, palace, brightness level, transform mark and
    flow level of the profile, from its catalog's words, once per file."""
    from .chart import profile_entry
    from .readings import document_builder

    return _native().record_words(document_builder(profile), profile.context,
                                  compact_json(profile_entry(profile)))


# -- Parquet ---------------------------------------------------------------------------------

PYARROW_MISSING = ("--format parquet needs pyarrow: install the Debian package "
                   "python3-pyarrow (or pip install pyarrow)")


def import_pyarrow():
    """pyarrow, or a UsageError with the one-line message of what to install."""
    try:
        import pyarrow
        import pyarrow.parquet  # noqa: F401
    except ImportError:
        from .errors import UsageError
        raise UsageError(PYARROW_MISSING) from None
    return pyarrow


# Columns whose value is the chart's own (a birth instant to the second): a dictionary of
# them would hold every value once more, so they are written plain.
PLAIN_COLUMNS = ("birth_civil_time", "birth_fraction")


def parquet_writer_options(schema) -> dict:
    """ParquetWriter's options for a file of records: integers, alone or in lists (ids,
    levels, ages, years, days, line numbers), delta bit-packed: their few distinct values take
    a few bits each that way too, where a dictionary costs the writer a lookup a value; a
    dictionary for the other columns but PLAIN_COLUMNS; zstd; min/max statistics only for
    columns of single values (a list column's span every chart's items, which no reader
    filters row groups by). On 3,000 charts, against a dictionary for every column and snappy:
    the writer 11.3 -> 10.1 us a row, the column data 660 -> 543 KB."""
    import pyarrow as pa

    # A list's values are its leaf "NAME.list.element" (compliant nesting, asked for here).
    leaves, integers = {}, {}
    for field in schema:
        is_list = pa.types.is_list(field.type)
        leaf = leaves[field.name] = f"{field.name}.list.element" if is_list else field.name
        if pa.types.is_integer(field.type.value_type if is_list else field.type):
            integers[leaf] = "DELTA_BINARY_PACKED"
    return {"use_compliant_nested_type": True,
            "use_dictionary": [leaf for name, leaf in leaves.items()
                               if name not in PLAIN_COLUMNS and leaf not in integers],
            "column_encoding": integers,
            "compression": "zstd" if pa.Codec.is_available("zstd") else "snappy",
            "write_statistics": [leaf for name, leaf in leaves.items() if leaf == name]}


def parquet_table(lines: list[int], carried: dict[str, list], native_columns: list, pa):
    """One row per record: "line", the row's own columns ("row.NAME"), then the columns the
    RecordPart wrote (the README lists them under "--format parquet"), wrapped without a copy."""
    # Built from buffers: pa.array over Python objects imports pandas the first time, to check
    # for its types (half a second of a 3,000-row batch).
    arrays = [pa.Array.from_buffers(pa.int64(), len(lines),
                                    [None, pa.py_buffer(array.array("q", lines))])]
    names = ["line"]
    for name, values in carried.items():
        arrays.append(_string_array(pa, [_text(v) for v in values]))
        names.append(f"row.{name}")
    for column in native_columns:
        names.append(column[0])
        arrays.append(_arrow_array(pa, *column[1:]))
    return pa.Table.from_arrays(arrays, names=names)


def _arrow_array(pa, type_name, is_list, length, items, null_count, validity, offsets, values):
    type_ = pa.bool_() if type_name == "bool" else getattr(pa, type_name)()
    validity = None if validity is None else pa.py_buffer(validity)
    values = pa.py_buffer(values)
    if is_list:
        child = pa.Array.from_buffers(type_, items, [None, values])
        return pa.Array.from_buffers(pa.list_(type_), length, [validity, pa.py_buffer(offsets)],
                                     null_count=null_count, children=[child])
    if type_name == "string":
        return pa.Array.from_buffers(type_, length, [validity, pa.py_buffer(offsets), values],
                                     null_count=null_count)
    return pa.Array.from_buffers(type_, length, [validity, values], null_count=null_count)


def _string_array(pa, values: list[str | None]):
    """A string array (None: null) from its validity, offsets and UTF-8 data."""
    offsets = array.array("i", [0])
    validity = bytearray((len(values) + 7) // 8)
    data = []
    size = nulls = 0
    for i, value in enumerate(values):
        if value is None:
            nulls += 1
        else:
            encoded = value.encode("utf-8")
            data.append(encoded)
            size += len(encoded)
            validity[i >> 3] |= 1 << (i & 7)
        offsets.append(size)
    return pa.Array.from_buffers(pa.string(), len(values),
                                 [pa.py_buffer(validity) if nulls else None,
                                  pa.py_buffer(offsets), pa.py_buffer(b"".join(data))],
                                 null_count=nulls)


def _text(value) -> str | None:
    if value is None or isinstance(value, str):
        return value
    return json.dumps(value, ensure_ascii=False)
