"""The one exception class for mistakes in the user's input."""


class ZiweiError(Exception):
    """Bad input: a missing or malformed file, bad facts, an unknown option."""


def describe_error(e: BaseException) -> str:
    """One line for an exception the module raises on bad input."""
    if isinstance(e, KeyError):
        return f"missing key {e.args[0]!r} in facts" if e.args else "missing key in facts"
    lines = str(e).strip().splitlines()
    return lines[0] if lines else type(e).__name__
