"""Fixed names: stems, branches, palaces, bureaus, brightness levels, transforms."""

from __future__ import annotations

STEMS = ("jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui")
STEMS_ZH = "甲乙丙丁戊己庚辛壬癸"
BRANCHES = ("zi", "chou", "yin", "mao", "chen", "si", "wu", "wei", "shen", "you", "xu", "hai")
BRANCHES_ZH = "子丑寅卯辰巳午未申酉戌亥"

# Palace k stands k branches backward of the life palace.
PALACES = (
    ("life", "命宫", "Life"),
    ("siblings", "兄弟", "Siblings"),
    ("spouse", "夫妻", "Spouse"),
    ("children", "子女", "Children"),
    ("wealth", "财帛", "Wealth"),
    ("health", "疾厄", "Health"),
    ("travel", "迁移", "Travel"),
    ("friends", "交友", "Friends"),
    ("career", "官禄", "Career"),
    ("property", "田宅", "Property"),
    ("fortune", "福德", "Fortune"),
    ("parents", "父母", "Parents"),
)

# Bureau index 0..4: (element, number, Chinese name).
BUREAUS = (
    ("water", 2, "水二局"),
    ("wood", 3, "木三局"),
    ("metal", 4, "金四局"),
    ("earth", 5, "土五局"),
    ("fire", 6, "火六局"),
)

# Brightness level codes 0..6; -1 is no level.
BRIGHTNESS = (
    ("miao", "庙"),
    ("wang", "旺"),
    ("de", "得"),
    ("li", "利"),
    ("ping", "平"),
    ("bu", "不"),
    ("xian", "陷"),
)

TRANSFORM_KINDS = ("lu", "quan", "ke", "ji")
TRANSFORMS_ZH = "禄权科忌"
# Transform mark bits 0..11 come in three groups of lu, quan, ke, ji.
TRANSFORM_SOURCES = ("birth_year", "palace_stem", "opposite_stem")
TRANSFORM_SOURCE_PREFIX = ("", "自", "对")

CATEGORIES = ("major", "lucky", "minor", "malefic", "cycle", "other")

FLOW_LEVELS = (
    ("decade", "大限", "限"),
    ("yearly", "流年", "年"),
    ("monthly", "流月", "月"),
    ("daily", "流日", "日"),
    ("hourly", "流时", "时"),
)

GENDERS = (("male", "男"), ("female", "女"))

LUNAR_MONTHS_ZH = ("正", "二", "三", "四", "五", "六", "七", "八", "九", "十", "冬", "腊")
_DIGITS_ZH = "一二三四五六七八九十"


def ganzhi(stem: int, branch: int) -> str:
    """Pinyin of a stem-branch pair, such as "jia-zi"."""
    return f"{STEMS[stem]}-{BRANCHES[branch]}"


def ganzhi_zh(stem: int, branch: int) -> str:
    return STEMS_ZH[stem] + BRANCHES_ZH[branch]


def lunar_day_zh(day: int) -> str:
    """初一 .. 初十, 十一 .. 二十, 廿一 .. 三十; other numbers as digits."""
    if not 1 <= day <= 30:
        return str(day)
    if day <= 10:
        return "初" + _DIGITS_ZH[day - 1]
    if day == 20:
        return "二十"
    if day == 30:
        return "三十"
    tens, units = divmod(day, 10)
    return ("十" if tens == 1 else "廿") + _DIGITS_ZH[units - 1]


def lunar_month_zh(month: int, leap: bool) -> str:
    if not 1 <= month <= 12:
        return f"{month}月"
    return ("闰" if leap else "") + LUNAR_MONTHS_ZH[month - 1] + "月"


def pillar_byte(value: object) -> object:
    """A pillar given as "stem-branch" pinyin or two Chinese characters becomes its byte
    stem * 16 + branch; any other value is returned unchanged for the module to judge."""
    if not isinstance(value, str):
        return value
    text = value.strip()
    if len(text) == 2 and text[0] in STEMS_ZH and text[1] in BRANCHES_ZH:
        stem, branch = STEMS_ZH.index(text[0]), BRANCHES_ZH.index(text[1])
    else:
        parts = text.lower().split("-")
        if len(parts) != 2 or parts[0] not in STEMS or parts[1] not in BRANCHES:
            raise ValueError(f"pillar '{value}' is not a stem-branch pair such as 'jia-zi'")
        stem, branch = STEMS.index(parts[0]), BRANCHES.index(parts[1])
    if stem % 2 != branch % 2:
        raise ValueError(f"pillar '{value}' pairs a stem and a branch of different parity")
    return stem * 16 + branch
