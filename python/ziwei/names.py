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
# Transform mark bits 0..11 come in three groups of lu, quan, ke, ji.
TRANSFORM_SOURCES = ("birth_year", "palace_stem", "opposite_stem")


FLOW_LEVELS = (
    ("decade", "大限", "限"),
    ("yearly", "流年", "年"),
    ("monthly", "流月", "月"),
    ("daily", "流日", "日"),
    ("hourly", "流时", "时"),
)

GENDERS = (("male", "男"), ("female", "女"))

# Display languages: Simplified Chinese (the default), Traditional Chinese, English,
# Vietnamese, Korean, Japanese. The Vietnamese, Korean and Japanese words are those of each
# community's own writing on the art (see the package README).
LANGUAGES = ("zh-Hans", "zh-Hant", "en", "vi", "ko", "ja")
DEFAULT_LANGUAGE = "zh-Hans"

# Names by language, in the order of the tuples above: palaces 0..11, brightness levels
# 0..6, transforms lu/quan/ke/ji, flow levels decade..hourly (full and short).
PALACE_NAMES = {
    "zh-Hans": tuple(p[1] for p in PALACES),
    "zh-Hant": ("命宮", "兄弟", "夫妻", "子女", "財帛", "疾厄", "遷移", "交友", "官祿",
                "田宅", "福德", "父母"),
    "en": tuple(p[2] for p in PALACES),
    "vi": ("Mệnh", "Huynh Đệ", "Phu Thê", "Tử Tức", "Tài Bạch", "Tật Ách", "Thiên Di",
           "Nô Bộc", "Quan Lộc", "Điền Trạch", "Phúc Đức", "Phụ Mẫu"),
    "ko": ("명궁", "형제", "부처", "자녀", "재백", "질액", "천이", "노복", "관록", "전택", "복덕",
           "부모"),
    "ja": ("命宮", "兄弟", "夫妻", "子女", "財帛", "疾厄", "遷移", "奴僕", "官禄", "田宅", "福徳",
           "父母"),
}
BRIGHTNESS_NAMES = {
    "zh-Hans": tuple(b[1] for b in BRIGHTNESS),
    "zh-Hant": ("廟", "旺", "得", "利", "平", "不", "陷"),
    "en": ("Temple", "Prosperous", "Gained", "Beneficial", "Neutral", "Weak", "Fallen"),
    "vi": ("Miếu", "Vượng", "Đắc", "Lợi", "Bình", "Bất", "Hãm"),
    "ko": ("묘", "왕", "득", "리", "평", "불", "함"),
    "ja": ("廟", "旺", "得", "利", "平", "不", "陥"),
}
TRANSFORM_NAMES = {
    "zh-Hans": ("禄", "权", "科", "忌"),
    "zh-Hant": ("祿", "權", "科", "忌"),
    "en": ("Lu", "Quan", "Ke", "Ji"),
    "vi": ("Lộc", "Quyền", "Khoa", "Kỵ"),
    "ko": ("록", "권", "과", "기"),
    "ja": ("禄", "権", "科", "忌"),
}
FLOW_LEVEL_NAMES = {
    "zh-Hans": tuple((f[1], f[2]) for f in FLOW_LEVELS),
    "zh-Hant": (("大限", "限"), ("流年", "年"), ("流月", "月"), ("流日", "日"), ("流時", "時")),
    "en": (("Decade", "Dc"), ("Year", "Yr"), ("Month", "Mo"), ("Day", "Dy"), ("Hour", "Hr")),
    "vi": (("Đại hạn", "Hạn"), ("Lưu niên", "Niên"), ("Lưu nguyệt", "Nguyệt"),
           ("Lưu nhật", "Nhật"), ("Lưu thời", "Thời")),
    "ko": (("대한", "한"), ("유년", "년"), ("유월", "월"), ("유일", "일"), ("유시", "시")),
    "ja": (("大限", "限"), ("流年", "年"), ("流月", "月"), ("流日", "日"), ("流時", "時")),
}

# One-character palace names for tight places (a cell's list of flow-layer palaces).
PALACE_SHORT = {
    "zh-Hans": tuple("命兄夫子财疾迁友官田福父"),
    "zh-Hant": tuple("命兄夫子財疾遷友官田福父"),
    "en": ("Lif", "Sib", "Spo", "Chi", "Wea", "Hea", "Tra", "Fri", "Car", "Pro", "For", "Par"),
    "vi": ("Mệnh", "Huynh", "Phu", "Tử", "Tài", "Tật", "Di", "Nô", "Quan", "Điền", "Phúc",
           "Phụ"),
    "ko": tuple("명형처자재질천노관전복부"),
    "ja": tuple("命兄夫子財疾遷奴官田福父"),
}
# Marks of the twelve-star rings, shown beside a ring star whose name another star shares
# (小耗 of the boshi ring and of the suiqian ring).
CYCLE_MARKS = {
    "zh-Hans": {"changsheng": "长生", "boshi": "博士", "jiangqian": "将前", "suiqian": "岁前"},
    "zh-Hant": {"changsheng": "長生", "boshi": "博士", "jiangqian": "將前", "suiqian": "歲前"},
    "en": {"changsheng": "stages", "boshi": "Bo Shi", "jiangqian": "Jiang Qian",
           "suiqian": "Sui Qian"},
    "vi": {"changsheng": "Tràng Sinh", "boshi": "Bác Sĩ", "jiangqian": "Tướng Tiền",
           "suiqian": "Tuế Tiền"},
    "ko": {"changsheng": "장생", "boshi": "박사", "jiangqian": "장전", "suiqian": "세전"},
    "ja": {"changsheng": "長生", "boshi": "博士", "jiangqian": "将前", "suiqian": "歳前"},
}

# The clock a chart's hours follow, named in the centre of a picture.
CLOCK_NAMES = {
    "zh-Hans": {"civil": "民用时", "mean_solar": "平太阳时", "true_solar": "真太阳时",
                "east": "东经", "west": "西经"},
    "zh-Hant": {"civil": "民用時", "mean_solar": "平太陽時", "true_solar": "真太陽時",
                "east": "東經", "west": "西經"},
    "en": {"civil": "civil time", "mean_solar": "Mean solar time", "true_solar": "True solar time",
           "east": "E", "west": "W"},
    "vi": {"civil": "giờ dân dụng", "mean_solar": "Giờ mặt trời trung bình",
           "true_solar": "Giờ mặt trời thực", "east": "kinh Đông", "west": "kinh Tây"},
    "ko": {"civil": "상용시", "mean_solar": "평균태양시", "true_solar": "진태양시",
           "east": "동경", "west": "서경"},
    "ja": {"civil": "常用時", "mean_solar": "平均太陽時", "true_solar": "真太陽時",
           "east": "東経", "west": "西経"},
}

# Fixed words of the chart pictures, by language.
LABELS = {
    "zh-Hans": {
        "solar": "阳历", "pillars": "四柱", "lunar": "农历", "year": "年", "month": "月",
        "day": "日", "hour": "时", "bureau": "五行局", "life": "命宫", "body": "身宫",
        "ziwei": "紫微", "tianfu": "天府", "life_master": "命主", "body_master": "身主",
        "birth_transforms": "生年四化", "flow": "流运", "virtual_age": "虚岁",
        "decade": "大限", "childhood": "童限", "decade_n": "第{n}限", "ages": "{a}-{b}岁",
        "age": "{a}岁", "small_limit": "小限", "life_in": "命在{palace}",
        "origin": "来因宫", "dou_jun": "斗君", "body_tag": "身", "own": "自", "opposite": "对",
        "flying": "化", "self": "自", "to": "", "small_limit_ages": "小限", "term_month": "节月{n}", "term_day": "节后第{n}日",
        "male": "男", "female": "女", "period": "{pillar}{unit}",
    },
    "zh-Hant": {
        "solar": "陽曆", "pillars": "四柱", "lunar": "農曆", "year": "年", "month": "月",
        "day": "日", "hour": "時", "bureau": "五行局", "life": "命宮", "body": "身宮",
        "ziwei": "紫微", "tianfu": "天府", "life_master": "命主", "body_master": "身主",
        "birth_transforms": "生年四化", "flow": "流運", "virtual_age": "虛歲",
        "decade": "大限", "childhood": "童限", "decade_n": "第{n}限", "ages": "{a}-{b}歲",
        "age": "{a}歲", "small_limit": "小限", "life_in": "命在{palace}",
        "origin": "來因宮", "dou_jun": "斗君", "body_tag": "身", "own": "自", "opposite": "對",
        "flying": "化", "self": "自", "to": "", "small_limit_ages": "小限", "term_month": "節月{n}", "term_day": "節後第{n}日",
        "male": "男", "female": "女", "period": "{pillar}{unit}",
    },
    "en": {
        "solar": "Solar", "pillars": "Pillars", "lunar": "Lunar", "year": "year",
        "month": "month", "day": "day", "hour": "hour", "bureau": "Bureau", "life": "Life",
        "body": "Body", "ziwei": "Zi Wei", "tianfu": "Tian Fu", "life_master": "Life master",
        "body_master": "Body master", "birth_transforms": "Birth-year transforms",
        "flow": "Flow", "virtual_age": "age", "decade": "Decade", "childhood": "childhood",
        "decade_n": "no. {n}", "ages": "ages {a}-{b}", "age": "age {a}",
        "small_limit": "Small limit", "life_in": "life in {palace}", "origin": "Origin",
        "dou_jun": "Dou Jun", "body_tag": "Body", "own": "Self-", "opposite": "Opp-",
        "flying": "Flies", "self": "Self", "to": "-", "small_limit_ages": "SL", "term_month": "term month {n}",
        "term_day": "day {n} after the term", "male": "male", "female": "female",
        "period": "{pillar} {unit}",
    },
    "vi": {
        "solar": "Dương lịch", "pillars": "Tứ trụ", "lunar": "Âm lịch", "year": "năm",
        "month": "tháng", "day": "ngày", "hour": "giờ", "bureau": "Cục", "life": "Mệnh",
        "body": "Thân", "ziwei": "Tử Vi", "tianfu": "Thiên Phủ", "life_master": "Mệnh chủ",
        "body_master": "Thân chủ", "birth_transforms": "Tứ hóa năm sinh", "flow": "Vận",
        "virtual_age": "tuổi mụ", "decade": "Đại hạn", "childhood": "Đồng hạn",
        "decade_n": "thứ {n}", "ages": "{a}-{b} tuổi", "age": "{a} tuổi",
        "small_limit": "Tiểu hạn", "life_in": "Mệnh tại {palace}", "origin": "Lai Nhân",
        "dou_jun": "Đẩu Quân", "body_tag": "Thân", "own": "Tự-", "opposite": "Đối-",
        "flying": "Phi hóa", "self": "Tự", "to": "-", "small_limit_ages": "TH",
        "term_month": "tháng tiết {n}", "term_day": "ngày {n} sau tiết", "male": "Nam",
        "female": "Nữ", "period": "{unit} {pillar}",
        "lunar_date": "năm {year}, {leap}tháng {month}, ngày {day}, giờ {hour}",
        "leap": "nhuận ", "month_n": "tháng {leap}{n}", "day_n": "ngày {n}",
    },
    "ko": {
        "solar": "양력", "pillars": "사주", "lunar": "음력", "year": "년", "month": "월",
        "day": "일", "hour": "시", "bureau": "오행국", "life": "명궁", "body": "신궁",
        "ziwei": "자미", "tianfu": "천부", "life_master": "명주", "body_master": "신주",
        "birth_transforms": "생년사화", "flow": "유운", "virtual_age": "세는나이",
        "decade": "대한", "childhood": "동한", "decade_n": "제{n}한", "ages": "{a}-{b}세",
        "age": "{a}세", "small_limit": "소한", "life_in": "명궁 {palace}",
        "origin": "내인궁", "dou_jun": "두군", "body_tag": "신", "own": "자", "opposite": "대",
        "flying": "화", "self": "자", "to": "", "small_limit_ages": "소한",
        "term_month": "절월 {n}", "term_day": "절입 {n}일째", "male": "남", "female": "여",
        "period": "{pillar}{unit}",
        "lunar_date": "{year}년 {leap}{month}월 {day}일 {hour}시", "leap": "윤",
        "month_n": "{leap}{n}월", "day_n": "{n}일",
    },
    "ja": {
        "solar": "新暦", "pillars": "四柱", "lunar": "旧暦", "year": "年", "month": "月",
        "day": "日", "hour": "時", "bureau": "五行局", "life": "命宮", "body": "身宮",
        "ziwei": "紫微", "tianfu": "天府", "life_master": "命主", "body_master": "身主",
        "birth_transforms": "生年四化", "flow": "流運", "virtual_age": "数え",
        "decade": "大限", "childhood": "童限", "decade_n": "第{n}限", "ages": "{a}-{b}歳",
        "age": "{a}歳", "small_limit": "小限", "life_in": "命宮は{palace}",
        "origin": "来因宮", "dou_jun": "斗君", "body_tag": "身", "own": "自", "opposite": "対",
        "flying": "化", "self": "自", "to": "", "small_limit_ages": "小限",
        "term_month": "節月{n}", "term_day": "節入り{n}日目", "male": "男", "female": "女",
        "period": "{pillar}{unit}",
        "lunar_date": "{year}年 {leap}{month}月{day}日 {hour}時", "leap": "閏",
        "month_n": "{leap}{n}月", "day_n": "{n}日",
    },
}

# Stems, branches and bureaus of the languages that write them otherwise than Chinese
# characters or pinyin: Vietnamese (Hán-Việt), Korean (Hangul); Japanese writes the kanji.
STEM_NAMES = {
    "vi": ("Giáp", "Ất", "Bính", "Đinh", "Mậu", "Kỷ", "Canh", "Tân", "Nhâm", "Quý"),
    "ko": tuple("갑을병정무기경신임계"),
    "ja": tuple(STEMS_ZH),
}
BRANCH_NAMES = {
    "vi": ("Tý", "Sửu", "Dần", "Mão", "Thìn", "Tỵ", "Ngọ", "Mùi", "Thân", "Dậu", "Tuất",
           "Hợi"),
    "ko": tuple("자축인묘진사오미신유술해"),
    "ja": tuple(BRANCHES_ZH),
}
BUREAU_NAMES = {
    "vi": ("Thủy Nhị Cục", "Mộc Tam Cục", "Kim Tứ Cục", "Thổ Ngũ Cục", "Hỏa Lục Cục"),
    "ko": ("수이국", "목삼국", "금사국", "토오국", "화육국"),
    "ja": tuple(b[2] for b in BUREAUS),
}


def check_language(lang: object) -> str:
    """The language code itself; ValueError naming the value and the codes allowed."""
    if lang not in LANGUAGES:
        raise ValueError(f"lang {lang!r} is not a display language (expected one of "
                         f"{', '.join(LANGUAGES)})")
    return lang  # type: ignore[return-value]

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
