"""Casting a chart and describing it as one JSON-ready document (schema in README.md).

Every value of the document is read from the engine: `_ziwei_readings` builds the whole
document of a chart in one call, with the words of readings.py in the display language.
Nothing here works out a rule of the chart again.
"""

from __future__ import annotations

from .errors import ChartError, FieldError, first_line
from .moment import CHART_OPTIONS, FLOW_OPTIONS, Moment, check_target_after_birth
from .names import DEFAULT_LANGUAGE
from .profile import Profile
from .readings import SCHEMA, document_builder
from .request import _PendingMoment

# How many ages a palace lists for the small limit, which comes back every twelve years.
SMALL_LIMIT_ROUNDS = 10

_MODULE_ERRORS = (RuntimeError, ValueError, KeyError, TypeError, OverflowError)


def cast(profile: Profile, birth, target=None):
    """Creates the native chart for a birth and, with a target, lays its flows.
    Returns (chart, set_flow result or None).

    birth, target: Moments, or the request model's MomentRequests. A birth and target both
    read from civil or lunar times (their UTC instants known) are cast natively in one call:
    the calendar computes their facts again beside the engine, which reads them as a record,
    not back from the moments' dicts (the same facts: tests/python/test_instant_cast.py).
    Anything refused there is cast again the usual way, whose errors name the field. A moment
    given with facts beyond the calendar's (an effective month, lunar pillars) is cast from
    its facts: the engine reads them, the calendar does not give them."""
    if _natively(birth) and (target is None or _natively(target)):
        done = _cast_instants(profile, birth, target)
        if done is not None:
            return done
    birth, target = _moment_of(birth), _moment_of(target)
    if birth.gender is None:
        raise FieldError("missing (expected 0 or \"male\", 1 or \"female\")",
                         source=birth.source, field="gender")
    try:
        chart = profile.context.create_chart(
            birth.facts, birth.instant_object(), birth.civil_time_object(), birth.gender,
            **birth.options)
    except _MODULE_ERRORS as e:
        raise engine_error(e, birth) from None
    flow = None
    if target is not None:
        flow = lay_flow(chart, birth, target)
    return chart, flow


def _natively(request) -> bool:
    return _resolved(request) and _calendar_only(request.moment)


def _resolved(request) -> bool:
    return getattr(request, "utc_seconds", None) is not None and request.zone_offset is not None


def _moment_of(value):
    """The Moment of a MomentRequest, or the value itself."""
    return getattr(value, "moment", value)


def _cast_instants(profile: Profile, birth, target):
    """(chart, set_flow result or None) from the UTC instants, or None when the native cast
    refuses them (the dict path then says why, naming the field)."""
    import _ziwei_readings

    b = birth.moment
    if b.gender is None:
        return None
    try:
        if target is None:
            chart, birth_facts, _, flow = _ziwei_readings.cast_instant(
                profile.context, birth.utc_seconds, b.gender,
                (birth.zone_offset, *birth.conventions.codes()), natal_options=b.options)
        else:
            chart, birth_facts, target_facts, flow = _ziwei_readings.cast_instant(
                profile.context, birth.utc_seconds, b.gender,
                (birth.zone_offset, *birth.conventions.codes()), target.utc_seconds,
                (target.zone_offset, *target.conventions.codes()), b.options,
                target.moment.options)
    except _MODULE_ERRORS:
        return None
    # The calendar's facts of both instants, computed for the cast: a moment whose facts
    # wait until read takes these (its document shows them) rather than computing them again.
    if type(b) is _PendingMoment:
        b.settle(birth_facts)
    if target is not None and type(target.moment) is _PendingMoment:
        target.moment.settle(target_facts)
    return chart, flow


def lay_flow(chart, birth: Moment, target: Moment) -> dict:
    """set_flow for a target, with the engine's refusals as ChartError or FieldError."""
    check_target_after_birth(birth, target)
    try:
        return chart.set_flow(target.facts, target.instant_object(),
                              target.civil_time_object(), **target.options)
    except _MODULE_ERRORS as e:
        raise engine_error(e, target) from None


def engine_error(e: BaseException, moment: Moment) -> Exception:
    """The engine's refusal of a moment whose fields each passed their own checks, as one line
    that names the fields involved."""
    text = first_line(e)
    facts = moment.facts
    if text.startswith("Ziwei resolve effective lunar month"):
        date = (f"{facts.get('lunar_year')}-{facts.get('lunar_month')}-{facts.get('lunar_day')}"
                + (" leap" if facts.get("lunar_is_leap") else ""))
        return ChartError("has no effective lunar month under leap_month_strategy "
                          f"{moment.options.get('leap_month_strategy')} (the engine refused it)",
                          source=moment.source, field="facts.lunar_year/lunar_month/lunar_day",
                          value=date)
    if text == "flow target is before the Ziwei birth year":
        return ChartError("the target's year is before the birth year (a flow target must "
                          "come after the birth)", source=moment.source, field="facts.lunar_year",
                          value=facts.get("lunar_year"))
    if text == "Ziwei solar year does not match its year pillar":
        return ChartError("names no year at or just before civil_time.year "
                          f"{moment.civil_time[0]}", source=moment.source,
                          field="facts.solar_pillars[0]",
                          value=(facts.get("solar_pillars") or [None])[0])
    if text.endswith(": invalid argument") and text.startswith(("ZiweiContext.", "Ziwei ")):
        return ChartError(f"the engine refused these facts together ({text}): check the "
                          "pillars against the lunar date and solar_day_from_previous_jie",
                          source=moment.source, field="facts")
    if isinstance(e, KeyError):
        return FieldError("missing", source=moment.source, field=f"facts.{e.args[0]}"
                          if e.args else "facts")
    if "Unable to cast" in text or isinstance(e, TypeError):
        return FieldError("a value the engine cannot read", source=moment.source, field="facts")
    return ChartError(text, source=moment.source)


def build_document(profile: Profile, birth: Moment, target: Moment | None = None,
                   lang: str = DEFAULT_LANGUAGE, display: dict | None = None) -> dict:
    """Casts the chart and returns the whole chart as plain data, its names in `lang`
    ("zh-Hans", "zh-Hant", "en", "vi", "ko" or "ja") and each display group of stars as
    `display` chooses. birth, target: Moments or MomentRequests, as cast takes them."""
    chart, flow = cast(profile, birth, target)
    return describe_chart(profile, chart, _moment_of(birth), _moment_of(target), flow, lang,
                          display)


def build_document_json(profile: Profile, birth: Moment, target: Moment | None = None,
                        lang: str = DEFAULT_LANGUAGE, display: dict | None = None,
                        indent: int | None = None) -> bytes:
    """The same document as UTF-8 JSON text, written natively: the bytes of
    json.dumps(build_document(...), ensure_ascii=False, allow_nan=False, indent=indent)."""
    chart, flow = cast(profile, birth, target)
    return describe_chart_json(profile, chart, _moment_of(birth), _moment_of(target), flow,
                               lang, display, indent)


def document_json_of(profile: Profile, request, lang: str = DEFAULT_LANGUAGE,
                     display: dict | None = None, indent: int | None = None) -> bytes | None:
    """build_document_json's bytes for a ChartRequest (the request model's birth and target)
    read from civil or lunar times: the calendar's facts, the chart, its flows and the document
    in one native call, the interpreter free meanwhile. None when the request cannot go that
    way (explicit facts, or anything the native cast refuses): build_document_json then says
    why, naming the field. An unknown lang or display choice raises OptionError first."""
    import _ziwei_readings

    builder = document_builder(profile, lang, display)
    row = native_document_row(request)
    if row is None:
        return None
    return _ziwei_readings.instant_document_json(builder, profile.context,
                                                 profile_entry(profile), row,
                                                 SMALL_LIMIT_ROUNDS, indent)


# The calendar's facts, in its order: a moment holding just these shows what the calendar
# computes from its instant (an object's facts may add members that change the chart).
_CALENDAR_FACTS = ("solar_pillars", "lunar_year", "lunar_month", "lunar_day", "lunar_is_leap",
                   "lunar_month_name", "solar_day_from_previous_jie", "lunar_month_sequence")


def native_document_row(request, row_json: str | None = None) -> tuple | None:
    """What the native document call takes of a ChartRequest (and the row's own columns as
    JSON text, for a batch line), or None for one that goes the usual way."""
    head = _native_birth(request.birth)
    if head is None:
        return None
    if request.target is None:
        return (*head, None, None, None, None, row_json)
    tail = _native_target(request.target)
    return None if tail is None else (*head, *tail, row_json)


def native_record_row(request, own_birth: bool, row_json: str | None) -> tuple | None:
    """What the native record part takes of a ChartRequest read from civil or lunar times,
    or None for one that goes the usual way. own_birth: the row gave its birth as an object
    or file, which may name facts of its own that the record then shows."""
    birth, target = request.birth, request.target
    if own_birth or not _resolved(birth) or birth.moment.gender is None:
        return None
    natal = _natal_columns(birth)
    if target is None:
        return (*natal, None, None, None, row_json)
    if not _natively(target):  # an object may add facts: the usual way reads them
        return None
    return (*natal, *_target_columns(target), row_json)


def native_plain_row(plain: tuple, row_json: str | None) -> tuple:
    """native_record_row of a row read by request.read_plain_row: the same columns, from its
    instants."""
    conventions, gender, (utc, offset), target = plain
    codes = conventions.codes()
    if target is None:
        return (utc, (offset, *codes), gender, CHART_OPTIONS, None, None, None, row_json)
    return (utc, (offset, *codes), gender, CHART_OPTIONS, target[0], (target[1], *codes),
            FLOW_OPTIONS, row_json)


def _natal_columns(birth) -> tuple:
    # UTC seconds, (zone offset, *conventions codes), gender, options: the natal columns of
    # both native rows.
    moment = birth.moment
    return (birth.utc_seconds, (birth.zone_offset, *birth.conventions.codes()), moment.gender,
            moment.options)


def _target_columns(target) -> tuple:
    return (target.utc_seconds, (target.zone_offset, *target.conventions.codes()),
            target.moment.options)


def _native_birth(birth) -> tuple | None:
    # native_document_row's birth columns, or None.
    if not _natively(birth) or birth.moment.gender is None:
        return None
    return (*_natal_columns(birth), birth.moment.label)


def _native_target(target) -> tuple | None:
    # native_document_row's target columns, or None.
    if not _natively(target) or target.moment.gender is not None:
        return None
    return (*_target_columns(target), target.moment.label)


class BirthDocuments:
    """document_json_of for one birth under one profile, language and display choices, with
    one flow target after another (a page stepping through a life's years): the birth's
    columns are worked out and its natal chart cast once. An unknown lang or display choice
    raises OptionError when made."""

    __slots__ = ("_profile", "_builder", "_head", "_entry", "_kept")

    def __init__(self, profile: Profile, birth, lang: str = DEFAULT_LANGUAGE,
                 display: dict | None = None):
        import _ziwei_readings

        self._profile = profile
        self._builder = document_builder(profile, lang, display)
        self._head = _native_birth(birth)
        self._entry = profile_entry(profile)
        self._kept = None if self._head is None else _ziwei_readings.KeptBirth.make(
            self._builder, profile.context, self._entry, self._head, SMALL_LIMIT_ROUNDS)

    def document_json(self, target) -> bytes | None:
        """document_json_of's bytes for the birth and this target (a MomentRequest), or None
        when they cannot go that way."""
        import _ziwei_readings

        if self._head is None or (tail := _native_target(target)) is None:
            return None
        profile = self._profile
        entry = profile_entry(profile)
        if self._kept is not None and entry is self._entry:  # the profile is as it was
            return self._kept.document_json(tail)
        return _ziwei_readings.instant_document_json(self._builder, profile.context, entry,
                                                     (*self._head, *tail, None),
                                                     SMALL_LIMIT_ROUNDS, None)

    def document_parts(self, target) -> tuple[bytes, bytes] | None:
        """document_json's bytes in two parts, (everything before the flow's value, the
        rest), the first part shared by every target of the birth that counts years the same
        way (nothing of it is copied per target); None as document_json."""
        if self._head is None or (tail := _native_target(target)) is None:
            return None
        if self._kept is not None and profile_entry(self._profile) is self._entry:
            return self._kept.document_parts(tail)
        body = self.document_json(target)
        return None if body is None else (b"", body)


def _calendar_only(moment: Moment) -> bool:
    # A moment whose facts wait for the calendar has no others.
    return type(moment) is _PendingMoment or tuple(moment.facts) == _CALENDAR_FACTS


def describe_chart(profile: Profile, chart, birth: Moment, target: Moment | None,
                   flow: dict | None, lang: str = DEFAULT_LANGUAGE,
                   display: dict | None = None) -> dict:
    """The document of a cast chart (and its flows when flow is the set_flow result)."""
    builder = document_builder(profile, lang, display)
    return builder.document(*_document_args(profile, chart, birth, target, flow))


def describe_chart_json(profile: Profile, chart, birth: Moment, target: Moment | None,
                        flow: dict | None, lang: str = DEFAULT_LANGUAGE,
                        display: dict | None = None, indent: int | None = None) -> bytes:
    """describe_chart's document as UTF-8 JSON text, written natively (json.dumps's bytes)."""
    builder = document_builder(profile, lang, display)
    return builder.document_json(*_document_args(profile, chart, birth, target, flow),
                                 indent=indent)


def _document_args(profile: Profile, chart, birth: Moment, target: Moment | None,
                   flow: dict | None) -> tuple:
    # With flows, the builder reads what set_flow told (and the target's day pillar) from
    # the chart itself; the result dict only says that the document has flows.
    boundary = target.options.get("boundary", 1) if target is not None else 1
    return (chart, profile_entry(profile), _moment_form(birth), boundary, SMALL_LIMIT_ROUNDS,
            None if flow is None else _moment_form(target))


def profile_entry(profile: Profile) -> dict:
    """The document's "profile": the profile's name, catalog generation and selection."""
    # The builder copies what it is given: the document's selection is its own, and one
    # entry serves every document of the profile. It is made again for a profile whose
    # context or selection is not the one it was made of (a profile copied and compiled for
    # another selection carries its base's entry).
    kept = profile.__dict__.get("_entry")
    if kept is not None and kept[0] is profile.context and kept[1] is profile.selection:
        return kept[2]
    entry = {"name": profile.name, "generation": profile.generation,
             "selection": profile.selection}
    profile._entry = (profile.context, profile.selection, entry)
    return entry


def _moment_form(moment: Moment):
    """What the builder takes for a moment: a Moment itself, whose JSON form it writes as
    Moment.as_json does, or the JSON form of anything else that stands for one."""
    return moment if isinstance(moment, Moment) else moment.as_json()
