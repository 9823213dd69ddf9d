"""The fuzzers' seed scripts share this: write the generated seeds into a corpus folder, or
with --check fail when the committed seeds differ from them."""

from __future__ import annotations

import argparse
import pathlib
import sys


def main(description: str, corpus: pathlib.Path, seeds: dict[str, bytes]) -> int:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--check", action="store_true",
                        help="fail if the committed seeds differ from the generated ones")
    check = parser.parse_args().check
    stale = []
    for name, data in seeds.items():
        path = corpus / name
        if check:
            if not path.is_file() or path.read_bytes() != data:
                stale.append(name)
        else:
            corpus.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
    if stale:
        script = pathlib.Path(sys.argv[0]).stem
        print(f"{script}: stale seeds: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0
