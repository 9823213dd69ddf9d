"""The stand-in core module's time types."""

import pytest


def test_calendar_date_time_by_position_and_keyword(core):
    a = core.CalendarDateTime(1990, 5, 17, 23, 30, 0)
    b = core.CalendarDateTime(year=1990, month=5, day=17, hour=23, minute=30, second=0)
    assert a == b
    assert (a.year, a.month, a.day, a.hour, a.minute, a.second) == (1990, 5, 17, 23, 30, 0)
    assert repr(a) == "CalendarDateTime(1990, 5, 17, 23, 30, 0)"
    assert a != core.CalendarDateTime(1990, 5, 17, 22, 30, 0)


def test_split_julian_date(core):
    d = core.SplitJulianDate(2448029, 0.25)
    assert (d.day, d.fraction) == (2448029, 0.25)
    assert d == core.SplitJulianDate(day=2448029, fraction=0.25)
    assert repr(d) == "SplitJulianDate(2448029, 0.25)"


@pytest.mark.parametrize("field", ["year", "hour"])
def test_fields_are_read_only(core, field):
    t = core.CalendarDateTime(2000)
    with pytest.raises(AttributeError):
        setattr(t, field, 1)
