"""Companion package of the _ziwei_native module: charts out of the box.

The standard rule profile ships inside the package, so no path is needed:

    import ziwei
    birth = ziwei.load_moment("examples/birth-1990-02-10-male.json", "birth")
    doc = ziwei.build_document(ziwei.Profile(), birth)
    print(ziwei.render_text(doc))

The command ``python3 -m ziwei chart BIRTH.json`` does the same from a shell. README.md
beside this file describes the JSON input files and the JSON chart document.
"""

from .chart import SCHEMA, build_document, cast, describe_chart
from .civil import moment_from_civil, moment_from_lunar
from .errors import ZiweiError
from .moment import Moment, load_moment, parse_moment
from .profile import Profile, default_profile_path, parse_option
from .svg import render_svg
from .text import render_text

__all__ = ["SCHEMA", "Moment", "Profile", "ZiweiError", "build_document", "cast",
           "default_profile_path", "describe_chart", "load_moment", "moment_from_civil",
           "moment_from_lunar", "parse_moment",
           "parse_option", "render_svg", "render_text"]
