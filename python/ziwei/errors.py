"""The one exception class for mistakes in the user's input."""


class ZiweiError(Exception):
    """Bad input: a missing or malformed file, bad facts, an unknown option."""
