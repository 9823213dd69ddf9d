#!/usr/bin/env python3
"""Generate the standard (mainstream school) Zi Wei Dou Shu rule profile.

Every placement table is computed here from the traditional rule and written
as TOML into profiles/standard/, together with the brightness, transform and
master tables and a README describing each rule.  Standard library only; the
output is deterministic, so running it twice gives identical files.

    python3 tools/gen_standard_profile.py            # write the files
    python3 tools/gen_standard_profile.py --check    # exit 1 if files are stale
"""

from __future__ import annotations

import argparse
import dataclasses
import itertools
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT_DIR = ROOT / "profiles" / "standard"

STEMS = ["jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui"]
STEM_HAN = "甲乙丙丁戊己庚辛壬癸"
BRANCHES = ["zi", "chou", "yin", "mao", "chen", "si",
            "wu", "wei", "shen", "you", "xu", "hai"]
BRANCH_HAN = "子丑寅卯辰巳午未申酉戌亥"

ZI, CHOU, YIN, MAO, CHEN, SI, WU, WEI, SHEN, YOU, XU, HAI = range(12)

# Input sources used by this profile and their cardinalities.
CARD = {
    "lunar.year_stem": 10,
    "lunar.year_branch": 12,
    "lunar.hour_branch": 12,
    "lunar.month_index": 12,
    "lunar.day_index": 30,
    "lunar.zheng_kong": 12,
    "anchor.bureau": 5,
    "anchor.ziwei": 12,
    "anchor.tianfu": 12,
    "anchor.life": 12,
    "anchor.body": 12,
    "birth.gender": 2,
}
FLOW_SOURCES = {"solar.year_stem", "solar.year_branch",
                "lunar.year_stem", "lunar.year_branch", "birth.gender"}

# Bureau index 0..4 stands for water 2, wood 3, metal 4, earth 5, fire 6.
BUREAU_NAMES = ["water 2", "wood 3", "metal 4", "earth 5", "fire 6"]

LIFE_STAGES = [
    ("changsheng", "长生"), ("muyu", "沐浴"), ("guandai", "冠带"),
    ("linguan", "临官"), ("diwang", "帝旺"), ("shuai", "衰"),
    ("bing", "病"), ("si", "死"), ("mu", "墓"), ("jue", "绝"),
    ("tai", "胎"), ("yang", "养"),
]
BOSHI = [
    ("boshi", "博士"), ("lishi", "力士"), ("qinglong", "青龙"),
    ("xiaohao", "小耗"), ("jiangjun", "将军"), ("zoushu", "奏书"),
    ("feilian", "飞廉"), ("xishen", "喜神"), ("bingfu", "病符"),
    ("dahao", "大耗"), ("fubing", "伏兵"), ("guanfu", "官府"),
]
JIANGQIAN = [
    ("jiangxing", "将星"), ("panan", "攀鞍"), ("suiyi", "岁驿"),
    ("xishen", "息神"), ("huagai", "华盖"), ("jiesha", "劫煞"),
    ("zaisha", "灾煞"), ("tiansha", "天煞"), ("zhibei", "指背"),
    ("xianchi", "咸池"), ("yuesha", "月煞"), ("wangshen", "亡神"),
]
SUIQIAN = [
    ("suijian", "岁建"), ("huiqi", "晦气"), ("sangmen", "丧门"),
    ("guansuo", "贯索"), ("guanfu", "官符"), ("xiaohao", "小耗"),
    ("dahao", "大耗"), ("longde", "龙德"), ("baihu", "白虎"),
    ("tiande", "天德"), ("diaoke", "吊客"), ("bingfu", "病符"),
]

# ---------------------------------------------------------------------------
# Traditional lookup tables (index = stem or branch).

LUCUN_BY_STEM = [YIN, MAO, SI, WU, SI, WU, SHEN, YOU, HAI, ZI]
# Noble stars: jia/wu/geng ox-goat, yi/ji rat-monkey, bing/ding pig-rooster,
# ren/gui rabbit-snake, xin horse-tiger.
KUI_BY_STEM = [CHOU, ZI, HAI, HAI, CHOU, ZI, CHOU, WU, MAO, MAO]
YUE_BY_STEM = [WEI, SHEN, YOU, YOU, WEI, SHEN, WEI, YIN, SI, SI]
TIANGUAN_BY_STEM = [WEI, CHEN, SI, YIN, MAO, YOU, HAI, YOU, XU, WU]
TIANFU_BLESSING_BY_STEM = [YOU, SHEN, ZI, HAI, MAO, YIN, WU, SI, WU, SI]
TIANCHU_BY_STEM = [SI, WU, ZI, SI, WU, SHEN, YIN, WU, YOU, HAI]
FEILIAN_BY_BRANCH = [SHEN, YOU, XU, SI, WU, WEI, YIN, MAO, CHEN, HAI, ZI, CHOU]
MONTH_TIANYUE = [XU, SI, CHEN, YIN, WEI, MAO, HAI, WEI, YIN, WU, XU, YIN]
# Life-stage start (changsheng) by bureau index: water, wood, metal, earth, fire.
CHANGSHENG_START = [SHEN, HAI, SI, SHEN, YIN]
CHANGSHENG_START_EARTH_WITH_FIRE = [SHEN, HAI, SI, YIN, YIN]


def triad(branch: int) -> int:
    """Index of the three-harmony group: 0 shen-zi-chen, 1 si-you-chou,
    2 yin-wu-xu, 3 hai-mao-wei."""
    return branch % 4


# Per triad (index as above): horse = the branch clashing the group's birth branch.
TIANMA_BY_TRIAD = [YIN, HAI, SHEN, SI]
XIANCHI_BY_TRIAD = [YOU, WU, MAO, ZI]
HUAGAI_BY_TRIAD = [CHEN, CHOU, XU, WEI]
JIANGXING_BY_TRIAD = [ZI, YOU, WU, MAO]
HUO_START_BY_TRIAD = [YIN, MAO, CHOU, YOU]
LING_START_BY_TRIAD = [XU, XU, MAO, XU]


def forward(stem_or_branch: int, gender: int) -> bool:
    """Yang male / yin female count forward (gender 0 male, 1 female)."""
    return stem_or_branch % 2 == gender


def guchen_group(branch: int) -> int:
    """Seasonal direction group: 0 hai-zi-chou, 1 yin-mao-chen,
    2 si-wu-wei, 3 shen-you-xu."""
    return ((branch + 1) % 12) // 3


def jiekong_pair(stem: int) -> tuple[int, int]:
    """Branch pair of the stem couple (jia-ji shen/you ... wu-gui zi/chou),
    yang branch first."""
    yang = (SHEN - 2 * (stem % 5)) % 12
    return yang, yang + 1


def jiekong(stem: int) -> int:
    # Yang stems take the yang branch of the pair, yin stems the yin one.
    return jiekong_pair(stem)[stem % 2]


# ---------------------------------------------------------------------------
# Star registry with rules.

class Star:
    def __init__(self, key, name, category, flow=False):
        self.key = key
        self.name = name
        self.category = category
        self.flow = flow
        self.rules = []          # list of (option, inputs, fn, words)
        self.brightness = None   # list of 12 levels or None (all -1)

    def rule(self, inputs, fn, words, option="option1"):
        self.rules.append((option, list(inputs), fn, words))
        return self


# Traditional characters of the simplified ones that star names use.
HANT = dict(zip(
    "丧临书伤养军凤华厨吊寿将岁带机杀气灾盖禄红绝罗贞贪贯贵诰辅钺铃长门阁阳阴飞马驿鸾龙虚",
    "喪臨書傷養軍鳳華廚弔壽將歲帶機殺氣災蓋祿紅絕羅貞貪貫貴誥輔鉞鈴長門閣陽陰飛馬驛鸞龍虛"))
# Pinyin of every character of a natal star name (readings as in these names:
# 长 chang, 将 jiang, 宿 su, 冠 guan).
PINYIN = dict(zip(
    "七三丧临书亡伏伤使光八兵养军冠凤刑力劫华博厨台右吊同咸哭喜地墓士大天太奏"
    "姚存孤官客宿寡寿封将小岁左巨巫帝带年府座廉建弼微德恩息截才指擎攀文旬旺昌"
    "星晦曲月机杀梁武死气池沐浴火灾煞狼生病白盖相破碎神禄福空符索紫红绝罗羊耗"
    "背胎虎虚蜚衰解诰贞贪贯贵路辅辰钺铃长门阁阳阴陀青鞍飞马驿魁鸾龙",
    ("qi san sang lin shu wang fu shang shi guang ba bing yang jun guan feng "
     "xing li jie hua bo chu tai you diao tong xian ku xi di mu shi da tian "
     "tai zou yao cun gu guan ke su gua shou feng jiang xiao sui zuo ju wu di "
     "dai nian fu zuo lian jian bi wei de en xi jie cai zhi qing pan wen xun "
     "wang chang xing hui qu yue ji sha liang wu si qi chi mu yu huo zai sha "
     "lang sheng bing bai gai xiang po sui shen lu fu kong fu suo zi hong jue "
     "luo yang hao bei tai hu xu fei shuai jie gao zhen tan guan gui lu fu "
     "chen yue ling chang men ge yang yin tuo qing an fei ma yi kui luan "
     "long").split()))


def name_hant(name: str) -> str:
    return "".join(HANT.get(c, c) for c in name)


def name_en(star, natal=None) -> str:
    """English name: the pinyin of the Chinese name, one capitalised word per
    character; a flow star is "Flow" and the name of the star (of `natal`, the
    standard's by default) it repeats."""
    if star.flow:
        base = next(s for s in (natal or NATAL) if s.key == NATAL_OF_FLOW.get(
            star.key, star.key[len("liu_"):]))
        return "Flow " + name_en(base)
    return " ".join(PINYIN[c].capitalize() for c in star.name)


# Sino-Vietnamese (Hán-Việt) reading of every character of a star name, by its traditional
# form: Vietnamese Tử Vi names a star by these readings, one capitalised word per character.
HANVIET = dict(zip(
    "七三亡伏使傷光八兵冠刑力劫博台右同咸哭喜喪地墓士壽大天太奏姚存孤官客宿寡封將小左"
    "巨巫帝帶年府座廉廚建弔弼微德恩息截才指擎攀文旬旺昌星晦曲書月梁機武歲死殺氣池沐"
    "流浴火災煞狼生病白相破碎神祿福空符紅索紫絕羅羊耗背胎臨華蓋虎虛蜚衰解誥貞貪貫貴"
    "路軍輔辰鈴鉞長門閣陀陰陽青鞍飛養馬驛魁鳳鸞龍",
    ("Thất Tam Vong Phục Sứ Thương Quang Bát Binh Quan Hình Lực Kiếp Bác Thai Hữu Đồng "
     "Hàm Khốc Hỷ Tang Địa Mộ Sĩ Thọ Đại Thiên Thái Tấu Diêu Tồn Cô Quan Khách Tú Quả "
     "Phong Tướng Tiểu Tả Cự Vu Đế Đới Niên Phủ Tọa Liêm Trù Kiến Điếu Bật Vi Đức Ân "
     "Tức Triệt Tài Chỉ Kình Phan Văn Tuần Vượng Xương Tinh Hối Khúc Thư Nguyệt Lương Cơ "
     "Vũ Tuế Tử Sát Khí Trì Mộc Lưu Dục Hỏa Tai Sát Lang Sinh Bệnh Bạch Tướng Phá Toái "
     "Thần Lộc Phúc Không Phù Hồng Sách Tử Tuyệt La Dương Hao Bối Thai Lâm Hoa Cái Hổ Hư "
     "Phi Suy Giải Cáo Trinh Tham Quán Quý Lộ Quân Phụ Thần Linh Việt Trường Môn Các Đà "
     "Âm Dương Thanh An Phi Dưỡng Mã Dịch Khôi Phượng Loan Long").split()))
# Names whose Tử Vi form is not the character-by-character reading.
HANVIET_NAMES = {"左輔": "Tả Phù", "長生": "Tràng Sinh"}

# Sino-Korean (hanja) reading of every character, in Hangul, before the initial-sound rule.
HANGUL = dict(zip(
    "七三亡伏使傷光八兵冠刑力劫博台右同咸哭喜喪地墓士壽大天太奏姚存孤官客宿寡封將小左"
    "巨巫帝帶年府座廉廚建弔弼微德恩息截才指擎攀文旬旺昌星晦曲書月梁機武歲死殺氣池沐"
    "流浴火災煞狼生病白相破碎神祿福空符紅索紫絕羅羊耗背胎臨華蓋虎虛蜚衰解誥貞貪貫貴"
    "路軍輔辰鈴鉞長門閣陀陰陽青鞍飛養馬驛魁鳳鸞龍",
    "칠삼망복사상광팔병관형력겁박태우동함곡희상지묘사수대천태주요존고관객숙과봉장소좌"
    "거무제대년부좌렴주건조필미덕은식절재지경반문순왕창성회곡서월량기무세사살기지목"
    "류욕화재살랑생병백상파쇄신록복공부홍삭자절라양모배태림화개호허비쇠해고정탐관귀"
    "로군보신령월장문각타음양청안비양마역괴봉란룡"))


def initial_sound(word: str) -> str:
    """Korean's initial-sound rule on a word's first syllable: ㄹ becomes ㅇ before i and
    the y-vowels and ㄴ before the others; ㄴ becomes ㅇ before i and the y-vowels
    (렴정 -> 염정, 록존 -> 녹존, 년해 -> 연해)."""
    code = ord(word[0]) - 0xAC00
    initial, rest = divmod(code, 21 * 28)
    vowel = rest // 28
    front = vowel in (2, 3, 6, 7, 12, 17, 20)  # ㅑ ㅒ ㅕ ㅖ ㅛ ㅠ ㅣ
    if initial == 5:  # ㄹ
        initial = 11 if front else 2
    elif initial == 2 and front:  # ㄴ
        initial = 11
    return chr(0xAC00 + initial * 21 * 28 + rest) + word[1:]


# Japanese forms (shinjitai) of the traditional characters that Japanese writes otherwise.
SHINJITAI = dict(zip("祿歲將氣壽虛碎絕帶驛廚德", "禄歳将気寿虚砕絶帯駅厨徳"))


def name_vi(star, natal=None) -> str:
    """Vietnamese name: the Hán-Việt reading; a flow star is "Lưu" and the name of the
    star (of `natal`, the standard's by default) it repeats."""
    if star.flow:
        return "Lưu " + name_vi(natal_of_flow(star, natal))
    hant = name_hant(star.name)
    return HANVIET_NAMES.get(hant) or " ".join(HANVIET[c] for c in hant)


def name_ko(star, stars=None) -> str:
    """Korean name: the hanja reading in Hangul of the Chinese name, as one word. Where two
    names read alike (天相 and 天傷 both 천상), the later star in the list carries its hanja
    too, as Korean writing tells them apart: 천상(天傷). `stars`: the whole list, natal then
    flow (the standard's by default)."""
    hant = name_hant(star.name)
    word = initial_sound("".join(HANGUL[c] for c in hant))
    first = {}
    for s in stars or NATAL + FLOW:
        first.setdefault(initial_sound("".join(HANGUL[c] for c in name_hant(s.name))),
                         name_hant(s.name))
    return word if first[word] == hant else f"{word}({hant})"


def name_ja(star) -> str:
    """Japanese name: the Chinese name in Japanese kanji forms."""
    return "".join(SHINJITAI.get(c, c) for c in name_hant(star.name))


def natal_of_flow(star, natal=None):
    return next(s for s in (natal or NATAL) if s.key == NATAL_OF_FLOW.get(
        star.key, star.key[len("liu_"):]))


# Flow stars whose key is not liu_ + the key of the natal star they repeat.
NATAL_OF_FLOW = {}

def cycle_of(key: str) -> str | None:
    """The twelve-star ring a star belongs to (an extra key of the star list, so that a
    chart can tell 小耗 of the boshi ring from 小耗 of the suiqian ring)."""
    base = key[len("liu_"):] if key.startswith("liu_") else key
    if base in dict(LIFE_STAGES):
        return "changsheng"
    prefix = base.partition("_")[0]
    return prefix if prefix in ("boshi", "jiangqian", "suiqian") else None


# Flow stars that belong to the flow year: a reading takes them from the yearly layer
# (an extra key of the star list: layer = "yearly").
YEARLY_FLOW_STARS = {"liu_nianjie", *(f"liu_suiqian_{k}" for k, _ in SUIQIAN),
                     *(f"liu_jiangqian_{k}" for k, _ in JIANGQIAN)}

# Stars shown instead of one another (an extra key of the star list, read
# only by the companion package): group=choice, the first choice the default.
DISPLAY = {"jiekong": "jiekong=combined", "jielu": "jiekong=split",
           "kongwang": "jiekong=split"}

NATAL: list[Star] = []
FLOW: list[Star] = []


def natal(key, name, category):
    s = Star(key, name, category)
    NATAL.append(s)
    return s


def flow(key, name, category):
    s = Star(key, name, category, flow=True)
    FLOW.append(s)
    return s


Y = "lunar.year_branch"
S = "lunar.year_stem"
M = "lunar.month_index"
D = "lunar.day_index"
H = "lunar.hour_branch"
G = "birth.gender"

def plural(n):
    return "branch" if n == 1 else "branches"


# --- the fourteen major stars ---------------------------------------------
# Ziwei series counts backward from Ziwei, Tianfu series forward from Tianfu.
for key, name, off in [("ziwei", "紫微", 0), ("tianji", "天机", -1),
                       ("taiyang", "太阳", -3), ("wuqu", "武曲", -4),
                       ("tiantong", "天同", -5), ("lianzhen", "廉贞", -8)]:
    words = "at Ziwei" if off == 0 else f"{-off} {plural(-off)} backward from Ziwei"
    natal(key, name, "major").rule(
        ["anchor.ziwei"], lambda z, o=off: (z + o) % 12, words)
for key, name, off in [("tianfu", "天府", 0), ("taiyin", "太阴", 1),
                       ("tanlang", "贪狼", 2), ("jumen", "巨门", 3),
                       ("tianxiang", "天相", 4), ("tianliang", "天梁", 5),
                       ("qisha", "七杀", 6), ("pojun", "破军", 10)]:
    words = "at Tianfu" if off == 0 else f"{off} {plural(off)} forward from Tianfu"
    natal(key, name, "major").rule(
        ["anchor.tianfu"], lambda f, o=off: (f + o) % 12, words)

# --- lucky stars -------------------------------------------------------------
natal("zuofu", "左辅", "lucky").rule(
    [M], lambda m: (CHEN + m) % 12, "month 1 at chen, forward one per month")
natal("youbi", "右弼", "lucky").rule(
    [M], lambda m: (XU - m) % 12, "month 1 at xu, backward one per month")
natal("wenchang", "文昌", "lucky").rule(
    [H], lambda h: (XU - h) % 12, "zi hour at xu, backward one per hour")
natal("wenqu", "文曲", "lucky").rule(
    [H], lambda h: (CHEN + h) % 12, "zi hour at chen, forward one per hour")

KUI_WORDS = ("by year stem: jia/wu/geng chou, yi/ji zi, bing/ding hai, "
             "ren/gui mao, xin wu")
YUE_WORDS = ("by year stem: jia/wu/geng wei, yi/ji shen, bing/ding you, "
             "ren/gui si, xin yin")
GENG_WITH_XIN = "geng_with_xin"


def kui_alt(s):
    return WU if s == 6 else KUI_BY_STEM[s]


def yue_alt(s):
    return YIN if s == 6 else YUE_BY_STEM[s]


def noble_stars(maker, kui_key, kui_name, yue_key, yue_name, src):
    maker(kui_key, kui_name, "lucky").rule(
        [src], lambda s: KUI_BY_STEM[s], KUI_WORDS).rule(
        [src], kui_alt, "as option1 but geng like xin: wu", GENG_WITH_XIN)
    maker(yue_key, yue_name, "lucky").rule(
        [src], lambda s: YUE_BY_STEM[s], YUE_WORDS).rule(
        [src], yue_alt, "as option1 but geng like xin: yin", GENG_WITH_XIN)


noble_stars(natal, "tiankui", "天魁", "tianyue", "天钺", S)

LUCUN_WORDS = ("by year stem: jia yin, yi mao, bing/wu si, ding/ji wu, "
               "geng shen, xin you, ren hai, gui zi")
natal("lucun", "禄存", "lucky").rule([S], lambda s: LUCUN_BY_STEM[s], LUCUN_WORDS)

TIANMA_WORDS = ("by year branch: shen-zi-chen yin, yin-wu-xu shen, "
                "si-you-chou hai, hai-mao-wei si")
natal("tianma", "天马", "lucky").rule(
    [Y], lambda y: TIANMA_BY_TRIAD[triad(y)], TIANMA_WORDS).rule(
    [M], lambda m: TIANMA_BY_TRIAD[triad((m + 2) % 12)],
    "by the month's branch with the same triad rule: months 1/5/9 shen, "
    "2/6/10 si, 3/7/11 yin, 4/8/12 hai", "by_month")

# --- malefic stars -------------------------------------------------------------
natal("qingyang", "擎羊", "malefic").rule(
    [S], lambda s: (LUCUN_BY_STEM[s] + 1) % 12, "one branch forward of lucun")
natal("tuoluo", "陀罗", "malefic").rule(
    [S], lambda s: (LUCUN_BY_STEM[s] - 1) % 12, "one branch backward of lucun")


def huo_gender(y, g, h):
    start = HUO_START_BY_TRIAD[triad(y)]
    return (start + h) % 12 if forward(y, g) else (start - h) % 12


def ling_gender(y, g, h):
    start = LING_START_BY_TRIAD[triad(y)]
    return (start + h) % 12 if forward(y, g) else (start - h) % 12


GENDER_DIRECTION = "gender_direction"
natal("huoxing", "火星", "malefic").rule(
    [Y, H], lambda y, h: (HUO_START_BY_TRIAD[triad(y)] + h) % 12,
    "zi hour at the year triad's start (yin-wu-xu chou, shen-zi-chen yin, "
    "si-you-chou mao, hai-mao-wei you), forward one per hour").rule(
    [Y, G, H], huo_gender,
    "same starts; forward for yang-year males and yin-year females, "
    "backward otherwise", GENDER_DIRECTION)
natal("lingxing", "铃星", "malefic").rule(
    [Y, H], lambda y, h: (LING_START_BY_TRIAD[triad(y)] + h) % 12,
    "zi hour at the year triad's start (yin-wu-xu mao, the other three "
    "groups xu), forward one per hour").rule(
    [Y, G, H], ling_gender,
    "same starts; forward for yang-year males and yin-year females, "
    "backward otherwise", GENDER_DIRECTION)
natal("dikong", "地空", "malefic").rule(
    [H], lambda h: (HAI - h) % 12, "zi hour at hai, backward one per hour")
natal("dijie", "地劫", "malefic").rule(
    [H], lambda h: (HAI + h) % 12, "zi hour at hai, forward one per hour")

# --- minor stars -----------------------------------------------------------------
natal("hongluan", "红鸾", "minor").rule(
    [Y], lambda y: (MAO - y) % 12, "zi year at mao, backward one per year branch")
natal("tianxi", "天喜", "minor").rule(
    [Y], lambda y: (YOU - y) % 12, "opposite hongluan: zi year at you, backward")
natal("tianyao", "天姚", "minor").rule(
    [M], lambda m: (CHOU + m) % 12, "month 1 at chou, forward one per month")
natal("tianxing", "天刑", "minor").rule(
    [M], lambda m: (YOU + m) % 12, "month 1 at you, forward one per month")
natal("xianchi", "咸池", "minor").rule(
    [Y], lambda y: XIANCHI_BY_TRIAD[triad(y)],
    "by year triad: shen-zi-chen you, si-you-chou wu, yin-wu-xu mao, "
    "hai-mao-wei zi")
natal("tianku", "天哭", "minor").rule(
    [Y], lambda y: (WU - y) % 12, "zi year at wu, backward one per year branch")
natal("tianxu", "天虚", "minor").rule(
    [Y], lambda y: (WU + y) % 12, "zi year at wu, forward one per year branch")
natal("longchi", "龙池", "minor").rule(
    [Y], lambda y: (CHEN + y) % 12, "zi year at chen, forward one per year branch")
natal("fengge", "凤阁", "minor").rule(
    [Y], lambda y: (XU - y) % 12, "zi year at xu, backward one per year branch")
natal("guchen", "孤辰", "minor").rule(
    [Y], lambda y: [YIN, SI, SHEN, HAI][guchen_group(y)],
    "hai-zi-chou years yin, yin-mao-chen si, si-wu-wei shen, shen-you-xu hai")
natal("guasu", "寡宿", "minor").rule(
    [Y], lambda y: [XU, CHOU, CHEN, WEI][guchen_group(y)],
    "hai-zi-chou years xu, yin-mao-chen chou, si-wu-wei chen, shen-you-xu wei")
natal("santai", "三台", "minor").rule(
    [D, M], lambda d, m: (CHEN + m + d) % 12,
    "day 1 at zuofu, forward one per lunar day")
natal("bazuo", "八座", "minor").rule(
    [D, M], lambda d, m: (XU - m - d) % 12,
    "day 1 at youbi, backward one per lunar day")
natal("enguang", "恩光", "minor").rule(
    [D, H], lambda d, h: (XU - h + d - 1) % 12,
    "day 1 at wenchang, forward to the birth day, then back one")
natal("tiangui", "天贵", "minor").rule(
    [D, H], lambda d, h: (CHEN + h + d - 1) % 12,
    "day 1 at wenqu, forward to the birth day, then back one")
natal("taifu", "台辅", "minor").rule(
    [H], lambda h: (WU + h) % 12, "zi hour at wu, forward one per hour")
natal("fenggao", "封诰", "minor").rule(
    [H], lambda h: (YIN + h) % 12, "zi hour at yin, forward one per hour")
natal("tiancai", "天才", "minor").rule(
    ["anchor.life", Y], lambda l, y: (l + y) % 12,
    "zi year at the life palace, forward one per year branch")
natal("tianshou", "天寿", "minor").rule(
    ["anchor.body", Y], lambda b, y: (b + y) % 12,
    "zi year at the body palace, forward one per year branch")
natal("tianwu", "天巫", "minor").rule(
    [M], lambda m: [SI, SHEN, YIN, HAI][m % 4],
    "months 1/5/9 si, 2/6/10 shen, 3/7/11 yin, 4/8/12 hai")
natal("tianyue_month", "天月", "minor").rule(
    [M], lambda m: MONTH_TIANYUE[m],
    "months 1..12: xu, si, chen, yin, wei, mao, hai, wei, yin, wu, xu, yin")
natal("yinsha", "阴煞", "minor").rule(
    [M], lambda m: (YIN - 2 * m) % 12,
    "month 1 at yin, backward two per month")
natal("tianguan", "天官", "minor").rule(
    [S], lambda s: TIANGUAN_BY_STEM[s],
    "by year stem: jia wei, yi chen, bing si, ding yin, wu mao, ji you, "
    "geng hai, xin you, ren xu, gui wu")
natal("tianfu_blessing", "天福", "minor").rule(
    [S], lambda s: TIANFU_BLESSING_BY_STEM[s],
    "by year stem: jia you, yi shen, bing zi, ding hai, wu mao, ji yin, "
    "geng wu, xin si, ren wu, gui si")
natal("jieshen", "解神", "minor").rule(
    [M], lambda m: (SHEN + 2 * (m // 2)) % 12,
    "months 1-2 shen, 3-4 xu, 5-6 zi, 7-8 yin, 9-10 chen, 11-12 wu")
natal("huagai", "华盖", "minor").rule(
    [Y], lambda y: HUAGAI_BY_TRIAD[triad(y)],
    "by year triad (its tomb branch): shen-zi-chen chen, si-you-chou chou, "
    "yin-wu-xu xu, hai-mao-wei wei")
natal("posui", "破碎", "minor").rule(
    [Y], lambda y: {0: SI, 1: CHOU, 2: YOU}[y % 3],
    "zi/wu/mao/you years si, yin/shen/si/hai you, chen/xu/chou/wei chou")
natal("feilian", "蜚廉", "minor").rule(
    [Y], lambda y: FEILIAN_BY_BRANCH[y],
    "years zi..hai: shen, you, xu, si, wu, wei, yin, mao, chen, hai, zi, chou")
natal("jiekong", "截空", "minor").rule(
    [S], jiekong,
    "jia/ji shen-you, yi/geng wu-wei, bing/xin chen-si, ding/ren yin-mao, "
    "wu/gui zi-chou; a yang stem takes the yang branch of its pair, a yin "
    "stem the yin one")
natal("xunkong", "旬空", "minor").rule(
    ["lunar.zheng_kong"], lambda k: k,
    "the void branch of the year's decade that has the year stem's yin/yang")
natal("tianshang", "天伤", "minor").rule(
    ["anchor.life"], lambda l: (l + 5) % 12,
    "in the friends palace (seventh from life, counted backward)").rule(
    [S, G, "anchor.life"],
    lambda s, g, l: (l + 5) % 12 if forward(s, g) else (l + 7) % 12,
    "friends palace for yang-year males and yin-year females, health palace "
    "otherwise", "by_gender")
natal("tianshi", "天使", "minor").rule(
    ["anchor.life"], lambda l: (l + 7) % 12,
    "in the health palace (fifth from life, counted backward)").rule(
    [S, G, "anchor.life"],
    lambda s, g, l: (l + 7) % 12 if forward(s, g) else (l + 5) % 12,
    "health palace for yang-year males and yin-year females, friends palace "
    "otherwise", "by_gender")
natal("tiande", "天德", "minor").rule(
    [Y], lambda y: (YOU + y) % 12, "zi year at you, forward one per year branch")
natal("yuede", "月德", "minor").rule(
    [Y], lambda y: (SI + y) % 12, "zi year at si, forward one per year branch")
natal("tiankong", "天空", "minor").rule(
    [Y], lambda y: (y + 1) % 12, "one branch forward of the year branch")
natal("nianjie", "年解", "minor").rule(
    [Y], lambda y: (XU - y) % 12, "zi year at xu, backward one per year branch")
natal("tianchu", "天厨", "minor").rule(
    [S], lambda s: TIANCHU_BY_STEM[s],
    "by year stem: jia si, yi wu, bing zi, ding si, wu wu, ji shen, geng yin, "
    "xin wu, ren you, gui hai")
# The split form of jiekong: the pair's yang branch is jielu, its yin branch kongwang.
natal("jielu", "截路", "minor").rule(
    [S], lambda s: jiekong_pair(s)[0],
    "the yang branch of jiekong's pair: jia/ji shen, yi/geng wu, bing/xin chen, "
    "ding/ren yin, wu/gui zi")
natal("kongwang", "空亡", "minor").rule(
    [S], lambda s: jiekong_pair(s)[1],
    "the yin branch of jiekong's pair: jia/ji you, yi/geng wei, bing/xin si, "
    "ding/ren mao, wu/gui chou")

def steps(k, origin, both_ways=False):
    if k == 0:
        where = f"at {origin}"
    else:
        where = f"{k} {'step' if k == 1 else 'steps'} from {origin}"
    if both_ways:
        return where + ", forward for yang male / yin female, else backward"
    return where + ("" if k == 0 else ", forward")


# --- twelve life stages ------------------------------------------------------
for k, (key, name) in enumerate(LIFE_STAGES):
    st = natal(key, name, "cycle")
    for option, starts, origin in [
            ("option1", CHANGSHENG_START, "changsheng (start set by bureau)"),
            ("earth_with_fire", CHANGSHENG_START_EARTH_WITH_FIRE,
             "changsheng (earth 5 starting at yin)")]:
        st.rule(["anchor.bureau", S, G],
                lambda b, s, g, k=k, starts=starts:
                (starts[b] + (k if forward(s, g) else -k)) % 12,
                steps(k, origin, both_ways=True), option)

# --- three twelve-star cycles ----------------------------------------------------
for k, (key, name) in enumerate(BOSHI):
    natal("boshi_" + key, name, "cycle").rule(
        [S, G], lambda s, g, k=k:
        (LUCUN_BY_STEM[s] + (k if forward(s, g) else -k)) % 12,
        steps(k, "lucun", both_ways=True))
for k, (key, name) in enumerate(JIANGQIAN):
    natal("jiangqian_" + key, name, "cycle").rule(
        [Y], lambda y, k=k: (JIANGXING_BY_TRIAD[triad(y)] + k) % 12,
        steps(k, "jiangxing (shen-zi-chen zi, si-you-chou you, yin-wu-xu wu, "
              "hai-mao-wei mao)"))
for k, (key, name) in enumerate(SUIQIAN):
    natal("suiqian_" + key, name, "cycle").rule(
        [Y], lambda y, k=k: (y + k) % 12,
        steps(k, "the year branch"))

# --- flow stars (in a flow layer the year stem/branch are the layer's) --------
FLOW_WENCHANG = [SI, WU, SHEN, YOU, SHEN, YOU, HAI, ZI, YIN, MAO]
flow("liu_wenchang", "流昌", "lucky").rule(
    [S], lambda s: FLOW_WENCHANG[s],
    "by stem: jia si, yi wu, bing/wu shen, ding/ji you, geng hai, xin zi, "
    "ren yin, gui mao")
flow("liu_wenqu", "流曲", "lucky").rule(
    [S], lambda s: (2 - FLOW_WENCHANG[s]) % 12,
    "by stem: jia you, yi shen, bing/wu wu, ding/ji si, geng mao, xin yin, "
    "ren zi, gui hai")
flow("liu_lucun", "流禄", "lucky").rule(
    [S], lambda s: LUCUN_BY_STEM[s], "as lucun, by the layer stem")
flow("liu_qingyang", "流羊", "malefic").rule(
    [S], lambda s: (LUCUN_BY_STEM[s] + 1) % 12, "one forward of flow lucun")
flow("liu_tuoluo", "流陀", "malefic").rule(
    [S], lambda s: (LUCUN_BY_STEM[s] - 1) % 12, "one backward of flow lucun")
noble_stars(flow, "liu_tiankui", "流魁", "liu_tianyue", "流钺", S)
flow("liu_tianma", "流马", "lucky").rule(
    [Y], lambda y: TIANMA_BY_TRIAD[triad(y)], "as tianma, by the layer branch")
flow("liu_hongluan", "流鸾", "minor").rule(
    [Y], lambda y: (MAO - y) % 12, "as hongluan, by the layer branch")
flow("liu_tianxi", "流喜", "minor").rule(
    [Y], lambda y: (YOU - y) % 12, "as tianxi, by the layer branch")
flow("liu_nianjie", "流年解", "minor").rule(
    [Y], lambda y: (XU - y) % 12, "as nianjie, by the layer branch")
# The year's own suiqian and jiangqian rings, counted from the layer branch.
for k, (key, name) in enumerate(SUIQIAN):
    flow("liu_suiqian_" + key, name, "cycle").rule(
        [Y], lambda y, k=k: (y + k) % 12,
        "as suiqian_" + key + ", by the layer branch")
for k, (key, name) in enumerate(JIANGQIAN):
    flow("liu_jiangqian_" + key, name, "cycle").rule(
        [Y], lambda y, k=k: (JIANGXING_BY_TRIAD[triad(y)] + k) % 12,
        "as jiangqian_" + key + ", by the layer branch")

# ---------------------------------------------------------------------------
# Brightness.  Codes: 0 miao (temple), 1 wang (prosperous), 2 de (gained),
# 3 li (beneficial), 4 ping (neutral), 5 bu (weak), 6 xian (fallen), -1 none.

LEVEL = {"庙": 0, "旺": 1, "得": 2, "利": 3, "平": 4, "不": 5, "陷": 6, "-": -1}
LEVEL_WORDS = [(0, "庙 miao", "temple"), (1, "旺 wang", "prosperous"),
               (2, "得 de", "gained"), (3, "利 li", "beneficial"),
               (4, "平 ping", "neutral"), (5, "不 bu", "weak"),
               (6, "陷 xian", "fallen"), (-1, "-", "no level")]

# Branches zi .. hai.  The default (option1) is the brightness table of the
# 紫微斗数全书 (Complete Book of Zi Wei Dou Shu), cell for cell.
BRIGHTNESS = {
    "ziwei":     "平庙旺旺得旺庙庙旺旺得旺",
    "tianji":    "庙陷得旺利平庙陷得旺利平",
    "taiyang":   "陷不旺庙旺旺旺得得平不陷",
    "wuqu":      "旺庙得利庙平旺庙得利庙平",
    "tiantong":  "旺不利平平庙陷不旺平平庙",
    "lianzhen":  "平利庙平利陷平利庙平利陷",
    "tianfu":    "庙庙庙得庙得旺庙得旺庙得",
    "taiyin":    "庙庙旺陷陷陷不不利旺旺庙",
    "tanlang":   "旺庙平利庙陷旺庙平利庙陷",
    "jumen":     "旺不庙庙陷旺旺不庙庙陷旺",
    "tianxiang": "庙庙庙陷得得庙得庙陷得得",
    "tianliang": "庙旺庙庙庙陷庙旺陷得庙陷",
    "qisha":     "旺庙庙旺庙平旺庙庙旺庙平",
    "pojun":     "庙旺得陷旺平庙旺得陷旺平",
    "wenchang":  "得庙陷利得庙陷利得庙陷利",
    "wenqu":     "得庙平旺得庙陷旺得庙陷旺",
    "qingyang":  "陷庙-陷庙-陷庙-陷庙-",
    "tuoluo":    "-庙陷-庙陷-庙陷-庙陷",
    "huoxing":   "陷得庙利陷得庙利陷得庙利",
    "lingxing":  "陷得庙利陷得庙利陷得庙利",
}
# Other schools' brightness: option -> (star -> {branch: level}), the cells in
# which the school departs from option1.  Each option is written out for every
# star so that it can be selected per star or as the brightness default.
BRIGHTNESS_OPTIONS = {
    # The 中州 school's levels (the zhongzhou profile's own table; see its README for the
    # source of each cell).
    "zhongzhou": {
        "ziwei": {YIN: "庙", CHEN: "陷", XU: "平"},
        "tianfu": {MAO: "平", YOU: "陷"},
        "taiyang": {WU: "庙"},
        "tianliang": {CHEN: "旺", XU: "旺"},
        "qisha": {MAO: "陷"},
    },
}
BRIGHTNESS_OPTION_WORDS = {
    "zhongzhou": "the 中州 (Zhongzhou) school's levels where they differ from "
                 "the 全书 table: 紫微 寅 庙, 辰 陷, 戌 平; 天府 卯 平, 酉 陷; "
                 "太阳 午 庙; 天梁 辰 and 戌 旺; 七杀 卯 陷",
}
# Flow stars share the level of the natal star they shadow.
BRIGHTNESS_SHADOW = {"liu_wenchang": "wenchang", "liu_wenqu": "wenqu",
                     "liu_qingyang": "qingyang", "liu_tuoluo": "tuoluo"}

# ---------------------------------------------------------------------------
# Four transforms: stem -> (lu, quan, ke, ji).

SIHUA = {
    "jia": ("lianzhen", "pojun", "wuqu", "taiyang"),
    "yi": ("tianji", "tianliang", "ziwei", "taiyin"),
    "bing": ("tiantong", "tianji", "wenchang", "lianzhen"),
    "ding": ("taiyin", "tiantong", "tianji", "jumen"),
    "wu": ("tanlang", "taiyin", "youbi", "tianji"),
    "ji": ("wuqu", "tanlang", "tianliang", "wenqu"),
    "geng": ("taiyang", "wuqu", "taiyin", "tiantong"),
    "xin": ("jumen", "taiyang", "wenqu", "wenchang"),
    "ren": ("tianliang", "ziwei", "zuofu", "wuqu"),
    "gui": ("pojun", "jumen", "taiyin", "tanlang"),
}
SIHUA_OPTIONS = {
    "geng_tongyin": ("geng", ("taiyang", "wuqu", "tiantong", "taiyin"),
                     "geng: taiyang lu, wuqu quan, tiantong ke, taiyin ji"),
    "ren_tianfu": ("ren", ("tianliang", "ziwei", "tianfu", "wuqu"),
                   "ren: tianliang lu, ziwei quan, tianfu ke, wuqu ji"),
}

# ---------------------------------------------------------------------------
# Masters: life master by life palace branch, body master by year branch.

LIFE_MASTER = ["tanlang", "jumen", "lucun", "wenqu", "lianzhen", "wuqu",
               "pojun", "wuqu", "lianzhen", "wenqu", "lucun", "jumen"]
BODY_MASTER = ["huoxing", "tianxiang", "tianliang", "tiantong", "wenchang",
               "tianji", "huoxing", "tianxiang", "tianliang", "tiantong",
               "wenchang", "tianji"]


# ---------------------------------------------------------------------------
# Table building and TOML output.

def build_table(inputs, fn):
    cards = [CARD[i] for i in inputs]
    cells = [fn(*combo) for combo in itertools.product(*(range(c) for c in cards))]
    size = 1
    for c in cards:
        size *= c
    assert len(cells) == size <= 384, (inputs, size)
    assert all(0 <= v <= 11 for v in cells)
    return cards, cells


def toml_str(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


@dataclasses.dataclass
class Rules:
    """Everything a profile's rule files are written from; a sibling generator (another
    school) builds its own from these tables."""

    tool: str                   # the generator's file name, named in every file's header
    natal: list                 # natal Stars, in StarId order
    flow: list                  # flow Stars
    yearly: set                 # flow stars of the flow year alone (layer = "yearly")
    display: dict               # star key -> display group=choice
    brightness: dict            # option1: star -> 12 level characters, zi .. hai
    brightness_options: dict    # option -> star -> {branch: level}
    brightness_shadow: dict     # flow star -> the natal star whose row it shares
    sihua: dict                 # option1: stem -> (lu, quan, ke, ji)
    sihua_options: dict         # option -> (stem, four, words): option1 but for one stem
    life_master: list           # by life palace branch, zi .. hai
    body_master: list           # by year branch, zi .. hai
    option_words: list          # (component, option, labels, descriptions): see OPTION_WORDS

    @property
    def header(self) -> str:
        return f"# Generated by tools/{self.tool}; do not edit by hand.\n"


# Layout: each rule file holds one array of inline tables, one entry per line, rather than a
# [[section]] table per entry. The data the catalog reads are the same; toml11 reads this
# layout faster, and loading the profile is most of a one-chart command's time.


def inline_table(pairs) -> str:
    return "{" + ", ".join(f"{k} = {v}" for k, v in pairs) + "}"


def str_array(values) -> str:
    return "[" + ", ".join(toml_str(v) for v in values) + "]"


def int_array(values) -> str:
    return "[" + ", ".join(str(v) for v in values) + "]"


def gen_stars(r: Rules):
    out = [r.header, "format_version = 1\n"]
    for section, stars in (("natal_stars", r.natal), ("flow_stars", r.flow)):
        out.append(f"\n{section} = [\n")
        for s in stars:
            names = {"zh-Hans": s.name, "zh-Hant": name_hant(s.name),
                     "en": name_en(s, r.natal), "vi": name_vi(s, r.natal),
                     "ko": name_ko(s, r.natal + r.flow), "ja": name_ja(s)}
            pairs = [("key", toml_str(s.key))]
            pairs += [("name" + suffix, toml_str(names[code])) for code, suffix in LANGUAGES]
            pairs.append(("category", toml_str(s.category)))
            if s.key in r.display:
                pairs.append(("display", toml_str(r.display[s.key])))
            if cycle_of(s.key):
                pairs.append(("cycle", toml_str(cycle_of(s.key))))
            if s.key in r.yearly:
                pairs.append(("layer", '"yearly"'))
            out.append("  " + inline_table(pairs) + ",\n")
        out.append("]\n")
    return "".join(out)


def gen_placements(r: Rules):
    out = [r.header, "format_version = 1\n\nplacements = [\n"]
    for s in r.natal + r.flow:
        for option, inputs, fn, words in s.rules:
            if s.flow:
                assert set(inputs) <= FLOW_SOURCES, s.key
            cards, cells = build_table(inputs, fn)
            pairs = [("star", toml_str(s.key))]
            if option != "option1":
                pairs.append(("option", toml_str(option)))
            pairs += [("inputs", str_array(inputs)), ("shape", int_array(cards)),
                      ("positions", int_array(cells))]
            out.append(f"  # {s.name} {s.key}: {words}\n  {inline_table(pairs)},\n")
    out.append("]\n")
    return "".join(out)


def brightness_row(r: Rules, key, option="option1"):
    key = r.brightness_shadow.get(key, key)
    text = r.brightness.get(key)
    if text is None:
        return [-1] * 12
    assert len(text) == 12, key
    row = [LEVEL[c] for c in text]
    for branch, level in r.brightness_options.get(option, {}).get(key, {}).items():
        row[branch] = LEVEL[level]
    return row


def gen_brightness(r: Rules):
    out = [r.header,
           "# Levels: 0 miao, 1 wang, 2 de, 3 li, 4 ping, 5 bu, 6 xian, -1 none;\n"
           "# values run zi, chou, yin, mao, chen, si, wu, wei, shen, you, xu, hai.\n",
           "format_version = 1\n\nbrightness = [\n"]
    for option in ["option1", *r.brightness_options]:
        for s in r.natal + r.flow:
            pairs = [("star", toml_str(s.key))]
            if option != "option1":
                pairs.append(("option", toml_str(option)))
            pairs.append(("values", int_array(brightness_row(r, s.key, option))))
            out.append("  " + inline_table(pairs) + ",\n")
    out.append("]\n")
    return "".join(out)


def sihua_rows(r: Rules):
    rows = [("option1", stem, r.sihua[stem]) for stem in STEMS]
    for option, (changed, four, _words) in r.sihua_options.items():
        for stem in STEMS:
            rows.append((option, stem, four if stem == changed else r.sihua[stem]))
    return rows


def gen_sihua(r: Rules):
    out = [r.header, "format_version = 1\n\nsihua = [\n"]
    for option, stem, (lu, quan, ke, ji) in sihua_rows(r):
        pairs = [("stem", toml_str(stem))]
        if option != "option1":
            pairs.append(("option", toml_str(option)))
        pairs += [("lu", toml_str(lu)), ("quan", toml_str(quan)), ("ke", toml_str(ke)),
                  ("ji", toml_str(ji))]
        out.append("  " + inline_table(pairs) + ",\n")
    out.append("]\n")
    return "".join(out)


def gen_masters(r: Rules):
    return (r.header + "# Life master by life palace branch, body master by year "
            "branch; both run zi .. hai.\nformat_version = 1\n\n[[masters]]\n"
            "life = [" + ", ".join(toml_str(k) for k in r.life_master) + "]\n"
            "body = [" + ", ".join(toml_str(k) for k in r.body_master) + "]\n")


# Display languages: the code of each and the suffix of its fields (name, label,
# description); the first is the fallback of the others.
LANGUAGES = [("zh-Hans", ""), ("zh-Hant", "_hant"), ("en", "_en"), ("vi", "_vi"),
             ("ko", "_ko"), ("ja", "_ja")]

# What each option means, for a person choosing one: (component, option, labels,
# descriptions), each text in the LANGUAGES order; a language without a text here shows
# the first language's.
OPTION_WORDS = [
    ("placement", "option1", ("全书", "全書", "Complete Book"),
     ("各星安法依《紫微斗数全书》", "各星安法依《紫微斗數全書》",
      "Every star placed as the Complete Book of Zi Wei Dou Shu places it")),
    ("placement", GENG_WITH_XIN, ("庚年魁钺同辛", "庚年魁鉞同辛", "Geng like xin"),
     ("庚年天魁在午、天钺在寅，同辛年（流魁流钺同）",
      "庚年天魁在午、天鉞在寅，同辛年（流魁流鉞同）",
      "In a geng year Tian Kui stands at wu and Tian Yue at yin, as in a xin year "
      "(their flow stars likewise)")),
    ("placement", "by_month", ("天马依月", "天馬依月", "Tian Ma by month"),
     ("天马依生月：正五九月在申、二六十月在巳、三七十一月在寅、四八十二月在亥",
      "天馬依生月：正五九月在申、二六十月在巳、三七十一月在寅、四八十二月在亥",
      "Tian Ma by the birth month: months 1, 5, 9 at shen; 2, 6, 10 at si; 3, 7, 11 at "
      "yin; 4, 8, 12 at hai")),
    ("placement", GENDER_DIRECTION, ("火铃分顺逆", "火鈴分順逆", "Huo and Ling by gender"),
     ("火星、铃星阳男阴女顺行，阴男阳女逆行", "火星、鈴星陽男陰女順行，陰男陽女逆行",
      "Huo Xing and Ling Xing run forward for yang-year males and yin-year females, "
      "backward otherwise")),
    ("placement", "by_gender", ("伤使分男女", "傷使分男女", "Shang and Shi by gender"),
     ("阴男阳女天伤在疾厄、天使在交友（对调）", "陰男陽女天傷在疾厄、天使在交友（對調）",
      "For yin-year males and yang-year females Tian Shang and Tian Shi change places "
      "(health and friends palaces)")),
    ("longevity", "option1", ("长生依局", "長生依局", "By bureau"),
     ("长生起于：水土二局申、木局亥、金局巳、火局寅",
      "長生起於：水土二局申、木局亥、金局巳、火局寅",
      "Changsheng starts at shen for the water and earth bureaus, hai for wood, si for "
      "metal, yin for fire")),
    ("longevity", "earth_with_fire", ("土局同火", "土局同火", "Earth like fire"),
     ("土五局长生起寅，同火局，不起申", "土五局長生起寅，同火局，不起申",
      "The earth 5 bureau starts changsheng at yin, as fire does, instead of shen")),
    ("brightness", "option1", ("全书", "全書", "Complete Book"),
     ("庙旺利陷依《全书》诸星庙旺表", "廟旺利陷依《全書》諸星廟旺表",
      "Levels from the Complete Book's brightness table")),
    ("brightness", "zhongzhou", ("中州派", "中州派", "Zhongzhou school"),
     ("中州派庙旺：紫微寅庙辰陷戌平、天府卯平酉陷、太阳午庙、天梁辰戌旺、七杀卯陷",
      "中州派廟旺：紫微寅廟辰陷戌平、天府卯平酉陷、太陽午廟、天梁辰戌旺、七殺卯陷",
      "The Zhongzhou school's levels: Zi Wei temple at yin, fallen at chen, level at xu; "
      "Tian Fu level at mao, fallen at you; Tai Yang temple at wu; Tian Liang prosperous "
      "at chen and xu; Qi Sha fallen at mao")),
    ("sihua", "option1", ("全书", "全書", "Complete Book"),
     ("十干四化依《全书》", "十干四化依《全書》",
      "The four transforms of the ten stems as the Complete Book gives them")),
    ("sihua", "geng_tongyin", ("庚干同科阴忌", "庚干同科陰忌", "Geng: Tong ke, Yin ji"),
     ("庚干：太阳禄、武曲权、天同科、太阴忌", "庚干：太陽祿、武曲權、天同科、太陰忌",
      "Geng: Tai Yang lu, Wu Qu quan, Tian Tong ke, Tai Yin ji")),
    ("sihua", "ren_tianfu", ("壬干天府科", "壬干天府科", "Ren: Tian Fu ke"),
     ("壬干：天梁禄、紫微权、天府科、武曲忌", "壬干：天梁祿、紫微權、天府科、武曲忌",
      "Ren: Tian Liang lu, Zi Wei quan, Tian Fu ke, Wu Qu ji")),
    ("masters", "option1", ("命主身主", "命主身主", "Life and body masters"),
     ("命主依命宫地支，身主依年支", "命主依命宮地支，身主依年支",
      "Life master by the life palace's branch, body master by the year branch")),
]


def gen_profile(r: Rules, name: str):
    out = [r.header, f'format_version = 1\nname = "{name}"\n'
           'stars = "stars.toml"\nplacement_rules = "placements.toml"\n'
           'brightness_rules = "brightness.toml"\nsihua_rules = "sihua.toml"\n'
           'master_rules = "masters.toml"\n\n'
           "# Display languages: a language's names and words are in the fields `name`,\n"
           "# `label` and `description` followed by its suffix; the first is the fallback.\n"
           "languages = [\n"]
    for code, suffix in LANGUAGES:
        out.append("  " + inline_table([("code", toml_str(code)),
                                        ("suffix", toml_str(suffix))]) + ",\n")
    out.append("]\n\n# What each option of a rule component means.\noptions = [\n")
    for component, option, labels, descriptions in r.option_words:
        pairs = [("component", toml_str(component)), ("option", toml_str(option))]
        for (_code, suffix), label in zip(LANGUAGES, labels):
            pairs.append(("label" + suffix, toml_str(label)))
        for (_code, suffix), description in zip(LANGUAGES, descriptions):
            pairs.append(("description" + suffix, toml_str(description)))
        out.append("  " + inline_table(pairs) + ",\n")
    out.append(']\n\n[defaults]\nplacement = "option1"\nbrightness = "option1"\n'
               'sihua = "option1"\nmasters = "option1"\nlongevity = "option1"\n')
    return "".join(out)


# ---------------------------------------------------------------------------
# README.

def md_escape(s):
    return s.replace("|", "\\|")


def gen_readme():
    L = []
    a = L.append
    a("# Standard rule profile\n")
    a("The rules of the mainstream, most widely taught school of Zi Wei Dou "
      "Shu, as data for `_ziwei_native`.\nEvery file here is written by "
      "`tools/gen_standard_profile.py`; edit the generator and run it again "
      "(`--check` tells whether the files are current).\n")
    a("| file | holds |\n|---|---|")
    a("| `profile.toml` | the profile: names the rule files, the display languages "
      "(`languages`: each language's code and the suffix of its name fields), what each "
      "option means (`options`: a label and a one-line description per language), and "
      "the option defaults |")
    a("| `stars.toml` | star list (`natal_stars`, then `flow_stars`); each entry "
      "carries its names as extra keys: `name` (Simplified Chinese), "
      "`name_hant` (Traditional Chinese), `name_en` (English: the pinyin "
      "of the name, \"Flow\" before a flow star's), `name_vi` (Vietnamese: the "
      "Hán-Việt reading, \"Lưu\" before a flow star's), `name_ko` (Korean: the "
      "hanja reading in Hangul, the hanja added where two names read alike) and "
      "`name_ja` (Japanese kanji forms); a star of a twelve-star "
      "ring names it in `cycle` (`changsheng`, `boshi`, `jiangqian`, "
      "`suiqian`), a flow star of the flow year alone has `layer = \"yearly\"`, "
      "and a star shown instead of another carries `display` (see the choices "
      "between schools) |")
    a("| `placements.toml` | one placement table per star and option |")
    a("| `brightness.toml` | one brightness row per star and option |")
    a("| `sihua.toml` | four transforms per stem and option |")
    a("| `masters.toml` | life and body masters |\n")
    a("## Conventions\n")
    a("- Branches 0..11 are zi, chou, yin, mao, chen, si, wu, wei, shen, you, "
      "xu, hai; stems 0..9 jia .. gui.  *Forward* is toward the next branch "
      "(zi to chou), *backward* the other way.")
    a("- Gender 0 is male, 1 female.  Yang stems (and yang branches) have even "
      "indices.  \"Yang male / yin female\" means the year stem's (or branch's) "
      "parity equals the gender.")
    a("- Month and day are the effective lunar month and the lunar day "
      "(`lunar.month_index` = month − 1, `lunar.day_index` = day − 1); the hour "
      "is the lunar hour branch.")
    a("- Year-based stars use the lunar year (`lunar.year_stem`, "
      "`lunar.year_branch`).")
    a("- A year triad is one of the four three-harmony groups: shen-zi-chen, "
      "si-you-chou, yin-wu-xu, hai-mao-wei.")
    a("- The bureau input `anchor.bureau` is an index: 0 water 2, 1 wood 3, "
      "2 metal 4, 3 earth 5, 4 fire 6.")
    a("- Star keys are lower-case pinyin.  Two names spelled like others get "
      "suffixes: `tianyue_month` is the month star 天月 (`tianyue` is the noble "
      "star 天钺) and `tianfu_blessing` is 天福 (`tianfu` is the major star "
      "天府).  Every star of the three twelve-star cycles is keyed "
      "`<cycle>_<star>` (`boshi_xiaohao`, `suiqian_xiaohao`, "
      "`jiangqian_huagai`), so cycle stars never clash with each other or "
      "with the minor stars.  Flow stars are keyed `liu_<star>`.")
    a("- Categories: major (14 major stars), lucky (the six lucky stars with "
      "lucun and tianma), malefic (the six malefic stars), minor, cycle (the "
      "life stages and the three twelve-star cycles).\n")

    def star_table(title, stars):
        a(f"## {title}\n")
        star_rows(stars)

    def star_rows(stars):
        a("| name | key | category | inputs | option | rule |")
        a("|---|---|---|---|---|---|")
        for s in stars:
            for option, inputs, _fn, words in s.rules:
                a(f"| {s.name} | `{s.key}` | {s.category} | "
                  + ", ".join(f"`{i}`" for i in inputs)
                  + f" | {option} | {md_escape(words)} |")
        a("")

    n_major = 14
    n_lucky_malefic = 14
    majors = NATAL[:n_major]
    lucky = NATAL[n_major:n_major + n_lucky_malefic]
    rest = NATAL[n_major + n_lucky_malefic:]
    minors = [s for s in rest if s.category == "minor"]
    stages = [s for s in rest if s.key in dict(LIFE_STAGES)]
    cycles = [s for s in rest if s.category == "cycle" and s not in stages]
    star_table("Major stars", majors)
    star_table("Lucky and malefic stars", lucky)
    star_table("Minor stars", minors)

    a("## Twelve life stages\n")
    a("Inputs: `anchor.bureau`, `lunar.year_stem`, `birth.gender` (longevity "
      "component; every option defines all twelve stages).  Changsheng starts "
      "by bureau and the stages follow one branch apart, forward for yang "
      "male / yin female, backward otherwise.\n")
    star_rows(stages)
    a("Start of changsheng by bureau:\n")
    a("| option | water 2 | wood 3 | metal 4 | earth 5 | fire 6 |")
    a("|---|---|---|---|---|---|")
    for option, starts in [("option1", CHANGSHENG_START),
                           ("earth_with_fire", CHANGSHENG_START_EARTH_WITH_FIRE)]:
        a(f"| {option} | " + " | ".join(BRANCHES[b] for b in starts) + " |")
    a("")

    a("## Twelve-star cycles\n")
    a("| cycle | inputs | start | direction |\n|---|---|---|---|")
    a("| boshi 博士 | `lunar.year_stem`, `birth.gender` | lucun | forward for "
      "yang male / yin female, else backward |")
    a("| jiangqian 将前 | `lunar.year_branch` | jiangxing: shen-zi-chen zi, "
      "si-you-chou you, yin-wu-xu wu, hai-mao-wei mao | forward |")
    a("| suiqian 岁前 | `lunar.year_branch` | the year branch | forward |\n")
    a("| step | boshi | jiangqian | suiqian |\n|---|---|---|---|")
    by_prefix = {p: [s for s in cycles if s.key.startswith(p + "_")]
                 for p in ("boshi", "jiangqian", "suiqian")}
    for k in range(12):
        a(f"| {k} | " + " | ".join(
            f"{by_prefix[p][k].name} `{by_prefix[p][k].key}`"
            for p in ("boshi", "jiangqian", "suiqian")) + " |")
    a("")
    star_rows(cycles)

    star_table("Flow stars", FLOW)
    a("Flow stars may use only the year stem, year branch and gender inputs; "
      "in a flow layer those carry the layer's own stem and branch, so each "
      "flow star follows the decade, year, month, day or hour it belongs to.\n")
    a("The flow nianjie and the flow suiqian and jiangqian rings "
      "(`liu_suiqian_*`, `liu_jiangqian_*`, the same names as the natal "
      "rings) belong to the flow year: the module places them in every layer "
      "like every flow star, and a reading takes them from the yearly layer, "
      "where they are the rings of the flow year's branch.\n")

    a("## Options\n")
    a("`option1` is always the mainstream rule and the default.  The other "
      "options are selected through the context's selection dict.\n")
    a("| component | key | option | meaning | select with |")
    a("|---|---|---|---|---|")
    for s in NATAL + FLOW:
        if s.key in dict(LIFE_STAGES):
            continue
        for option, _inputs, _fn, words in s.rules:
            if option != "option1":
                a(f"| placement | `{s.key}` | {option} | {md_escape(words)} | "
                  f'`{{"placement": {{"{s.key}": "{option}"}}}}` |')
    a("| longevity | (all twelve stages) | earth_with_fire | earth 5 bureau "
      "starts changsheng at yin, like fire, instead of shen | "
      '`{"longevity": "earth_with_fire"}` |')
    for option, words in BRIGHTNESS_OPTION_WORDS.items():
        a(f"| brightness | (every star) | {option} | {words}; every other cell "
          f'as option1 | `{{"brightness_default": "{option}"}}` or per star '
          f'`{{"brightness": {{"qisha": "{option}"}}}}` |')
    for option, (stem, _four, words) in SIHUA_OPTIONS.items():
        a(f"| sihua | `{stem}` | {option} | {words}; the other stems as option1 | "
          f'`{{"sihua": {{"{stem}": "{option}"}}}}` or '
          f'`{{"sihua_default": "{option}"}}` |')
    a("")

    a("## Brightness\n")
    a("| code | level | meaning |\n|---|---|---|")
    for code, han, meaning in LEVEL_WORDS:
        a(f"| {code} | {han} | {meaning} |")
    a("\nEvery star has a row (the compile step needs one); stars without a "
      "traditional level have all twelve entries -1.  Flow wenchang, wenqu, "
      "qingyang and tuoluo share the rows of the natal stars.\n")
    a("Source of the default (option1): the brightness table (诸星庙旺) of "
      "the 紫微斗数全书 (Complete Book of Zi Wei Dou Shu), the book whose "
      "placement rules this profile follows; every cell below is that "
      "table's.  Two cells need a word:\n")
    a("- 太阳 in 午 is 旺, as in the book's table, although the book's prose "
      "calls the sun at noon (日丽中天) its strongest place.  The default "
      "stays one printed table that a reader can check cell by cell; 旺 and "
      "庙 are both strong, so a reading changes little; the `zhongzhou` "
      "option gives 庙.")
    a("- 七杀 in 卯 and 酉 is 旺: there it always stands with 武曲 (the "
      "pair 武曲七杀), a strong placement.  The 中州 school marks 卯 陷 (the "
      "`zhongzhou` option); no school's table marks 酉 陷.\n")
    a("| star | " + " | ".join(BRANCH_HAN) + " |")
    a("|---|" + "---|" * 12)
    for key, text in BRIGHTNESS.items():
        name = next(s.name for s in NATAL if s.key == key)
        a(f"| {name} `{key}` | " + " | ".join(
            c if c != "-" else "–" for c in text) + " |")
    a("")
    for option, cells in BRIGHTNESS_OPTIONS.items():
        a(f"Option `{option}`: {BRIGHTNESS_OPTION_WORDS[option]}; every other "
          "cell as option1.  Select it for every star with "
          f'`{{"brightness_default": "{option}"}}`, or for one star with '
          f'`{{"brightness": {{"<star>": "{option}"}}}}`.\n')
        a("| star | branch | option1 | " + option + " |\n|---|---|---|---|")
        for key, changed in cells.items():
            name = next(s.name for s in NATAL if s.key == key)
            for branch, level in sorted(changed.items()):
                a(f"| {name} `{key}` | {BRANCH_HAN[branch]} | "
                  f"{BRIGHTNESS[key][branch]} | {level} |")
        a("")

    a("## Four transforms\n")
    a("| stem | lu 禄 | quan 权 | ke 科 | ji 忌 |\n|---|---|---|---|---|")
    for stem in STEMS:
        a(f"| {stem} {STEM_HAN[STEMS.index(stem)]} | "
          + " | ".join(SIHUA[stem]) + " |")
    a("\nSchool differences (each a complete ten-stem option, equal to option1 "
      "except for the one stem):\n")
    for option, (_stem, _four, words) in SIHUA_OPTIONS.items():
        a(f"- `{option}`: {words}.")
    a("")

    a("## Masters\n")
    a("Life master by the life palace branch, body master by the (lunar) year "
      "branch.\n")
    a("| branch | life master | body master |\n|---|---|---|")
    for b in range(12):
        a(f"| {BRANCH_HAN[b]} {BRANCHES[b]} | {LIFE_MASTER[b]} | {BODY_MASTER[b]} |")
    a("")

    a("## Choices between schools\n")
    a("- Huoxing and lingxing: year triad plus hour, always forward "
      "(option1); `gender_direction` runs both by the yang-male rule.")
    a("- Tianma by year branch (option1) or by month (`by_month`).")
    a("- Tiankui and tianyue: jia/wu/geng share ox-goat (option1); "
      "`geng_with_xin` puts geng with xin at horse-tiger.")
    a("- Tianshang and tianshi: fixed in the friends and health palaces "
      "(option1); `by_gender` swaps them for yin males and yang females.")
    a("- Life stages: water and earth bureaus start at shen (option1); "
      "`earth_with_fire` starts earth at yin.")
    a("- Xunkong sits on the void branch of the year's decade with the year "
      "stem's yin/yang (the `lunar.zheng_kong` input); jiekong likewise takes "
      "the branch of its pair with the year stem's yin/yang.")
    a("- Transforms: geng taiyang/wuqu/taiyin/tiantong and ren "
      "tianliang/ziwei/zuofu/wuqu (option1); see the options above.")
    a("- Tiande and yuede are counted from the year branch (from you and si).")
    a("- Jiekong (截空) is the one star of the stem couple's pair that has the "
      "year stem's yin/yang; jielu (截路) and kongwang (空亡) are the same pair "
      "as two stars, jielu on its yang and kongwang on its yin branch.  The "
      "module places all three; a chart shows jiekong by default, or jielu "
      "and kongwang in its place (each star's `display` key in `stars.toml`: "
      "`jiekong=combined` or `jiekong=split`).")
    a("- Tiankong (天空) stands one branch forward of the year branch; nianjie "
      "(年解) counts backward from xu (zi year at xu); tianchu (天厨) follows "
      "the verse of the year stem (jia and ding at si, yi, wu and xin at wu, "
      "bing at zi, ji at shen, geng at yin, ren at you, gui at hai).")
    return "\n".join(L) + "\n"


STANDARD = Rules(
    tool="gen_standard_profile.py", natal=NATAL, flow=FLOW, yearly=YEARLY_FLOW_STARS,
    display=DISPLAY, brightness=BRIGHTNESS, brightness_options=BRIGHTNESS_OPTIONS,
    brightness_shadow=BRIGHTNESS_SHADOW, sihua=SIHUA, sihua_options=SIHUA_OPTIONS,
    life_master=LIFE_MASTER, body_master=BODY_MASTER, option_words=OPTION_WORDS)


def rule_files(r: Rules, name: str) -> dict:
    """File name to the generator of its text, for the rule files of a profile."""
    return {
        "profile.toml": lambda: gen_profile(r, name),
        "stars.toml": lambda: gen_stars(r),
        "placements.toml": lambda: gen_placements(r),
        "brightness.toml": lambda: gen_brightness(r),
        "sihua.toml": lambda: gen_sihua(r),
        "masters.toml": lambda: gen_masters(r),
    }


def self_check(r: Rules):
    keys = [s.key for s in r.natal + r.flow]
    assert len(keys) == len(set(keys)), "duplicate star key"
    known = set(keys)
    natal = {s.key for s in r.natal}
    assert set(r.brightness) <= known
    for cells in r.brightness_options.values():
        assert set(cells) <= set(r.brightness)
    for four in list(r.sihua.values()) + [v[1] for v in r.sihua_options.values()]:
        assert set(four) <= natal
    assert set(r.life_master + r.body_master) <= natal


def write_files(files: dict, out: pathlib.Path, check: bool) -> int:
    """Writes (or with check, compares) each file; 1 when any is stale."""
    stale = []
    for name, gen in files.items():
        text = gen()
        path = out / name
        if check:
            if not path.exists() or path.read_text(encoding="utf-8") != text:
                stale.append(name)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8", newline="\n")
    if stale:
        print("stale: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


def arguments(doc: str, out_dir: pathlib.Path, argv=None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare instead of writing; exit 1 when stale")
    parser.add_argument("--out", type=pathlib.Path, default=out_dir)
    return parser.parse_args(argv)


def main(argv=None):
    args = arguments(__doc__, OUT_DIR, argv)
    self_check(STANDARD)
    files = {**rule_files(STANDARD, "standard"), "README.md": gen_readme}
    return write_files(files, args.out, args.check)


if __name__ == "__main__":
    sys.exit(main())
