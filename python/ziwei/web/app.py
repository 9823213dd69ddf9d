"""The web application: the page as static files and the JSON API under /api/.

Every chart value comes from the package's document builder (and through it from the
engine); the page only shows it. Requests are bounded: the query string and the body have
a size limit, each field has a length limit, and the compiled option selections kept in
memory are few. Chart work runs in a few threads beside the event loop, so a slow request
shares the processor with the others instead of holding them up; a body must arrive within
BODY_TIMEOUT seconds, as JSON.
"""

from __future__ import annotations

import collections
import contextlib
import copy
import json
import logging
import pathlib
import threading
import time

import anyio
from starlette.applications import Starlette
from starlette.exceptions import HTTPException
from starlette.requests import ClientDisconnect, Request
from starlette.responses import FileResponse, JSONResponse, Response
from starlette.routing import Mount, Route
from starlette.staticfiles import StaticFiles

from .. import fonts as _fonts
from ..chart import BirthDocuments, build_document, build_document_json, document_json_of
from ..comparison import compare_documents, display_for, render_comparison
from ..errors import FieldError, OptionError, ZiweiError, invalid, missing
from ..layout import pillar_name
from ..moment import parse_json
from ..names import (DEFAULT_LANGUAGE, LANGUAGES, STEM_NAMES, STEMS, STEMS_ZH, TRANSFORM_NAMES,
                     ganzhi, ganzhi_zh)
from ..profile import Profile, installed_profiles, selection_from
from ..request import read_target_text
from . import fields as _fields

STATIC_DIR = pathlib.Path(__file__).resolve().parent / "static"

MAX_QUERY_BYTES = 4096
MAX_BODY_BYTES = 64 * 1024
MAX_CACHED_SELECTIONS = 16
# Chart queries kept for the next target of the same birth and options (a page stepping
# through the years); then all dropped.
MAX_KEPT_QUERIES = 256
MAX_LABEL_CHARS = 120
BODY_TIMEOUT = 10.0  # seconds from a request's headers to the end of its body
CHART_THREADS = 4  # per process: chart work at the same time, beside the event loop
BODY_TYPES = ("application/json",)
FORMATS = ("json", "svg", "text")
COMPARE_FORMATS = ("json", "text")
# A request never names a font file: the installed one, or none (the page's browser runs on
# this machine and finds its fonts itself, which spares every step the embedded glyphs).
SVG_FONTS = ("auto", "none")

_log = logging.getLogger("ziwei.web")


def _page_names() -> dict:
    """For each language, the names the page writes beside the document's values as the
    pictures write them: the sixty stem-branch pillars keyed by their pinyin, and the four
    transforms."""
    pairs = [(i % 10, i % 12) for i in range(60)]
    return {lang: {"pillars": {ganzhi(s, b): pillar_name({"lang": lang}, {
                                   "stem": s, "branch": b, "ganzhi_zh": ganzhi_zh(s, b)})
                               for s, b in pairs},
                   "transforms": list(TRANSFORM_NAMES[lang])}
            for lang in LANGUAGES}


PAGE_NAMES = _page_names()


class _Refused(Exception):
    """A request refused before its fields are read (over a size limit, a body of the wrong
    type or too slow), answered with its HTTP status and the connection closed."""

    def __init__(self, status: int, message: str, field: str | None = None):
        super().__init__(message)
        self.status = status
        self.field = field


def refusal(e: ZiweiError) -> JSONResponse:
    """The 400 answer to a refused request: the one-line message and the field it names,
    both from the error's parts."""
    return JSONResponse({"error": str(e), "field": e.field}, status_code=400)


class Profiles:
    """The installed profiles, each compiled on demand for the option selections asked,
    the most recently used few kept."""

    def __init__(self, default: str | None = None):
        self.paths = installed_profiles()
        if not self.paths:
            raise ZiweiError("no rule profile is installed beside the ziwei package")
        if default is None:
            default = "standard" if "standard" in self.paths else next(iter(self.paths))
        if default not in self.paths:
            raise ZiweiError(f"profile '{default}' is not installed"
                             f" (installed: {', '.join(self.paths)})")
        self.default = default
        self._lock = threading.Lock()
        self._cache: collections.OrderedDict[str, Profile] = collections.OrderedDict()
        self._choices: dict[str, list[dict]] = {}
        self._bases: dict[str, Profile] = {}

    def get(self, name: str | None, selection: dict) -> Profile:
        name = name or self.default
        if name not in self.paths:
            raise invalid(None, "profile", name, "an installed profile: " + ", ".join(self.paths))
        # Most requests choose no option: their key needs no JSON writer.
        key = name + "\0" + (json.dumps(selection, sort_keys=True) if selection else "{}")
        with self._lock:
            profile = self._cache.get(key)
            if profile is not None:
                self._cache.move_to_end(key)
                return profile
        base = self._base(name)
        profile = _compiled(base, selection) if selection else base
        if profile is None:  # the slow path, for the profile's own message
            try:
                Profile(self.paths[name], selection)
            except ZiweiError as e:
                raise FieldError(e.detail, field="option", value=e.value) from None
            raise FieldError("the profile refuses this selection", field="option")
        with self._lock:
            self._cache[key] = profile
            while len(self._cache) > MAX_CACHED_SELECTIONS:
                self._cache.popitem(last=False)
        return profile

    def _base(self, name: str) -> Profile:
        """The profile with its default selection: loaded once, its catalog shared by every
        selection compiled from it."""
        with self._lock:
            base = self._bases.get(name)
        if base is None:
            try:
                base = Profile(self.paths[name])
            except ZiweiError as e:
                raise FieldError(str(e), field="profile") from None
            with self._lock:
                base = self._bases.setdefault(name, base)
        return base

    def describe(self) -> dict:
        return {"default": self.default, "languages": list(LANGUAGES), "names": PAGE_NAMES,
                "profiles": [{"name": name, "choices": self.choices(name),
                              "display": self.display_groups(name)}
                             for name in self.paths]}

    def display_groups(self, name: str) -> list[dict]:
        """The profile's display groups (stars shown instead of one another), each with its
        choices, the default first; the group's name by language is that of the star keyed
        like it (None without one), each choice's the names of the stars it shows."""
        base = self._base(name)
        out = []
        for g in base.display_groups:
            shown = {c: [s for s in base.stars if s.display == (g["group"], c)]
                     for c in g["choices"]}
            out.append({"group": g["group"], "choices": g["choices"],
                        "label": _star_label(base, g["group"]),
                        "choice_labels": {c: {lang: " / ".join(_name(s, lang) for s in stars)
                                              for lang in LANGUAGES}
                                          for c, stars in shown.items() if stars}})
        return out

    def choices(self, name: str) -> list[dict]:
        """The school options of a profile, as its catalog offers them: for each selection
        key ("placement.tianma", "longevity", "sihua_default"), the option names the engine
        compiles there, the default first ("options"), and each option's words ("details":
        label and description by language, the stars or stems it changes)."""
        with self._lock:
            if name in self._choices:
                return self._choices[name]
        base = self._base(name)
        out = [{"component": c["selection"], "rule": c["component"], "key": c["key"],
                "label": _key_label(base, c["component"], c["key"]),
                "default": c["default"], "options": [o["option"] for o in c["options"]],
                "details": c["options"]}
               for c in base.choices]
        with self._lock:
            self._choices[name] = out
        return out


def _name(star, lang: str) -> str:
    return star.names.get(lang) or star.name


def _star_label(profile: Profile, key: str) -> dict[str, str] | None:
    """A star's name in every display language, None when the profile has no such star."""
    star = next((s for s in profile.stars if s.key == key), None)
    return None if star is None else {lang: _name(star, lang) for lang in LANGUAGES}


def _key_label(profile: Profile, component: str, key: str | None) -> dict[str, str] | None:
    """What a choice's rows name, by language: the star or stem it is for (None for the
    whole component, which the page names itself)."""
    if key is None:
        return None
    if component == "sihua" and key in STEMS:
        i = STEMS.index(key)
        return {lang: STEM_NAMES[lang][i] if lang in STEM_NAMES
                else STEMS_ZH[i] if lang.startswith("zh") else key.capitalize()
                for lang in LANGUAGES}
    return _star_label(profile, key)


def _compiled(base: Profile, selection: dict) -> Profile | None:
    """The base profile's catalog compiled for another selection (loading the catalog is the
    slow part; compiling a selection takes tens of microseconds); None when the engine
    refuses the selection."""
    import _ziwei_native

    try:
        context = _ziwei_native.NativeZiweiContext(base.catalog._core_context_capsule(),
                                                   selection)
    except (RuntimeError, ValueError, TypeError):
        return None
    profile = copy.copy(base)  # the same catalog, hence the same stars
    profile.selection = dict(selection)
    profile.context = context
    return profile


def _render(doc: dict, fmt: str, svg_font: str, clock: dict | None = None) -> Response:
    if fmt == "svg":
        if clock is not None:
            # A birth given as fields: the centre names its time, clock and gender in the
            # chart's language, without the English title the document carries.
            doc = {**doc, "birth": {**doc["birth"], "label": None}}
        import warnings

        from ..svg import render_svg

        with warnings.catch_warnings():  # no font installed: the picture names common ones
            warnings.simplefilter("ignore")
            svg = render_svg(doc, "auto" if svg_font == "auto" else None, clock)
        return Response(svg, media_type="image/svg+xml")
    if fmt == "text":
        from ..text import render_text

        return Response(render_text(doc), media_type="text/plain; charset=utf-8")
    return Response(json.dumps(doc, ensure_ascii=False, allow_nan=False),
                    media_type="application/json")


class _JSONAnswer(Response):
    """A 200 answer of JSON bytes with the headers Response(body,
    media_type="application/json") gives, made without working them out again."""

    media_type = "application/json"

    def __init__(self, body: bytes):
        self.status_code = 200
        self.background = None
        self.body = body
        self.raw_headers = [(b"content-length", b"%d" % len(body)),
                            (b"content-type", b"application/json")]


_json_answer = _JSONAnswer


class _JSONPartsAnswer(_JSONAnswer):
    """_JSONAnswer of the JSON bytes head + tail, sent as they are, one after the other,
    without joining them: a kept birth's head (most of a chart's document) is one bytes
    object for all its targets."""

    def __init__(self, head: bytes, tail: bytes):
        self.status_code = 200
        self.background = None
        self._parts = (head, tail)
        self.raw_headers = [(b"content-length", b"%d" % (len(head) + len(tail))),
                            (b"content-type", b"application/json")]

    @property
    def body(self) -> bytes:
        return b"".join(self._parts)

    async def __call__(self, scope, receive, send) -> None:
        if scope["type"] != "http":
            return await super().__call__(scope, receive, send)
        await send({"type": "http.response.start", "status": self.status_code,
                    "headers": self.raw_headers})
        head, tail = self._parts
        await send({"type": "http.response.body", "body": head, "more_body": True})
        await send({"type": "http.response.body", "body": tail})


def _check_content_type(request: Request) -> None:
    """A body is JSON, said so by its content type (a form or text/plain sent by a page of
    another site never reaches the chart code); charset, when given, is utf-8."""
    given = request.headers.get("content-type", "")
    kind, _, params = given.partition(";")
    charset = "utf-8"
    for param in params.split(";"):
        name, _, value = param.partition("=")
        if name.strip().lower() == "charset":
            charset = value.strip().strip('"').lower()
    if kind.strip().lower() not in BODY_TYPES or charset not in ("utf-8", "utf8"):
        wrong = f"{given[:64]!r} is not allowed" if given else "missing"
        raise _Refused(415, f"content-type: {wrong} (expected {' or '.join(BODY_TYPES)}, "
                            "in UTF-8)", "content-type")


async def _read_body(request: Request, timeout: float) -> bytes:
    declared = request.headers.get("content-length")
    if declared is not None and (not declared.isdigit() or int(declared) > MAX_BODY_BYTES):
        raise _Refused(413, f"request body larger than {MAX_BODY_BYTES} bytes", "body")
    chunks, size = [], 0
    try:
        with anyio.fail_after(timeout):
            async for chunk in request.stream():
                size += len(chunk)
                if size > MAX_BODY_BYTES:
                    raise _Refused(413, f"request body larger than {MAX_BODY_BYTES} bytes", "body")
                chunks.append(chunk)
    except TimeoutError:
        raise _Refused(408, f"request body not complete within {timeout:g} s", "body") from None
    return b"".join(chunks)


def _check_labels(data: dict) -> None:
    """A body's labels are short: a picture's centre shows them."""
    for name in ("birth", "target"):
        label = data[name].get("label") if isinstance(data.get(name), dict) else None
        if isinstance(label, str) and len(label) > MAX_LABEL_CHARS:
            raise FieldError(f"longer than {MAX_LABEL_CHARS} characters", field=f"{name}.label")


def create_app(profile: str | None = None, body_timeout: float = BODY_TIMEOUT,
               prepare_fonts: bool = False) -> Starlette:
    """The application; ``profile`` names the installed profile used when a request names
    none (default: the standard one). ``prepare_fonts``: cut the embedded font's glyphs for
    every installed profile and language when the application starts (a server does; each
    picture then reuses them instead of cutting its own)."""
    profiles = Profiles(profile)
    limiter = anyio.CapacityLimiter(CHART_THREADS)

    async def off_loop(request: Request, work, *args):
        """``work(*args)`` in one of the chart threads; its processor time goes to the
        Server-Timing header."""
        def timed():
            start = time.thread_time()
            try:
                return work(*args)
            finally:
                request.state.cpu = time.thread_time() - start

        return await anyio.to_thread.run_sync(timed, limiter=limiter)

    def chart_options(request_fields: dict, formats=FORMATS) -> tuple:
        """The (profile, format, language, display choices) of a chart request's option
        fields, each checked in turn."""
        try:
            selection = selection_from(request_fields.get("option", []))
        except ZiweiError as e:
            raise FieldError(e.detail, field="option", value=e.value) from None
        fmt = request_fields.get("format", "json")
        if fmt not in formats:
            raise invalid(None, "format", fmt, "one of " + ", ".join(formats))
        svg_font = request_fields.get("svg_font", "auto")
        if svg_font not in SVG_FONTS:
            raise invalid(None, "svg_font", svg_font, "one of " + ", ".join(SVG_FONTS))
        lang = request_fields.get("lang", DEFAULT_LANGUAGE)
        if lang not in LANGUAGES:
            raise invalid(None, "lang", lang, "one of " + ", ".join(LANGUAGES))
        display = {}
        for text in request_fields.get("display", []):
            group, sep, choice = text.partition("=")
            if not sep or not group.strip() or not choice.strip():
                raise invalid(None, "display", text, "GROUP=CHOICE, such as jiekong=split")
            display[group.strip()] = choice.strip()
        return profiles.get(request_fields.get("profile"), selection), fmt, lang, display

    def chart_request(request_fields: dict, moments, formats=FORMATS):
        """The profile, moments, format, language and display choices of a chart request
        (``moments`` gives (birth, target) once every plain field has passed)."""
        prof, fmt, lang, display = chart_options(request_fields, formats)
        birth, target = moments()
        return prof, birth, target, fmt, lang, display

    # The option fields of chart queries answered before -> their (profile, format,
    # language, display choices): a query repeating them (a page asking chart after chart)
    # has them checked and compiled once. An entry is kept only after its chart was
    # answered, so a refused option is checked, and refused, every time; at most
    # MAX_CACHED_SELECTIONS entries (then all dropped), as the profiles' own cache holds.
    answered_options: dict = {}

    def document(prof, birth, target, lang, display, build=None):
        try:
            return (build or build_document)(prof, birth, target, lang, display)
        except OptionError as e:
            raise FieldError(e.detail, field="display", value=e.value) from None

    # A GET answered the one-call way, by its items but for the target's text
    # (fields.target_apart) -> (the birth's documents, the conventions its target is read
    # with). A query equal but for its target passed every check but the target's own, so
    # only the target is read again; anything but an answer from there (a refusal, a target
    # the native call cannot take) goes the whole way, which says why. At most
    # MAX_KEPT_QUERIES entries, then all dropped.
    answered_queries: dict = {}

    def kept_query(shape, text: str):
        kept = answered_queries.get(shape)
        if kept is None or len(text) > _fields.MAX_FIELD_CHARS or not text.strip():
            return None
        documents, conventions = kept
        try:
            parts = documents.document_parts(read_target_text(text, conventions))
        except ZiweiError:
            return None
        return None if parts is None else _JSONPartsAnswer(*parts)

    def chart(request_fields: dict, read, key=None, shape=None) -> Response:
        """The answer to a chart request; ``read`` gives its ChartRequest once every option
        field has passed, ``key`` names its option fields (None: not kept), ``shape`` its
        items but the target's text (None: not kept)."""
        options = None if key is None else answered_options.get(key)
        kept = options is not None
        if not kept:
            options = chart_options(request_fields)
        prof, fmt, lang, display = options
        request = read()
        if fmt == "json":  # written natively, as json.dumps writes the document
            # Options answered before (their words built): the document cast and written in
            # one native call; anything that cannot go that way (a refusal included, whose
            # message names the field) takes the usual way.
            body = document_json_of(prof, request, lang, display) if kept else None
            one_call = body is not None
            if body is None:
                body = document(prof, request.birth, request.target, lang, display,
                                build_document_json)
            response = _json_answer(body)
            if one_call and shape is not None and request.target is not None:
                if len(answered_queries) >= MAX_KEPT_QUERIES:
                    answered_queries.clear()
                answered_queries[shape] = (BirthDocuments(prof, request.birth, lang, display),
                                           request.target.conventions)
        else:
            response = _render(document(prof, request.birth, request.target, lang, display),
                               fmt, request_fields.get("svg_font", "auto"),
                               _fields.clock_of(request_fields))
        if key is not None and not kept:
            if len(answered_options) >= MAX_CACHED_SELECTIONS:
                answered_options.clear()
            answered_options[key] = options
        return response

    def compare(items: list) -> Response:
        """The chart under its profile and under ``compare``'s, where they differ."""
        request_fields = _fields.query_fields(items, known=_fields.COMPARE_FIELDS)
        name = request_fields.get("compare")
        if not name:
            raise missing(None, "compare", "the name of an installed profile: "
                                           + ", ".join(profiles.paths))
        if name not in profiles.paths:
            raise invalid(None, "compare", name,
                          "an installed profile: " + ", ".join(profiles.paths))
        prof, birth, target, fmt, lang, display = chart_request(
            request_fields, lambda: _fields.moments(request_fields), COMPARE_FORMATS)
        other = profiles.get(name, {})
        docs = [document(p, birth, target, lang, display_for(p, display))
                for p in (prof, other)]
        result = compare_documents(docs[0], docs[1], (prof.name, other.name))
        if fmt == "text":
            return Response(render_comparison(result), media_type="text/plain; charset=utf-8")
        return JSONResponse(result)

    def body_chart(body: bytes) -> Response:
        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError:
            raise FieldError("not UTF-8 text", field="body") from None
        try:
            data = parse_json(text, "body")
        except ZiweiError as e:
            raise FieldError(e.detail, field="body") from None
        if not isinstance(data, dict):
            raise FieldError("expected a JSON object", field="body")
        _check_labels(data)
        request_fields = _fields.body_fields(data)
        return chart(request_fields, lambda: _fields.read_request(request_fields, objects=True))

    def query_chart(items: list) -> Response:
        shape, text = _fields.target_apart(items)
        if shape is not None and (response := kept_query(shape, text)) is not None:
            return response
        request_fields = _fields.query_fields(items)
        return chart(request_fields, lambda: _fields.read_request(request_fields),
                     _fields.options_key(request_fields), shape)

    def step(items: list) -> Response:
        request_fields = _fields.query_fields(items, step=True)
        return JSONResponse(_fields.step_target(request_fields))

    def now(items: list) -> Response:
        request_fields = _fields.query_fields(items, step=True)
        return JSONResponse(_fields.now_target(request_fields))

    async def api_chart(request: Request) -> Response:
        if request.method == "POST":
            _check_content_type(request)
            body = await _read_body(request, body_timeout)
            return await off_loop(request, body_chart, body)
        return await off_loop(request, query_chart, request.query_params.multi_items())

    async def api_compare(request: Request) -> Response:
        return await off_loop(request, compare, request.query_params.multi_items())

    async def api_step(request: Request) -> Response:
        return await off_loop(request, step, request.query_params.multi_items())

    async def api_now(request: Request) -> Response:
        return await off_loop(request, now, request.query_params.multi_items())

    async def api_profiles(request: Request) -> Response:
        return JSONResponse(await off_loop(request, profiles.describe))

    async def api_fields(request: Request) -> Response:
        return JSONResponse(_fields.describe())

    async def index(request: Request) -> Response:
        return FileResponse(STATIC_DIR / "index.html", media_type="text/html; charset=utf-8")

    async def not_found(request: Request, exc: HTTPException) -> Response:
        return JSONResponse({"error": exc.detail, "field": None}, status_code=exc.status_code)

    routes = [
        Route("/", index),
        Route("/api/chart", _answered(api_chart), methods=["GET", "POST"]),
        Route("/api/compare", _answered(api_compare)),
        Route("/api/step", _answered(api_step)),
        Route("/api/now", _answered(api_now)),
        Route("/api/profiles", _answered(api_profiles)),
        Route("/api/fields", _answered(api_fields)),
        Mount("/static", StaticFiles(directory=STATIC_DIR)),
    ]
    @contextlib.asynccontextmanager
    async def lifespan(app):
        if prepare_fonts:
            await anyio.to_thread.run_sync(_prepare_fonts, profiles)
        yield

    app = Starlette(routes=routes, exception_handlers={HTTPException: not_found},
                    lifespan=lifespan)
    return _BoundedQuery(app)


def _prepare_fonts(profiles: Profiles) -> None:
    """Registers, for every installed profile and language, the characters its pictures
    use (every name of the package's tables, every string of a chart with all five flow
    layers, printable ASCII) as a font cover, and cuts each once; a picture then carries
    the cover that holds its characters, and any others (of a label) come from the
    viewer's fonts. Nothing is cut when no font or fontTools is at hand."""
    from .. import names

    common = set(map(chr, range(32, 127)))
    for name, value in vars(names).items():
        if name.isupper():
            common.update("".join(_strings(value)))
    try:
        birth, target = _fields.moments({"born": "2000-01-01 12:00", "tz": "UTC",
                                         "gender": "male", "target": "2024-07-01 12:00"})
    except ZiweiError:  # no calendar module: the fixed names only
        birth = target = None
    covers, langs = [], []
    for name in profiles.paths:
        for lang in LANGUAGES:
            chars = set(common)
            if birth is not None:
                chars.update("".join(_strings(build_document(
                    profiles.get(name, {}), birth, target, lang))))
            covers.append("".join(sorted(chars)))
            langs.append(lang)
    _fonts.use_covers(covers, cut_beyond=False)
    # Each cover cut from the face its language's pictures use.
    for cover, lang in zip(covers, langs):
        try:
            _fonts.embedded_font(cover, None, lang)
        except _fonts.FontUnavailable:
            return


def _strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for key, item in value.items():
            yield from _strings(key)
            yield from _strings(item)
    elif isinstance(value, (list, tuple)):
        for item in value:
            yield from _strings(item)


def _answered(endpoint):
    """The endpoint with every refusal answered as JSON naming its field, any other fault
    logged here and answered without its details, and the application's own time in a
    Server-Timing header (for the browser's tools and the load benchmark)."""

    async def answered(request: Request) -> Response:
        start = time.perf_counter()
        try:
            response = await endpoint(request)
        except ZiweiError as e:
            response = refusal(e)
        except _Refused as e:
            response = JSONResponse({"error": str(e), "field": e.field}, status_code=e.status)
            # The body may be partly unread: this connection carries no further request.
            response.headers["connection"] = "close"
        except ClientDisconnect:
            # Nobody is left to answer; the client's doing, not a fault of the server.
            _log.info("%s %s: the client disconnected before its request body was complete",
                      request.method, request.url.path)
            return Response(status_code=400)
        except Exception:
            _log.exception("internal error on %s", request.url.path)
            response = JSONResponse({"error": "internal error", "field": None}, status_code=500)
        timing = f"app;dur={(time.perf_counter() - start) * 1e3:.3f}"
        cpu = getattr(request.state, "cpu", None)
        if cpu is not None:
            timing += f", cpu;dur={cpu * 1e3:.3f}"
        response.headers["server-timing"] = timing
        return response

    return answered


class _BoundedQuery:
    """Refuses a query string over the limit before any routing or parsing."""

    def __init__(self, app):
        self.app = app

    async def __call__(self, scope, receive, send):
        if scope["type"] == "http" and len(scope.get("query_string", b"")) > MAX_QUERY_BYTES:
            response = JSONResponse({"error": f"query string longer than {MAX_QUERY_BYTES} bytes",
                                     "field": "query"}, status_code=414)
            await response(scope, receive, send)
            return
        await self.app(scope, receive, send)
