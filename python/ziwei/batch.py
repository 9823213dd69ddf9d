"""ziwei batch: many charts from CSV or JSON Lines, one JSON document per line.

Each row names a birth and, optionally, a flow target, in columns (CSV) or keys (JSON Lines)
named like the chart command's options. Other columns are carried into the output. Rows are
cast by worker processes, each loading the profile once; output keeps the input's order.
"""

from __future__ import annotations

import argparse
import os
import sys

from collections.abc import Callable, Iterable, Iterator

from .errors import InputFileError, UsageError, ZiweiError

DESCRIPTION = """Cast one chart per row of a CSV file (with a header row) or a JSON Lines file
and write one JSON chart document per line. Columns are named like the chart command's options:
"born" (YYYY-MM-DD HH:MM) with "tz", "gender" and optionally "longitude", "clock",
"late_rat_hour", "leap_month_flow", "fold"; or "lunar" (YYYY-MM-DD HH:MM) with "leap"; or
"birth" (a birth JSON file, or in JSON Lines the birth object itself); and optionally "target"
(a civil date and time in the same zone, or a target file or object). Every other column is carried
into the output document under "row". A row that cannot be cast is reported on stderr with its
line number and the run goes on (--stop-on-error stops it)."""

CHUNK = 16


class RowResult:
    """One row's outcome: its line number, and the document as one JSON line or the error."""

    __slots__ = ("line", "document", "error")

    def __init__(self, line: int, document: str | None, error: str | None):
        self.line, self.document, self.error = line, document, error

    def __repr__(self) -> str:
        return f"RowResult(line={self.line}, error={self.error!r})"


def add_arguments(parser: argparse.ArgumentParser, add_profile_options) -> None:
    parser.add_argument("input", metavar="FILE",
                        help="rows to cast: .csv, .jsonl / .ndjson, or - for standard input")
    parser.add_argument("--input-format", choices=("csv", "jsonl"),
                        help="format of FILE (default: from its name; standard input: jsonl)")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="write the JSON Lines output to FILE instead of stdout")
    parser.add_argument("--format", choices=FORMATS, default="document",
                        help="document: one JSON chart document per line (default); summary: "
                             "one compact JSON record per chart after one line of words; "
                             "parquet: one row per chart (needs pyarrow and -o)")
    parser.add_argument("--workers", type=int, metavar="N", default=None,
                        help="worker processes (default: the number of CPUs; 1 casts in this "
                             "process)")
    parser.add_argument("--stop-on-error", action="store_true",
                        help="stop at the first row that cannot be cast")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                        help="progress bar on stderr (default: when stderr is a terminal)")
    add_profile_options(parser)


# -- reading rows --------------------------------------------------------------------------

def read_rows(path: str, fmt: str | None) -> Iterator[tuple[int, dict]]:
    """(line number, row) of every row; the line number is that of the row's first line."""
    for block in read_blocks(path, fmt, PART_ROWS):
        yield from block.rows()


class Block:
    """Some rows of the input as its raw lines: the workers parse them, so that the process
    reading the input only splits it (parsing there would cost a tenth of a worker's time per
    row and bound how far the workers scale)."""

    __slots__ = ("fmt", "header", "first_line", "lines")

    def __init__(self, fmt: str, header: list[str] | None, first_line: int, lines: list[str]):
        self.fmt, self.header, self.first_line, self.lines = fmt, header, first_line, lines

    def rows(self) -> Iterator[tuple[int, dict]]:
        if self.fmt == "csv":
            return _csv_rows(self.lines, self.header, self.first_line)
        return _jsonl_rows(self.lines, self.first_line)


def read_blocks(path: str, fmt: str | None, size: int,
                largest: int | None = None) -> Iterator[Block]:
    """The input in blocks cut only between records: the first of about ``size`` rows, each
    next one twice as large up to ``largest`` (default: all of ``size``)."""
    largest = size if largest is None else largest
    fmt = _input_format(path, fmt)
    try:
        fh = sys.stdin if path == "-" else open(path, encoding="utf-8", newline="")
    except FileNotFoundError:
        raise InputFileError("file not found", source=path) from None
    except OSError as e:
        raise InputFileError(f"cannot read: {e.strerror or e}", source=path) from None
    try:
        header, number = None, 1
        if fmt == "csv":
            import csv

            reader = csv.reader(fh)
            header = next(reader, None)
            if header is None:
                return
            header = [h.strip() for h in header]
            number = reader.line_num + 1
        lines, quoted = [], False
        for text in fh:
            lines.append(text)
            # A CSV record goes on past a line break inside quotes: an odd count of quotes
            # so far means the record is still open (a doubled quote counts twice).
            quoted ^= fmt == "csv" and text.count('"') % 2 == 1
            if len(lines) >= size and not quoted:
                yield Block(fmt, header, number, lines)
                number += len(lines)
                lines = []
                size = min(2 * size, largest)
        if lines:
            yield Block(fmt, header, number, lines)
    except UnicodeDecodeError as e:
        raise InputFileError(f"cannot read: {e}", source=path) from None
    finally:
        if fh is not sys.stdin:
            fh.close()


def _input_format(path: str, fmt: str | None) -> str:
    if fmt is None:
        lower = path.lower()
        fmt = "csv" if lower.endswith(".csv") else "jsonl"
        if path != "-" and not lower.endswith((".csv", ".jsonl", ".ndjson", ".json")):
            raise UsageError(f"cannot tell the format of {path} from its name: give "
                             "--input-format csv or jsonl")
    return fmt


def _csv_rows(lines: list[str], header: list[str], first_line: int) -> Iterator[tuple[int, dict]]:
    import csv

    reader = csv.reader(lines)
    line = first_line
    for values in reader:
        if "".join(values).strip():  # a row of blanks is no row
            if len(values) > len(header):
                yield line, {"__error__": f"{len(values)} values for {len(header)} columns"}
            else:
                yield line, {k: v for k, v in zip(header, values) if v != ""}
        line = first_line + reader.line_num


def _jsonl_rows(lines: list[str], first_line: int) -> Iterator[tuple[int, dict]]:
    from .moment import parse_json

    for number, text in enumerate(lines, start=first_line):
        if not text.strip():
            continue
        try:
            row = parse_json(text, f"line {number}")
        except ZiweiError as e:
            yield number, {"__error__": e.detail}
            continue
        if not isinstance(row, dict):
            yield number, {"__error__": "expected a JSON object"}
            continue
        yield number, row


# -- casting one row -----------------------------------------------------------------------

_worker_profile = None
_worker_base: str | None = None


def _init_worker(profile_path, selection, base_dir) -> None:
    """Runs once in every worker process: the profile is loaded here, not per row."""
    global _worker_profile, _worker_base
    from .profile import Profile

    _worker_profile = Profile(profile_path, selection)
    _worker_base = base_dir


def cast_row(profile, row: dict, line: int, source: str, base_dir: str | None = None) -> dict:
    """The chart document of one row, with the carried columns under "row"."""
    from .chart import describe_chart

    cast_parts, carried = _cast_parts(profile, row, line, source, base_dir)
    doc = describe_chart(profile, *cast_parts)
    doc["row"] = carried
    return doc


def cast_row_json(profile, row: dict, line: int, source: str,
                  base_dir: str | None = None) -> str:
    """cast_row's document as one JSON line, written natively (json.dumps's text)."""
    return _cast_row_utf8(profile, row, line, source, base_dir).decode("utf-8")


def _cast_row_utf8(profile, row: dict, line: int, source: str, base_dir) -> bytes:
    """cast_row_json's line as UTF-8 bytes."""
    head, tail = _cast_row_pieces(profile, row, line, source, base_dir)
    return b"".join((head, tail[:-1]))


def _cast_row_pieces(profile, row: dict, line: int, source: str, base_dir) -> tuple:
    """cast_row_json's line and its line break as two UTF-8 pieces, the document as the native
    writer gave it and the row's entry after it: ~50 KB a row are written out as they are,
    never decoded, joined or copied again."""
    import json

    from .chart import describe_chart_json

    cast_parts, carried = _cast_parts(profile, row, line, source, base_dir)
    text = describe_chart_json(profile, *cast_parts)
    # The document's last entry is followed by the row's: its closing brace moves after them.
    return memoryview(text)[:-1], b"".join((
        b', "row": ', json.dumps(carried, ensure_ascii=False, allow_nan=False).encode("utf-8"),
        b"}\n"))


def _cast_parts(profile, row: dict, line: int, source: str, base_dir):
    """(chart, birth, target, set_flow result) of a row, and its carried columns."""
    from .chart import cast
    from .request import FIELDS, read_fields

    if "__error__" in row:
        raise InputFileError(row["__error__"], source=source)
    carried = {k: v for k, v in row.items() if k not in FIELDS}
    request = read_fields(row, source=source, objects=True, files=True, base_dir=base_dir)
    birth = request.birth.moment
    target = None if request.target is None else request.target.moment
    native, flow = cast(profile, request.birth, request.target)
    return (native, birth, target, flow), {"line": line, **carried}


def cast_document(row: dict, line: int | None = None, *, profile_path=None,
                  selection: dict | None = None, base_dir: str | None = None) -> dict:
    """The chart document of one row (columns as for `ziwei batch`), with the profile loaded
    once per process by `ziwei.load_profile`: the function to map over rows on a distributed
    engine such as Dask, whose worker processes then each load the profile once. Raises a
    ZiweiError subclass for a bad row."""
    from .api import load_profile

    profile = load_profile(profile_path, selection)
    return cast_row(profile, row, line, f"row {line}" if line is not None else "row", base_dir)


def _cast_chunk(chunk: list[tuple[int, dict, str]]) -> list[RowResult]:
    return [_cast_one(_worker_profile, line, row, source, _worker_base)
            for line, row, source in chunk]


def _cast_one(profile, line: int, row: dict, source: str, base_dir) -> RowResult:
    try:
        return RowResult(line, cast_row_json(profile, row, line, source, base_dir), None)
    except ZiweiError as e:
        text = str(e)
        # Every message names the row, even one about a file the row names.
        return RowResult(line, None, text if text.startswith(source + ":") else
                         f"{source}: {text}")


def cast_rows(rows: Iterable[tuple[int, dict]], *, source: str, profile_path=None,
              selection: dict | None = None, workers: int = 1,
              base_dir: str | None = None, profile=None) -> Iterator[RowResult]:
    """Casts (line number, row) pairs in order; with several workers, in worker processes that
    each load the profile once; with one, here, with `profile` when given. Each result holds
    the document as one JSON line, or the error message."""
    tagged = ((line, row, f"{source}:{line}") for line, row in rows)
    if workers <= 1:
        if profile is None:
            from .profile import Profile

            profile = Profile(profile_path, selection or {})
        for line, row, src in tagged:
            yield _cast_one(profile, line, row, src, base_dir)
        return
    import multiprocessing

    context = multiprocessing.get_context("spawn" if sys.platform == "win32" else "forkserver")
    with context.Pool(workers, _init_worker, (profile_path, selection or {}, base_dir)) as pool:
        for results in pool.imap(_cast_chunk, _chunks(tagged, CHUNK)):
            yield from results


def _chunks(items: Iterable, size: int) -> Iterator[list]:
    chunk = []
    for item in items:
        chunk.append(item)
        if len(chunk) == size:
            yield chunk
            chunk = []
    if chunk:
        yield chunk


FORMATS = ("document", "summary", "parquet")
# Rows per part: a worker casts a part and writes it to its own file. The first parts are
# small, so that a few hundred rows still spread over the workers; later ones grow, so that
# handing out and joining parts (~2 ms of the reading process's time each) stays a small
# share of the work on a long input.
PART_ROWS = 64
LARGEST_PART_ROWS = 2048
LARGEST_DOCUMENT_PART_ROWS = 256  # a part's documents are held until written: ~14 MB
# With one worker no part goes to another process, so summary parts need not grow: a small
# part's memory (its rows read, its text) serves the next one while still in the processor's
# caches and mapped (memory touched for the first time cost ~10 µs a 4 KB page on the machine
# measured, more than writing a chart's summary line). Parquet keeps its parts, whose ends
# decide the row groups, and casts them in slices of this many rows.
ONE_WORKER_PART_ROWS = 256
COLUMN_ROWS = 256  # a Parquet file's carried columns are those of the first rows


class _Part:
    """One part's outcome: the output it holds (UTF-8 text as bytes, an Arrow table, or the
    file a worker wrote it to), its rows' errors in order, and whether it stopped at an
    error."""

    __slots__ = ("rows", "payload", "path", "errors", "stopped")

    def __init__(self, rows, payload, path, errors, stopped):
        self.rows, self.payload, self.path = rows, payload, path
        self.errors, self.stopped = errors, stopped

    def has_output(self) -> bool:
        return self.path is not None or bool(self.payload)


def _cast_part(profile, chunk, fmt: str, carried: list[str] | None, base_dir,
               stop_on_error: bool, sink=None) -> _Part:
    if fmt != "document":
        return _cast_records(profile, chunk, fmt, carried, base_dir, stop_on_error)
    return _cast_documents(profile, chunk, base_dir, stop_on_error, sink)


# Rows cast in one native call, and the bytes of lines handed to a sink at a time: written out
# while they are still in the processor's cache (a part's ~14 MB at once cost a batch as much
# again in the copy to the file as casting them).
DOCUMENT_RUN_ROWS = 16
SINK_BYTES = 1 << 19


def _cast_documents(profile, chunk, base_dir, stop_on_error: bool, sink=None) -> _Part:
    """A part's document lines: runs of rows read from civil or lunar times cast and written
    in one native call each, into the process's one DocumentPart (its memory kept from part to
    part: fresh memory for ~55 KB a row costs more than casting it); a row it refuses, or one
    whose moments hold facts of their own, goes the usual way, so that its error names the
    field as before. With a sink, the lines go to sink(DocumentPart) as they are made and the
    part holds none; without, the part's payload is the DocumentPart itself, to be written out
    before the next part is cast."""
    import json

    from .chart import native_document_row
    from .request import FIELDS, read_fields

    out = _document_part(profile)
    out.clear()
    errors: list[str] = []
    run: list[tuple] = []  # (line, row, source, native row) waiting for one native call

    def flush() -> bool:
        """Casts the waiting run; False when the run stops at an error."""
        at = 0
        while at < len(run):
            at = out.cast(profile.context, [r[3] for r in run], at)
            if at < len(run):
                line, row, source, _ = run[at]
                if not usual(line, row, source):
                    return False
                at += 1
        run.clear()
        if sink is not None and len(out) >= SINK_BYTES:
            sink(out)
            out.clear()
        return True

    def usual(line, row, source) -> bool:
        try:
            for piece in _cast_row_pieces(profile, row, line, source, base_dir):
                out.append(piece)
        except ZiweiError as e:
            errors.append(_row_error(e, source))
            return not stop_on_error
        return True

    for line, row, source in chunk:
        native = None
        try:
            if "__error__" in row:
                raise InputFileError(row["__error__"], source=source)
            request = read_fields(row, source=source, objects=True, files=True,
                                  base_dir=base_dir)
            carried = {"line": line}
            carried.update((k, v) for k, v in row.items() if k not in FIELDS)
            native = native_document_row(
                request, json.dumps(carried, ensure_ascii=False, allow_nan=False))
        except ZiweiError:
            pass  # the usual way below gives the same error
        if native is not None:
            run.append((line, row, source, native))
            if len(run) < DOCUMENT_RUN_ROWS or flush():
                continue
            return _done(len(chunk), out, errors, True, sink)
        if not flush() or not usual(line, row, source):
            return _done(len(chunk), out, errors, True, sink)
    return _done(len(chunk), out, errors, not flush(), sink)


def _done(rows: int, out, errors: list[str], stopped: bool, sink) -> _Part:
    if sink is None:
        return _Part(rows, out, None, errors, stopped)
    if len(out):
        sink(out)
        out.clear()
    return _Part(rows, None, None, errors, stopped)


def _document_part(profile):
    """The profile's DocumentPart in this process, made once (one batch part at a time uses
    it)."""
    part = profile.__dict__.get("_document_part")
    if part is None:
        import _ziwei_readings

        from .chart import SMALL_LIMIT_ROUNDS, profile_entry
        from .readings import document_builder

        part = profile._document_part = _ziwei_readings.DocumentPart(
            document_builder(profile), profile_entry(profile), SMALL_LIMIT_ROUNDS)
    return part


def _row_error(e: ZiweiError, source: str) -> str:
    text = str(e)
    return text if text.startswith(source + ":") else f"{source}: {text}"


class _Row:
    """A row read for a record: its request (or, for a row read by read_plain_row, its
    fields), its own columns and, when it can be cast from its UTC instants, what the native
    part takes."""

    __slots__ = ("index", "line", "source", "request", "carried", "native")

    def __init__(self, index, line, source, request, carried, native):
        self.index, self.line, self.source = index, line, source
        self.request, self.carried, self.native = request, carried, native


def _cast_records(profile, chunk, fmt: str, carried: list[str] | None, base_dir,
                  stop_on_error: bool, gathered: _GatheredRows | None = None) -> _Part:
    """A part's summary lines or Parquet table: the rows read here, then cast and written in
    one native call; a row it refuses, or one whose birth names its own facts, goes the
    usual way (a chart cast by chart.cast, recorded natively), so that its error names the
    field as before. Given `gathered`, Parquet records go there (the part has no payload)."""
    from . import records
    from .chart import native_plain_row, native_record_row
    from .request import FIELDS, read_fields, read_plain_row

    columns = fmt == "parquet"
    known = None if carried is None else set(carried)
    errors: list[tuple[int, str]] = []
    rows: list[_Row] = []
    for index, (line, row, source) in enumerate(chunk):
        try:
            if "__error__" in row:
                raise InputFileError(row["__error__"], source=source)
            own = {k: v for k, v in row.items() if k not in FIELDS}
            if known is not None and not own.keys() <= known:
                extra = next(k for k in own if k not in known)
                raise InputFileError(
                    f"column {extra!r} is not among the columns of the first rows "
                    f"({', '.join(carried) or 'none'}): a Parquet file has one set of "
                    "columns", source=source)
            row_json = None if columns else records.row_json(line, own)
            plain = read_plain_row(row, source)
            if plain is not None:
                # The usual row: its instants are all the native part takes. Its request is
                # read only if the native cast refuses them (_add_chart).
                request, native = row, native_plain_row(plain, row_json)
            else:
                request = read_fields(row, source=source, objects=True, files=True,
                                      base_dir=base_dir)
                native = native_record_row(request, row.get("birth") not in (None, ""),
                                           row_json)
            rows.append(_Row(index, line, source, request, own if columns else row_json,
                             native))
        except ZiweiError as e:
            errors.append((index, _row_error(e, source)))
            if stop_on_error:
                break

    part = records.record_part(profile, columns) if gathered is None else gathered.part
    before = len(part)
    context = profile.context
    recorded: list[_Row] = []  # in the part's order
    at = 0
    while at < len(rows):
        if rows[at].native is not None:
            # A run of rows cast natively in one call, up to the first it refuses.
            end = at
            while end < len(rows) and rows[end].native is not None:
                end += 1
            done = at + part.cast(context, [r.native for r in rows[at:end]])
            recorded += rows[at:done]
            at = done
            if at == end:
                continue
        row = rows[at]  # refused natively, or a birth with facts of its own
        try:
            _add_chart(part, profile, row, columns)
            recorded.append(row)
        except ZiweiError as e:
            errors.append((row.index, _row_error(e, row.source)))
            if stop_on_error:
                break
        at += 1
    errors.sort()
    stopped = stop_on_error and bool(errors)
    if stopped:
        # The run stops at the first bad row: no record after it.
        first = errors[0][0]
        del errors[1:]
        recorded = [r for r in recorded if r.index < first]
        assert before + len(recorded) == len(part)
    if gathered is not None:
        payload = None
        gathered.lines += [r.line for r in recorded]
        for name, values in gathered.carried.items():
            values += [r.carried.get(name) for r in recorded]
    elif columns:
        payload = None
        if recorded:
            pa = records.import_pyarrow()
            payload = records.parquet_table(
                [r.line for r in recorded],
                {name: [r.carried.get(name) for r in recorded] for name in carried or []},
                part.columns(), pa)
    else:
        payload = part.summary()
    return _Part(len(chunk), payload, None, [message for _, message in errors], stopped)


class _GatheredRows:
    """Parquet records gathered across the parts cast in this process (one worker) until a
    row group is written: the native columns in one RecordPart, the line numbers and carried
    columns beside them. One table a row group instead of one a part: wrapping a part's
    buffers into a table cost about a millisecond, and the writer encodes one long run of
    each column faster than many short ones."""

    def __init__(self, profile, carried: list[str]):
        from . import records

        self.part = records.record_part(profile, True)
        self.carried_names = carried
        self.lines: list[int] = []
        self.carried: dict[str, list] = {name: [] for name in carried}

    def __len__(self) -> int:
        return len(self.lines)

    def table(self):
        """The records gathered so far as one table; the gathering starts again."""
        from . import records

        table = records.parquet_table(self.lines, self.carried, self.part.columns(),
                                      records.import_pyarrow())
        self.lines = []
        self.carried = {name: [] for name in self.carried_names}
        return table


def _add_chart(part, profile, row: _Row, columns: bool) -> None:
    """Casts a row's chart the usual way (its errors name the field) and adds its record."""
    from . import records
    from .chart import cast
    from .request import ChartRequest, read_fields

    request = row.request
    if not isinstance(request, ChartRequest):  # a plain row's fields: read them now
        request = read_fields(request, source=row.source)
    chart, _ = cast(profile, request.birth, request.target)
    b = request.birth.moment
    birth = (tuple(b.civil_time), tuple(b.instant), b.facts,
             None if columns else records.compact_json(b.facts))
    t = None if request.target is None else request.target.moment
    part.add_chart(chart, birth, None if t is None else (tuple(t.civil_time), tuple(t.instant)),
                   None if columns else row.carried)


_worker_parts: str | None = None
_worker_turns: _Turns | None = None


def _init_part_worker(profile_path, selection, base_dir, part_dir, turns) -> None:
    global _worker_parts, _worker_turns
    _init_worker(profile_path, selection, base_dir)
    _worker_parts, _worker_turns = part_dir, turns


class _Turns:
    """Workers write their parts of a text output straight into it, in input order: part i
    is written by the worker that cast it once parts 0..i-1 are (a shared count and a
    condition), so that no part's bytes pass through another process or a file. After a part
    that stopped at an error (--stop-on-error), or one whose worker failed, nothing more is
    written. The output is a file descriptor shared with the workers (a file or a pipe)."""

    def __init__(self, context, fd: int, words: bytes | None):
        self.cond = context.Condition()
        # next part to write; 1 once nothing more may be written; 1 once the words are out
        self.state = context.Array("q", 3, lock=False)
        self.fd, self.words = fd, words

    def __reduce__(self):
        from multiprocessing import reduction

        return _attach_turns, (self.cond, self.state, reduction.DupFd(self.fd), self.words)

    def write(self, index: int, pieces, stopped: bool) -> None:
        """Waits for part `index`'s turn, writes its pieces (none: only passes the turn)."""
        with self.cond:
            while self.state[0] != index:
                self.cond.wait()
            try:
                if pieces is not None and not self.state[1]:
                    if self.words is not None and not self.state[2] and _has_bytes(pieces):
                        _write_fd(self.fd, [self.words, b"\n"])
                        self.state[2] = 1
                    _write_fd(self.fd, pieces)
                if stopped or pieces is None:
                    self.state[1] = 1
            except BaseException:
                self.state[1] = 1
                raise
            finally:
                self.state[0] = index + 1
                self.cond.notify_all()


def _attach_turns(cond, state, fd, words) -> _Turns:
    turns = _Turns.__new__(_Turns)
    turns.cond, turns.state, turns.fd, turns.words = cond, state, fd.detach(), words
    return turns


def _has_bytes(pieces) -> bool:
    return any(len(memoryview(p)) for p in pieces)


def _write_fd(fd: int, pieces) -> None:
    """Writes every byte of the pieces (buffers) to fd: a pipe may take fewer at a time."""
    views = [v for v in (memoryview(p).cast("B") for p in pieces) if v.nbytes]
    while views:
        batch = views[:512]
        done = os.writev(fd, batch)
        i = 0
        while i < len(batch) and done >= batch[i].nbytes:
            done -= batch[i].nbytes
            i += 1
        if done:
            views[i] = views[i][done:]
        del views[:i]


def _worker_part(task) -> _Part:
    """Casts one part in a worker process: a text part is written into the output at its turn
    (or, with no output shared, handed back as bytes); a Parquet part goes to its own file."""
    index, block, source, fmt, carried, stop_on_error = task
    if fmt != "parquet":
        turns = _worker_turns
        try:
            if fmt == "document":
                part = _cast_part(_worker_profile, _tagged(block.rows(), source), fmt, carried,
                                  _worker_base, stop_on_error)
                pieces = [part.payload] if part.payload is not None and len(part.payload) \
                    else []
            else:
                part, pieces = _worker_summary(block, source, stop_on_error)
            if turns is None:
                part.payload = b"".join(pieces)
            else:
                turns.write(index, pieces, part.stopped)
                part.payload = None
            return part
        except BaseException:
            if turns is not None and turns.state[0] <= index:
                turns.write(index, None, True)  # the parts after it must not wait for it
            raise
    part = _cast_part(_worker_profile, _tagged(block.rows(), source), fmt, carried, _worker_base,
                      stop_on_error)
    if part.payload is not None:
        import pyarrow as pa

        path = os.path.join(_worker_parts, f"part-{index:08d}")
        with pa.OSFile(path, "wb") as sink, pa.ipc.new_file(sink, part.payload.schema) as w:
            w.write_table(part.payload)
        part.path = path
    part.payload = None  # written, or nothing to write
    return part


def _worker_summary(block, source: str, stop_on_error: bool,
                    between=None) -> tuple[_Part, list]:
    """A worker's part of summary lines, read and cast in slices of ONE_WORKER_PART_ROWS
    rows (a whole part's rows held at once cost the workers a fifth more time a row than one
    process casting alone); the lines are kept, without a copy, until the part is written.
    between() is called after each slice."""
    import itertools

    rows = ((line, row, f"{source}:{line}") for line, row in block.rows())
    count, errors, stopped, pieces = 0, [], False, []
    while chunk := list(itertools.islice(rows, ONE_WORKER_PART_ROWS)):
        count += len(chunk)
        part = _cast_records(_worker_profile, chunk, "summary", None, _worker_base,
                             stop_on_error)
        errors += part.errors
        if part.payload:
            pieces += part.payload
        if part.stopped:
            stopped = True
            count += sum(1 for _ in rows)
            break
        if between is not None:
            between()
    return _Part(count, None, None, errors, stopped), pieces


def _cast_gathered(profile, block, source, fmt, carried, base_dir, stop_on_error,
                   gathered) -> _Part:
    """A block's records gathered (one worker, Parquet), read and cast in slices of
    ONE_WORKER_PART_ROWS rows: a slice's rows are dropped before the next is read, so the
    same memory serves them. The row groups still follow the blocks."""
    import itertools

    rows = ((line, row, f"{source}:{line}") for line, row in block.rows())
    count, errors, stopped = 0, [], False
    while chunk := list(itertools.islice(rows, ONE_WORKER_PART_ROWS)):
        count += len(chunk)
        part = _cast_records(profile, chunk, fmt, carried, base_dir, stop_on_error, gathered)
        errors += part.errors
        if part.stopped:
            stopped = True
            count += sum(1 for _ in rows)
            break
    return _Part(count, None, None, errors, stopped)


def _tagged(rows: Iterable[tuple[int, dict]], source: str) -> list[tuple[int, dict, str]]:
    return [(line, row, f"{source}:{line}") for line, row in rows]


def _parts(blocks, *, source, fmt, carried, profile, profile_path, selection, workers, base_dir,
           stop_on_error, part_dir, sink=None, gathered=None, out=None,
           words=None) -> Iterator[_Part]:
    global _worker_profile, _worker_base, _worker_parts, _worker_turns
    if workers <= 1:
        for block in blocks:
            if gathered is not None:
                yield _cast_gathered(profile, block, source, fmt, carried, base_dir,
                                     stop_on_error, gathered)
            else:
                yield _cast_part(profile, _tagged(block.rows(), source), fmt, carried,
                                 base_dir, stop_on_error, sink)
        return
    import itertools
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor
    from concurrent.futures.process import BrokenProcessPool

    tasks = ((i, block, source, fmt, carried, stop_on_error) for i, block in enumerate(blocks))
    # (Standard input, Parquet and systems other than Linux: a file read on Linux goes by
    # _run_claims.)
    context = multiprocessing.get_context("spawn" if sys.platform == "win32" else "forkserver")
    if sys.platform != "win32":
        # Workers forked from a server that has imported the package start in milliseconds.
        context.set_forkserver_preload(["ziwei.batch", "ziwei.records", "ziwei.profile",
                                        "ziwei.request", "ziwei.chart"])
    turns = None
    if fmt != "parquet" and sys.platform != "win32":
        fd = _output_fd(out)
        if fd is not None:
            turns = _Turns(context, fd, words)
    starting = _StartingPool(ProcessPoolExecutor, workers, context,
                             (profile_path, selection or {}, base_dir, part_dir, turns))
    try:
        # While the workers start (a server process importing the package, each worker
        # loading the profile: a few tenths of a second), this process casts the first parts
        # itself, each written at its turn as a worker's would be.
        own = _own_parts_limit()
        _worker_profile, _worker_base, _worker_parts, _worker_turns = \
            profile, base_dir, part_dir, turns
        for task in tasks:
            if starting.ready.is_set() or own <= 0:
                tasks = itertools.chain([task], tasks)
                break
            own -= 1
            yield _worker_part(task)
        else:
            return
        pool = starting.pool()
        # Two parts a worker in flight: each has its next part at hand when it finishes one.
        yield from pool.map(_worker_part, tasks, buffersize=2 * workers)
    except BrokenProcessPool:
        raise ZiweiError("a worker process ended before its rows were cast (killed, or out of "
                         "memory?); the output is incomplete") from None
    finally:
        starting.shutdown()
        _worker_profile = _worker_base = _worker_parts = _worker_turns = None


def _own_parts_limit() -> int:
    """How many parts the reading process may cast itself (with a pool, while it starts; with
    forked workers, in the whole run): ZIWEI_BATCH_OWN_PARTS (0 leaves every part to the other
    workers, as the tests of their turns need), by default no limit."""
    text = os.environ.get("ZIWEI_BATCH_OWN_PARTS", "")
    return int(text) if text.strip().isdigit() else sys.maxsize


class _StartingPool:
    """A process pool started in a thread of its own: `ready` is set once every worker has
    started (or the start failed), while this process goes on with its own work."""

    def __init__(self, executor, workers: int, context, initargs: tuple):
        import threading

        self.ready = threading.Event()
        self._pool = self._error = None
        self._thread = threading.Thread(target=self._start,
                                        args=(executor, workers, context, initargs),
                                        name="ziwei-batch-pool", daemon=True)
        self._thread.start()

    def _start(self, executor, workers, context, initargs) -> None:
        try:
            self._pool = executor(workers, context, initializer=_init_part_worker,
                                  initargs=initargs)
            # One call a worker: each starts and loads the profile before it is counted.
            for future in [self._pool.submit(_started) for _ in range(workers)]:
                future.result()
        except BaseException as e:
            self._error = e
        finally:
            self.ready.set()

    def pool(self):
        """The started pool; a start that failed raises its error here."""
        from concurrent.futures.process import BrokenProcessPool

        self._thread.join()
        if isinstance(self._error, (BrokenProcessPool, KeyboardInterrupt)):
            raise self._error
        if self._error is not None:
            raise ZiweiError(f"cannot start the worker processes: {self._error}")
        return self._pool

    def shutdown(self) -> None:
        self._thread.join()
        if self._pool is not None:
            self._pool.shutdown(wait=True, cancel_futures=True)


def _started() -> None:
    """Nothing: a call that shows a worker has started."""


def _output_fd(out) -> int | None:
    """The file descriptor under a text output (flushed), or None when it has none (a
    stream in memory): then the workers hand their parts back to be written here."""
    try:
        fd = out.fileno()
    except (AttributeError, OSError, ValueError):
        return None
    out.flush()
    return fd


def _carried_columns(rows: list[tuple[int, dict]]) -> list[str]:
    """The carried columns of the first rows, in order of first appearance."""
    from .request import FIELDS

    names: dict[str, None] = {}
    for _, row in rows:
        for k in row:
            if k not in FIELDS and k != "__error__":
                names.setdefault(k)
    return list(names)


def run(args: argparse.Namespace) -> int:
    import itertools
    from . import records
    from .profile import Profile, resolve_profile_path, selection_from

    fmt = args.format
    if fmt == "parquet":
        records.import_pyarrow()  # the one-line message before any work
        if not args.output:
            raise UsageError("--format parquet needs -o FILE")
    selection = selection_from(args.option)
    profile_path = str(resolve_profile_path(args.profile))
    profile = Profile(profile_path, selection)  # a bad profile or selection fails here, once
    workers = args.workers if args.workers is not None else (os.cpu_count() or 1)
    if workers < 1:
        raise UsageError("--workers must be at least 1")
    base_dir = None if args.input == "-" else os.path.dirname(os.path.abspath(args.input))
    largest = LARGEST_DOCUMENT_PART_ROWS if fmt == "document" else LARGEST_PART_ROWS
    if workers <= 1 and fmt == "summary":
        largest = ONE_WORKER_PART_ROWS
    blocks = read_blocks(args.input, args.input_format, PART_ROWS, largest)
    carried = None
    if fmt == "parquet":
        first, rows = [], []
        for block in blocks:
            first.append(block)
            rows.extend(block.rows())
            if len(rows) >= COLUMN_ROWS:
                break
        carried = _carried_columns(rows[:COLUMN_ROWS])
        blocks = itertools.chain(first, blocks)
    source = "stdin" if args.input == "-" else args.input
    try:
        if fmt == "parquet":
            out = None
        else:
            out = open(args.output, "w", encoding="utf-8") if args.output else sys.stdout
    except OSError as e:
        raise InputFileError(f"cannot write: {e.strerror or e}", source=args.output) from None
    progress = args.progress if args.progress is not None else sys.stderr.isatty()
    bar = _progress_bar(progress)
    failed = 0
    words = records.words_json(profile) if fmt != "document" else None
    words_written = False
    gathered = _GatheredRows(profile, carried) if fmt == "parquet" and workers <= 1 else None
    writer = _ParquetOut(args.output, gathered) if fmt == "parquet" else None
    # Parquet parts come back from workers as files of their own.
    part_dir = None
    if workers > 1 and fmt == "parquet":
        import tempfile  # here: its import costs a text run's start ~10 ms

        part_dir = tempfile.mkdtemp(prefix="ziwei-batch-")
    # Document lines go out as they are made.
    sink = (lambda lines: _write_utf8(out, lines)) if fmt == "document" else None
    try:
        # Workers forked here, each reading its own parts of the file, when they can;
        # otherwise the parts go through _parts.
        claimed = _run_claims(args.input, args.input_format, out, fmt, workers, source,
                              args.stop_on_error, words, profile, base_dir, bar)
        if claimed is not None:
            stopped, failed = claimed
            if stopped:
                return 1
            parts = ()
        else:
            parts = _parts(blocks, source=source, fmt=fmt, carried=carried, profile=profile,
                           profile_path=profile_path, selection=selection, workers=workers,
                           base_dir=base_dir, stop_on_error=args.stop_on_error,
                           part_dir=part_dir, sink=sink, gathered=gathered, out=out,
                           words=words)
        for part in parts:
            bar(part.rows)
            if fmt == "summary" and not words_written and part.has_output():
                _write_utf8(out, words + b"\n")
                words_written = True
            if fmt == "parquet":
                table = part.payload
                if part.path is not None:
                    import pyarrow as pa

                    with pa.memory_map(part.path) as source_file:
                        table = pa.ipc.open_file(source_file).read_all()
                writer.add(table)
                if part.path is not None:
                    os.remove(part.path)
            else:
                _write_utf8(out, part.payload)
            part.payload = None  # its memory serves the next part
            for message in part.errors:
                failed += 1
                print(f"ziwei: error: {message}", file=sys.stderr)
            if part.stopped:
                return 1
    finally:
        bar(None)
        if fmt == "parquet":
            writer.close(words)
        elif out is not sys.stdout:
            out.close()
        if part_dir is not None:
            import shutil

            shutil.rmtree(part_dir, ignore_errors=True)
    if failed:
        print(f"ziwei: {failed} row(s) could not be cast", file=sys.stderr)
        return 1
    return 0


def _write_utf8(out, data) -> None:
    """UTF-8 bytes, a list of pieces of them (a part's summary text comes as read-only buffers)
    or an object holding them (a DocumentPart) onto a text stream: through its byte buffer when
    it has one, after what was written as text. None writes nothing."""
    if data is None:
        return
    buffer = getattr(out, "buffer", None)
    if buffer is None:
        if isinstance(data, list):
            data = b"".join(data)
        out.write(bytes(data).decode("utf-8"))
        return
    out.flush()
    if isinstance(data, list):
        buffer.writelines(data)
    else:
        with memoryview(data) as view:  # no copy of the bytes
            buffer.write(view)


class _ParquetOut:
    """The Parquet file: parts' tables (or records gathered in this process) in row groups of
    about ROW_GROUP_ROWS rows (a row group per part of 64 rows would cost more than casting
    them): a row group is written once the parts since the last hold that many."""

    ROW_GROUP_ROWS = 8192

    def __init__(self, path: str, gathered: _GatheredRows | None = None):
        self.path, self.writer, self.tables, self.rows = path, None, [], 0
        self.gathered = gathered

    def add(self, table) -> None:
        """After each part: its table, or None (no record, or records gathered)."""
        if table is not None:
            self.tables.append(table)
            self.rows += table.num_rows
        gathered = 0 if self.gathered is None else len(self.gathered)
        if self.rows + gathered >= self.ROW_GROUP_ROWS:
            self._flush()

    def _flush(self) -> None:
        if self.gathered is not None and len(self.gathered):
            self.tables.append(self.gathered.table())
        if not self.tables:
            return
        import pyarrow as pa
        import pyarrow.parquet as pq

        from . import records

        table = self.tables[0] if len(self.tables) == 1 else pa.concat_tables(self.tables)
        self.tables, self.rows = [], 0
        if self.writer is None:
            try:
                self.writer = pq.ParquetWriter(self.path, table.schema,
                                               **records.parquet_writer_options(table.schema))
            except OSError as e:
                raise InputFileError(f"cannot write: {e}", source=self.path) from None
        self.writer.write_table(table, row_group_size=table.num_rows)

    def close(self, words: bytes) -> None:
        """Closes the file with the vocabulary in its metadata ("ziwei.words", the summary's
        first line); with no chart cast, writes nothing."""
        self._flush()
        if self.writer is None:
            return
        self.writer.add_key_value_metadata({"ziwei.words": words})
        self.writer.close()


def _progress_bar(enabled: bool) -> Callable[[int | None], object]:
    """update(n) advances the bar; update(None) closes it. A no-op when disabled."""
    if not enabled:
        return lambda n: None
    try:
        from tqdm import tqdm
    except ImportError:
        return lambda n: None
    # No monitor thread: the batch may fork its workers after the bar is made.
    tqdm.monitor_interval = 0
    bar = tqdm(unit="chart", file=sys.stderr, dynamic_ncols=True)

    def update(n):
        if n is None:
            bar.close()
        else:
            bar.update(n)

    return update


# -- workers forked from this process, claiming parts of a file ----------------------------

def _run_claims(path, input_format, out, out_fmt: str, workers: int, source: str,
                stop_on_error: bool, words, profile, base_dir, bar):
    """Runs the batch by claiming (see _Claims) when it can: (stopped at an error, rows
    that failed); None when the run must go the usual way."""
    global _worker_profile, _worker_base
    import gc

    found = _claimable(path, input_format, out, out_fmt, workers)
    if found is None:
        return None
    fmt, data = found
    try:
        header, first_line, start = _csv_header(data) if fmt == "csv" else (None, 1, 0)
    except _Fallback:
        data.close()
        return None
    largest = LARGEST_DOCUMENT_PART_ROWS if out_fmt == "document" else LARGEST_CLAIMED_ROWS
    claims = _Claims(data, fmt, header, start, first_line, out_fmt, source, stop_on_error,
                     out.fileno(), words, workers, largest)
    _worker_profile, _worker_base = profile, base_dir
    shown = 0

    def progress():
        nonlocal shown
        rows = claims.rows()
        bar(rows - shown)
        shown = rows

    try:
        claims.start()
        claims.work(_own_parts_limit(), progress)
        claims.wait_children(progress)
        progress()
        if claims.state[claims.GONE]:
            raise BrokenPipeError
        bad = claims.bad_input()
        if bad is not None:
            raise InputFileError(f"cannot read: {bad}", source=path)
        return bool(claims.state[claims.STOPPED]), claims.failed()
    finally:
        claims.stop()
        gc.unfreeze()
        _worker_profile = _worker_base = None
        claims.data = None
        data.close()


# Parts handed out by claiming: a process takes the next part when it is free, so the parts
# may stay small (their output is written soon after it is made; no process waits long on a
# large part at the end).
LARGEST_CLAIMED_ROWS = 512


class _Fallback(Exception):
    """The input cannot be read by claiming (its header is unusual): read it the usual way."""


def _claimable(path: str, fmt: str | None, out, out_fmt: str, workers: int):
    """(format, memory map of the file) when the run can go by claiming: several workers, a
    text output with a file descriptor, a regular file as input, Linux (the workers are
    forked; elsewhere the pool's processes start their own way). None otherwise."""
    import mmap
    import stat

    if (workers <= 1 or out_fmt == "parquet" or path == "-" or not sys.platform.startswith("linux")
            or _output_fd(out) is None):
        return None
    fmt = _input_format(path, fmt)
    try:
        with open(path, "rb") as fh:
            info = os.fstat(fh.fileno())
            if not stat.S_ISREG(info.st_mode) or info.st_size == 0:
                return None
            return fmt, mmap.mmap(fh.fileno(), 0, access=mmap.ACCESS_READ)
    except (OSError, ValueError):
        return None  # the usual way gives the message


def _csv_header(data) -> tuple[list[str], int, int]:
    """A CSV file's header record, the number of the line after it and its byte offset;
    _Fallback when a header line holds a carriage return of its own or bytes that are not
    UTF-8 (the usual way reads those as it always did)."""
    import csv

    pos, size = 0, len(data)

    def lines():
        nonlocal pos
        while pos < size:
            nl = data.find(b"\n", pos)
            end = size if nl < 0 else nl + 1
            try:
                text = data[pos:end].decode("utf-8")
            except UnicodeDecodeError:
                raise _Fallback from None
            if "\r" in text[:-2] or text.endswith("\r"):
                raise _Fallback  # the text reader would cut this line there
            pos = end
            yield text

    reader = csv.reader(lines())
    header = next(reader, None)
    if header is None:
        return [], 1, size
    return [h.strip() for h in header], reader.line_num + 1, pos


class _Claims:
    """Parts of an input file claimed in order by the processes of a run: each takes the next
    part when it is free (a token passed through a pipe guards the claim), reads its lines
    from the file mapped into memory, casts them and writes its output into the shared output
    at its turn (part i once parts 0..i-1 are). A summary part that is cast before its turn is
    held while the process goes on with the next one, and written at a pause between slices
    once its turn comes: no process waits for another unless it holds two parts. After a part
    that stopped at an error (--stop-on-error) nothing more is written or claimed."""

    # slots of the shared state
    TURN, STOPPED, WORDS, CLAIMED, OFFSET, LINE, END, BAD, BAD_START, BAD_END, GONE = range(11)
    SLOTS = 11

    def __init__(self, data, fmt: str, header, start: int, first_line: int, out_fmt: str,
                 source: str, stop_on_error: bool, fd: int, words: bytes | None,
                 processes: int, largest: int):
        import mmap

        self.data, self.size, self.fmt, self.header = data, len(data), fmt, header
        self.out_fmt, self.source, self.stop_on_error = out_fmt, source, stop_on_error
        self.fd, self.words, self.largest = fd, words, largest
        self.shared = mmap.mmap(-1, 8 * (self.SLOTS + 2 * processes))
        self.state = memoryview(self.shared).cast("q")
        self.state[self.OFFSET], self.state[self.LINE] = start, first_line
        self.token, self.token_back = os.pipe()
        os.set_blocking(self.token, False)
        os.write(self.token_back, b".")
        self.me = 0  # this process's slot: 0 the reading process, then the children
        self.processes = processes
        self.children: dict[int, int] = {}  # pid -> slot, in the reading process
        self.parent = os.getpid()
        self.held: list[tuple] = []  # parts cast, waiting for their turn

    # -- waiting, and noticing a process that has gone ------------------------------------

    def check(self) -> None:
        """In the reading process: raises when a child ended before its work was done. In a
        child: ends it when the reading process has gone (nobody would take its output)."""
        if os.getpid() != self.parent:
            if os.getppid() != self.parent:
                os._exit(1)
            return
        for pid in list(self.children):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                del self.children[pid]
                if os.waitstatus_to_exitcode(status) != 0:
                    raise ZiweiError("a worker process ended before its rows were cast (killed, "
                                     "or out of memory?); the output is incomplete")

    def wait_turn(self, index: int) -> None:
        import time

        delay = 0.0001
        while self.state[self.TURN] != index:
            self.check()
            time.sleep(delay)
            delay = min(2 * delay, 0.002)

    def wait_children(self, progress) -> None:
        import time

        while self.children:
            self.check()
            progress()
            time.sleep(0.002)

    # -- claiming -------------------------------------------------------------------------

    def claim(self):
        """(index, Block) of the next part, or None when there is none (or the run stopped);
        (index, None) for a part whose bytes are not UTF-8."""
        import io
        import select

        while True:
            try:
                os.read(self.token, 1)
                break
            except BlockingIOError:
                select.select([self.token], [], [], 0.05)
                self.check()
        st, data, size = self.state, self.data, self.size
        try:
            if st[self.STOPPED] or st[self.END]:
                return None
            index, start, line = st[self.CLAIMED], st[self.OFFSET], st[self.LINE]
            want = min(PART_ROWS << min(index, 20), self.largest)
            end, count = start, 0
            while count < want and end < size:
                nl = data.find(b"\n", end)
                end = size if nl < 0 else nl + 1
                count += 1
            if self.fmt == "csv":
                # A CSV record goes on past a line break inside quotes: cut where the count
                # of quotes so far is even.
                odd = data[start:end].count(b'"') & 1
                while odd and end < size:
                    nl = data.find(b"\n", end)
                    after = size if nl < 0 else nl + 1
                    odd ^= data[end:after].count(b'"') & 1
                    end, count = after, count + 1
            raw = data[start:end]
            lines = None
            if b"\r" in raw:  # lines end at a lone carriage return too: count as text does
                try:
                    lines = list(io.StringIO(raw.decode("utf-8"), newline=""))
                    count = len(lines)
                except UnicodeDecodeError:
                    pass
            st[self.CLAIMED], st[self.OFFSET], st[self.LINE] = index + 1, end, line + count
            if end >= size:
                st[self.END] = 1
        finally:
            os.write(self.token_back, b".")
        if lines is None:
            try:
                lines = list(io.StringIO(raw.decode("utf-8"), newline=""))
            except UnicodeDecodeError:
                st[self.BAD_START], st[self.BAD_END] = start, end
                return index, None
        return index, Block(self.fmt, self.header, line, lines)

    def bad_input(self) -> str | None:
        """The decoding error of the part that was not UTF-8, if one was."""
        if not self.state[self.BAD]:
            return None
        start = self.state[self.BAD_START]
        try:
            self.data[start:self.state[self.BAD_END]].decode("utf-8")
        except UnicodeDecodeError as e:
            # As the error reads, but where in the file (its own text names the byte by
            # its place in the part, so shifting its start would name another byte).
            where, last = start + e.start, start + e.end - 1
            what = (f"byte 0x{e.object[e.start]:02x} in position {where}" if where == last
                    else f"bytes in position {where}-{last}")
            return f"'{e.encoding}' codec can't decode {what}: {e.reason}"
        return "not UTF-8"

    # -- casting and writing ----------------------------------------------------------------

    def work(self, limit: int, after_part=lambda: None) -> None:
        """Claims, casts and writes parts until none is left (at most `limit` of them)."""
        while limit > 0 and (claimed := self.claim()) is not None:
            limit -= 1
            index, block = claimed
            if block is None:
                self.hold(index, None, [], True, bad=True)
            elif self.out_fmt == "document":
                part = _cast_part(_worker_profile, _tagged(block.rows(), self.source),
                                  "document", None, _worker_base, self.stop_on_error)
                self.count(part.rows)
                self.wait_turn(index)  # the process's one DocumentPart is used again next
                self.write(index, [part.payload] if part.payload is not None else [],
                           part.errors, part.stopped)
            else:
                part, pieces = _worker_summary(block, self.source, self.stop_on_error,
                                               self.pump)
                self.count(part.rows)
                self.hold(index, pieces, part.errors, part.stopped)
            after_part()
        while self.held:
            self.wait_turn(self.held[0][0])
            self.pump()

    def count(self, rows: int) -> None:
        self.state[self.SLOTS + self.me] += rows

    def rows(self) -> int:
        return sum(self.state[self.SLOTS:self.SLOTS + self.processes])

    def failed(self) -> int:
        return sum(self.state[self.SLOTS + self.processes:self.SLOTS + 2 * self.processes])

    def hold(self, index: int, pieces, errors, stopped: bool, bad: bool = False) -> None:
        self.held.append((index, pieces, errors, stopped, bad))
        self.pump()
        if len(self.held) > 1:
            self.wait_turn(self.held[0][0])
            self.pump()

    def pump(self) -> None:
        """Writes the held parts whose turn has come."""
        while self.held and self.state[self.TURN] == self.held[0][0]:
            index, held, errors, stopped, bad = self.held.pop(0)
            if bad and not self.state[self.STOPPED]:
                self.state[self.BAD] = 1
            self.write(index, held, errors, stopped or bad)

    def write(self, index: int, pieces, errors, stopped: bool) -> None:
        """Part `index`'s output and messages, at its turn; then the turn passes."""
        st = self.state
        try:
            if not st[self.STOPPED]:
                if pieces and _has_bytes(pieces):
                    if self.words is not None and not st[self.WORDS]:
                        _write_fd(self.fd, [self.words, b"\n"])
                        st[self.WORDS] = 1
                    _write_fd(self.fd, pieces)
                for message in errors:
                    print(f"ziwei: error: {message}", file=sys.stderr)
                sys.stderr.flush()
                st[self.SLOTS + self.processes + self.me] += len(errors)
                if stopped:
                    st[self.STOPPED] = 1
        finally:
            st[self.TURN] = index + 1

    # -- the processes --------------------------------------------------------------------

    def start(self) -> None:
        """Forks the other workers (this process is the first); call before any thread
        exists."""
        import gc

        sys.stdout.flush()
        sys.stderr.flush()
        # Objects made so far stay out of the collector's walks: in a child they would be
        # walked (and their pages copied) for nothing.
        gc.freeze()
        for slot in range(1, self.processes):
            try:
                pid = os.fork()
            except OSError as e:
                raise ZiweiError(f"cannot start the worker processes: {e}") from None
            if pid == 0:
                self.me, self.children = slot, {}
                status = 1
                try:
                    self.work(sys.maxsize)
                    status = 0
                except BrokenPipeError:
                    # The output's reader has gone: nothing more to write, and no message.
                    self.state[self.GONE] = self.state[self.STOPPED] = 1
                    status = 0
                except KeyboardInterrupt:
                    pass  # the reading process was interrupted too and ends the run
                except BaseException:
                    import traceback

                    traceback.print_exc()
                finally:
                    try:
                        sys.stderr.flush()
                    finally:
                        os._exit(status)
            self.children[pid] = slot

    def stop(self) -> None:
        """Ends the children still running (the run failed in this process) and reaps them."""
        import signal

        for pid in self.children:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except OSError:
                pass
        self.children = {}
        os.close(self.token)
        os.close(self.token_back)
