#!/usr/bin/env python3
"""Generate the 中州 (Zhongzhou) school's Zi Wei Dou Shu rule profile.

The school's rules as 王亭之 teaches them, written into profiles/zhongzhou/ from the
standard generator's tables (tools/gen_standard_profile.py) with the school's departures
applied: its star list, brightness table, four transforms and default placements. Every
departure is stated once below, with its source, and listed in the profile's README.

    python3 tools/gen_zhongzhou_profile.py            # write the files
    python3 tools/gen_zhongzhou_profile.py --check    # exit 1 if files are stale
"""

from __future__ import annotations

import pathlib
import sys

import gen_standard_profile as std
from gen_standard_profile import BRANCH_HAN, STEM_HAN, STEMS, Star

OUT_DIR = std.ROOT / "profiles" / "zhongzhou"
Y = "lunar.year_branch"

# ---------------------------------------------------------------------------
# Stars.  The standard list, with the school's departures:
# - 截空 is one star: the split form (截路, 空亡) is not on the list;
# - 天伤 and 天使 swap for yin-year men and yang-year women (the standard's by_gender
#   option is the school's option1; the standard's fixed rule stays as option "fixed");
# - the 岁前 ring has 岁破 where the standard ring has 大耗 (natal and flow year);
# - 大耗 is a star of its own, after 天厨.

DROPPED = {"jielu", "kongwang"}
RENAMED = {"suiqian_dahao": ("suiqian_suipo", "岁破"),
           "liu_suiqian_dahao": ("liu_suiqian_suipo", "岁破")}
SWAPPED = {"tianshang", "tianshi"}   # option1 <- by_gender, fixed <- option1


def dahao(y: int) -> int:
    """大耗: the branch opposite the year branch, then one forward for a yang year branch
    and one backward for a yin one (zi year wei, chou year wu, yin year you, ...)."""
    return (y + 6 + (1 if y % 2 == 0 else -1)) % 12


def copy_star(s: Star, key: str | None = None, name: str | None = None) -> Star:
    c = Star(key or s.key, name or s.name, s.category, flow=s.flow)
    c.rules = list(s.rules)
    return c


def school_stars(stars: list[Star]) -> list[Star]:
    out = []
    for s in stars:
        if s.key in DROPPED:
            continue
        if s.key in RENAMED:
            out.append(copy_star(s, *RENAMED[s.key]))
        elif s.key in SWAPPED:
            c = copy_star(s)
            by_option = {option: rule for option, *rule in s.rules}
            c.rules = [("option1", *by_option["by_gender"]), ("fixed", *by_option["option1"])]
            out.append(c)
        else:
            out.append(s)
        if s.key == "tianchu":
            out.append(Star("dahao", "大耗", "minor").rule(
                [Y], dahao, "opposite the year branch, then one forward for a yang year "
                "branch, one backward for a yin one: zi wei, chou wu, yin you, mao shen, "
                "chen hai, si xu, wu chou, wei zi, shen mao, you yin, xu si, hai chen"))
    return out


NATAL = school_stars(std.NATAL)
FLOW = school_stars(std.FLOW)
YEARLY = {RENAMED.get(k, (k,))[0] for k in std.YEARLY_FLOW_STARS}

# ---------------------------------------------------------------------------
# Brightness: the school's table is the standard's 全书 table with the cells of the
# standard's "zhongzhou" option (one source for both); the 全书 table stays as option
# "quanshu".

CELLS = std.BRIGHTNESS_OPTIONS["zhongzhou"]
BRIGHTNESS = {}
for key, text in std.BRIGHTNESS.items():
    row = list(text)
    for branch, level in CELLS.get(key, {}).items():
        row[branch] = level
    BRIGHTNESS[key] = "".join(row)
BRIGHTNESS_OPTIONS = {"quanshu": {
    key: {b: std.BRIGHTNESS[key][b] for b in cells} for key, cells in CELLS.items()}}
# Where each of the school's cells comes from.
CELL_SOURCES = {
    ("ziwei", std.CHEN): "column", ("ziwei", std.XU): "column",
    ("tianfu", std.YOU): "column", ("tianfu", std.MAO): "column",
}
COLUMN = ("王亭之, 《王亭之談斗數與玄空》, 縱談斗數 41 「南北分野在何宮」: the school "
          "divides the dippers at 辰 and 戌, so 紫微 loses its place in 辰 (落陷) and "
          "戌 (平閑), 天府 in 酉 (落陷) and 卯 (平閑)")
EARLIER = ("the levels this project's standard profile carried as its zhongzhou "
           "option before this profile (not found in a printed table of the school "
           "in this work; see the notes of the profile's issue)")

# ---------------------------------------------------------------------------
# Four transforms: the school's 戊 takes 太阳 for ke (not 右弼) and its 庚 is 太阳 禄,
# 武曲 权, 天府 科, 天同 忌; the other schools' readings stay as options.

SIHUA = dict(std.SIHUA)
SIHUA["wu"] = ("tanlang", "taiyin", "taiyang", "tianji")
SIHUA["geng"] = ("taiyang", "wuqu", "tianfu", "tiantong")
SIHUA_OPTIONS = {
    "wu_youbi": ("wu", std.SIHUA["wu"],
                 "wu: tanlang lu, taiyin quan, youbi ke, tianji ji (the 全书)"),
    "geng_taiyin": ("geng", std.SIHUA["geng"],
                    "geng: taiyang lu, wuqu quan, taiyin ke, tiantong ji (the standard "
                    "profile's default)"),
    "geng_tongyin": ("geng", std.SIHUA_OPTIONS["geng_tongyin"][1],
                     std.SIHUA_OPTIONS["geng_tongyin"][2]),
    "ren_tianfu": ("ren", std.SIHUA_OPTIONS["ren_tianfu"][1],
                   std.SIHUA_OPTIONS["ren_tianfu"][2]),
}

# ---------------------------------------------------------------------------
# What each option means here: the standard's words, but for the options that are the
# school's own or that name the standard's rule as another school's.

STANDARD_WORDS = {(c, o): (labels, descriptions)
                  for c, o, labels, descriptions in std.OPTION_WORDS}
WORDS = {key: key + words for key, words in STANDARD_WORDS.items()}
WORDS[("placement", "option1")] = (
    "placement", "option1", ("中州派", "中州派", "Zhongzhou school"),
    ("各星安法依中州派：阴男阳女天伤在疾厄、天使在交友",
     "各星安法依中州派：陰男陽女天傷在疾厄、天使在交友",
     "Every star placed as the Zhongzhou school places it: for yin-year males and yang-year "
     "females Tian Shang stands in the health palace and Tian Shi in the friends palace"))
WORDS[("placement", "fixed")] = (
    "placement", "fixed", ("伤使不分男女", "傷使不分男女", "Shang and Shi fixed"),
    ("天伤恒在交友、天使恒在疾厄，不分男女（《全书》）",
     "天傷恆在交友、天使恆在疾厄，不分男女（《全書》）",
     "Tian Shang always in the friends palace and Tian Shi in the health palace, as the "
     "Complete Book places them"))
WORDS[("brightness", "option1")] = (
    ("brightness", "option1") + STANDARD_WORDS[("brightness", "zhongzhou")])
WORDS[("brightness", "quanshu")] = (
    ("brightness", "quanshu") + STANDARD_WORDS[("brightness", "option1")])
WORDS[("sihua", "option1")] = (
    "sihua", "option1", ("中州派", "中州派", "Zhongzhou school"),
    ("十干四化依中州派：戊干太阳科、庚干天府科", "十干四化依中州派：戊干太陽科、庚干天府科",
     "The four transforms of the Zhongzhou school: Tai Yang ke for wu, Tian Fu ke for geng"))
WORDS[("sihua", "wu_youbi")] = (
    "sihua", "wu_youbi", ("戊干右弼科", "戊干右弼科", "Wu: You Bi ke"),
    ("戊干：贪狼禄、太阴权、右弼科、天机忌（《全书》）", "戊干：貪狼祿、太陰權、右弼科、天機忌（《全書》）",
     "Wu: Tan Lang lu, Tai Yin quan, You Bi ke, Tian Ji ji (the Complete Book)"))
WORDS[("sihua", "geng_taiyin")] = (
    "sihua", "geng_taiyin", ("庚干太阴科", "庚干太陰科", "Geng: Tai Yin ke"),
    ("庚干：太阳禄、武曲权、太阴科、天同忌", "庚干：太陽祿、武曲權、太陰科、天同忌",
     "Geng: Tai Yang lu, Wu Qu quan, Tai Yin ke, Tian Tong ji (the standard profile's)"))
OPTION_WORDS = [WORDS[key] for key in (
    ("placement", "option1"), ("placement", "geng_with_xin"), ("placement", "by_month"),
    ("placement", "gender_direction"), ("placement", "fixed"), ("longevity", "option1"),
    ("longevity", "earth_with_fire"), ("brightness", "option1"), ("brightness", "quanshu"),
    ("sihua", "option1"), ("sihua", "wu_youbi"), ("sihua", "geng_taiyin"),
    ("sihua", "geng_tongyin"), ("sihua", "ren_tianfu"), ("masters", "option1"))]

RULES = std.Rules(
    tool="gen_zhongzhou_profile.py", natal=NATAL, flow=FLOW, yearly=YEARLY, display={},
    brightness=BRIGHTNESS, brightness_options=BRIGHTNESS_OPTIONS,
    brightness_shadow=std.BRIGHTNESS_SHADOW, sihua=SIHUA, sihua_options=SIHUA_OPTIONS,
    # The format reads the life master by the life palace branch only (see the README).
    life_master=std.LIFE_MASTER, body_master=std.BODY_MASTER, option_words=OPTION_WORDS)

# ---------------------------------------------------------------------------
# README: prose as text, tables generated.

README = """\
# 中州 (Zhongzhou) rule profile

The rules of the 中州 school (中州派) of Zi Wei Dou Shu as 王亭之 teaches them in his books
and newspaper columns, as data for `_ziwei_native`. Choose it by name:
`ziwei chart ... --profile zhongzhou`, `ziwei.cast(..., profile="zhongzhou")`, or the
profile list of the page. Every file here is written by `tools/gen_zhongzhou_profile.py`
from the standard generator's tables with the school's departures applied; edit the
generator and run it again (`--check` tells whether the files are current).

Everything not listed below is as in the standard profile (`../standard/README.md`): the
star placements, the life stages, the 博士 and 将前 rings, the flow stars, the masters.
`option1` is the school's rule; the other options are the other schools' readings.

## Sources

- 王亭之, 《王亭之談斗數與玄空》 (his newspaper columns on Dou Shu): 縱談斗數 41
  「南北分野在何宮」 for the school's levels of 紫微 and 天府.
- 王亭之's teaching of the school's four transforms of 戊 and 庚, as a published
  comparison of the schools' disputed stems gives it (tzuweidoushu.com, "Methodology":
  中州派 戊 化科 太阳, 庚 化科 天府).
- The school's star list and placement verses (岁前 ring with 岁破, 大耗, 截空 as one star,
  天伤 and 天使 by yin/yang and gender, 命主 by the year branch) as the school's 安星法 is
  commonly reported; no printed page of it was at hand to check them against, and the
  notes of the profile's issue say so rule by rule.

## Departures from the standard profile

| rule | standard profile | this profile (option1) | other options here |
|---|---|---|---|
{departures}

## Rules the rule-file format cannot express

- **命主 by the birth year's branch.** The school reads the life master by the birth year's
  branch (子 贪狼, 丑亥 巨门, 寅戌 禄存, 卯酉 文曲, 辰申 廉贞, 巳未 武曲, 午 破军); the
  rule files give a master table that the engine always reads by the life palace's branch.
  This profile keeps the standard table (the same twelve stars by the life palace branch),
  so its life master is the standard one until the format can name the table's input.
  The body master is read by the year branch in both schools and is the same.

## Brightness

Levels as in the standard profile (0 庙 .. 6 陷, – none). The school's table, zi .. hai:

| star | {branch_head} |
|---|{branch_rule}
{brightness_rows}

The cells where it departs from the 全书 table (option `quanshu` gives the 全书 cells;
select it with `{{"brightness_default": "quanshu"}}` or per star):

| star | branch | 全书 (`quanshu`) | 中州 (option1) | source |
|---|---|---|---|---|
{cell_rows}

## Four transforms

| stem | lu 禄 | quan 权 | ke 科 | ji 忌 |
|---|---|---|---|---|
{sihua_rows}

Options (each a whole ten-stem table equal to option1 but for its stem; select one with
`{{"sihua": {{"<stem>": "<option>"}}}}` or `{{"sihua_default": "<option>"}}`):

{sihua_options}
"""


def star_name(key: str) -> str:
    return next(s.name for s in NATAL if s.key == key)


def departures() -> str:
    rows = [
        ("截空", "截空 shown; 截路 and 空亡 placed as well (display `jiekong=split`)",
         "截空 alone: the stem couple's pair branch with the year stem's yin/yang", "—"),
        ("天伤, 天使", "天伤 in 交友, 天使 in 疾厄 (option1); `by_gender` swaps them",
         "天伤 in 交友 and 天使 in 疾厄 for yang-year men and yin-year women, swapped "
         "for yin-year men and yang-year women", "`fixed`: the standard's"),
        ("岁前 ring, step 6", "大耗 `suiqian_dahao`, flow `liu_suiqian_dahao`",
         "岁破 `suiqian_suipo`, flow `liu_suiqian_suipo` (the same branch: opposite the "
         "year branch)", "—"),
        ("大耗", "in the 岁前 ring only",
         "a star of its own, `dahao`: opposite the year branch, then one forward for a "
         "yang year branch, one backward for a yin one", "—"),
        ("劫杀, 龙德", "劫煞 in the 将前 ring (step 5), 龙德 in the 岁前 ring (step 7)",
         "the same: the school's 劫杀 stands where the 将前 ring's 劫煞 does (申子辰 巳, "
         "巳酉丑 寅, 寅午戌 亥, 亥卯未 申) and its 龙德 is the 岁前 ring's", "—"),
        ("brightness", "the 全书 table", "the school's table (below)", "`quanshu`"),
        ("transforms 戊", "贪狼 太阴 右弼 天机", "贪狼 太阴 太阳 天机", "`wu_youbi`"),
        ("transforms 庚", "太阳 武曲 太阴 天同", "太阳 武曲 天府 天同",
         "`geng_taiyin`, `geng_tongyin`"),
        ("命主", "by the life palace branch",
         "by the birth year's branch in the school; not expressible (below), so as the "
         "standard", "—"),
    ]
    return "\n".join(f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows)


def gen_readme() -> str:
    cells = []
    for key, changed in CELLS.items():
        for branch in sorted(changed):
            source = COLUMN if CELL_SOURCES.get((key, branch)) == "column" else EARLIER
            cells.append(f"| {star_name(key)} `{key}` | {BRANCH_HAN[branch]} | "
                         f"{std.BRIGHTNESS[key][branch]} | {BRIGHTNESS[key][branch]} | "
                         f"{source} |")
    return README.format(
        departures=departures(),
        branch_head=" | ".join(BRANCH_HAN), branch_rule="---|" * 12,
        brightness_rows="\n".join(
            f"| {star_name(key)} `{key}` | "
            + " | ".join(c if c != "-" else "–" for c in text) + " |"
            for key, text in BRIGHTNESS.items()),
        cell_rows="\n".join(cells),
        sihua_rows="\n".join(f"| {stem} {STEM_HAN[i]} | " + " | ".join(SIHUA[stem]) + " |"
                             for i, stem in enumerate(STEMS)),
        sihua_options="\n".join(f"- `{option}`: {words}."
                                for option, (_s, _f, words) in SIHUA_OPTIONS.items()))


def main(argv=None):
    args = std.arguments(__doc__, OUT_DIR, argv)
    std.self_check(RULES)
    files = {**std.rule_files(RULES, "zhongzhou"), "README.md": gen_readme}
    return std.write_files(files, args.out, args.check)


if __name__ == "__main__":
    sys.exit(main())
