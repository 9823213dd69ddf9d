#!/usr/bin/env python3
"""Writes the compiled form fuzzer's seeds that need no profile (fuzz/corpus/compiled_form_fuzz/).

Each seed is the harness's control byte (its low three bits zero: the file is decoded as it
is; otherwise the harness first writes the trailing digest again) and a file in the compiled
form's layout: "ZWCF", u32 version, u32 source count, per source {u32
length and bytes of its path, u64 length, u64 FNV-1a digest}, the catalog, u64 FNV-1a digest of
every byte before it; every integer little-endian. These seeds stop at the door (the digest,
the version, the sources); the seed that reaches the catalog fields is the fixture's own
compiled form, which tools/run-fuzz has the encoder write at run time.

    fuzz/make_compiled_form_seeds.py [--check]
"""

from __future__ import annotations

import pathlib
import struct
import sys

import seed_files  # beside this script

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus" / "compiled_form_fuzz"
AS_IS, RESEAL = b"\x00", b"\x01"


def fnv1a(data: bytes) -> int:
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) % 2**64
    return h


def u32(v: int) -> bytes:
    return struct.pack("<I", v)


def u64(v: int) -> bytes:
    return struct.pack("<Q", v)


def text(s: str) -> bytes:
    data = s.encode()
    return u32(len(data)) + data


# A catalog of nothing: no star, no rule, no word.
EMPTY_CATALOG = (u32(0) + u64(0) + text("") * 5 + u32(0) * 3 + u32(0) * 4 + u32(0) * 2
                 + u32(0) * 3 + text("") * 5)


def form(sources: list[tuple[str, bytes]], version: int = 1, body: bytes = EMPTY_CATALOG) -> bytes:
    head = b"ZWCF" + u32(version) + u32(len(sources))
    for path, data in sources:
        head += text(path) + u64(len(data)) + u64(fnv1a(data))
    content = head + body
    return content + u64(fnv1a(content))


SEEDS = {
    "cut-short": AS_IS + b"ZWCF" + u32(1) + u32(0),
    "digest-wrong": AS_IS + form([("", b"")])[:-1] + b"\x00",
    "other-version": RESEAL + form([("", b"")], version=2),
    "no-source": RESEAL + form([]),
    # Sealed as written: stops where the profile's bytes differ from an empty file's.
    "profile-changed": AS_IS + form([("", b""), ("stars.toml", b"")]),
    "rule-file-missing": RESEAL + form([("", b""), ("no-such-file.toml", b"")]),
}


def main() -> int:
    return seed_files.main(__doc__.splitlines()[0], CORPUS, SEEDS)


if __name__ == "__main__":
    sys.exit(main())
