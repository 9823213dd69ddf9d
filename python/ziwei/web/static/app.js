// The chart page. Every value shown comes from the server's chart document or its SVG;
// the page only chooses what to ask for, what to highlight and the words around it.
"use strict";

const UNITS = ["decade", "year", "month", "day", "hour"];
const TRANSFORMS = ["lu", "quan", "ke", "ji"];
const SELECTION_CLASSES = ["sel-self", "sel-opposite", "sel-trine"];
const NARROW_ZOOM = 11.5 / 12;

// The page's own words, one table per chart language, so a page never mixes languages.
const WORDS = {
  "zh-Hans": {
    title: "紫微斗数", birth: "出生", solar_date: "阳历", lunar_date: "农历",
    date_time: "日期时间", lunar_date_time: "农历日期时间", leap: "闰月", gender: "性别",
    male: "男", female: "女", tz: "时区", clock: "排盘时钟", clock_civil: "时区民用时",
    clock_mean: "平太阳时", clock_true: "真太阳时", longitude: "经度（东经为正）",
    late_rat: "23:00-24:00 属", next_day: "次日（早子时）", same_day: "当日（晚子时）",
    fold: "夏令时切换", fold_none: "无", fold_0: "较早的偏移", fold_1: "较晚的偏移",
    rules: "规则", lang: "语言", profile: "规则集", leap_flow: "闰月流月",
    by_position: "按在年中的位置", by_number: "按月数", school: "流派选项",
    target_legend: "流运时间", now: "现在", cast: "排盘",
    ph_born: "如 1990-02-10 08:00", ph_lunar: "如 1990-01-15 08:00",
    ph_tz: "如 Asia/Shanghai 或 +08:00", ph_longitude: "如 121.47（上海）",
    ph_target: "空则为现在", strip_hint: "← → 按所选层级前后移动，↑ ↓ 选择层级",
    sides_lines: "三方四正连线", download_svg: "下载 SVG", download_png: "下载 PNG",
    print: "打印", empty: "输入出生资料后排盘。", flying_title: "宫干四化",
    units: ["大限", "流年", "流月", "流日", "流时"], flow: "流运", virtual_age: "虚岁",
    life_in: "命在{p}", childhood: "童限 {a}岁", ages: "{a}-{b}岁", sides: "三方四正：",
    not_in_doc: "文档中无此项", not_in_chart: "不在盘中", prev: "上一个{u}", next: "下一个{u}",
    defaults_folded: "{n} 项为默认", changed: "已改 {n} 项", profile_default: "默认", whole: "全部",
    show: "显示", group_placement: "星曜安法", group_brightness: "亮度",
    group_sihua: "四化", group_longevity: "长生十二神", group_masters: "命主身主", group_display: "显示的星",
    group_other: "其他", stale: "下图是上一次的结果。", close: "关闭", strip: "流运时间轴",
    compare: "对比流派", compare_none: "不对比", differences: "{a} ↔ {b}：{n} 处不同",
    no_difference: "{a} ↔ {b}：此盘无不同",
  },
  "zh-Hant": {
    title: "紫微斗數", birth: "出生", solar_date: "陽曆", lunar_date: "農曆",
    date_time: "日期時間", lunar_date_time: "農曆日期時間", leap: "閏月", gender: "性別",
    male: "男", female: "女", tz: "時區", clock: "排盤時鐘", clock_civil: "時區民用時",
    clock_mean: "平太陽時", clock_true: "真太陽時", longitude: "經度（東經為正）",
    late_rat: "23:00-24:00 屬", next_day: "次日（早子時）", same_day: "當日（晚子時）",
    fold: "夏令時切換", fold_none: "無", fold_0: "較早的偏移", fold_1: "較晚的偏移",
    rules: "規則", lang: "語言", profile: "規則集", leap_flow: "閏月流月",
    by_position: "按在年中的位置", by_number: "按月數", school: "流派選項",
    target_legend: "流運時間", now: "現在", cast: "排盤",
    ph_born: "如 1990-02-10 08:00", ph_lunar: "如 1990-01-15 08:00",
    ph_tz: "如 Asia/Shanghai 或 +08:00", ph_longitude: "如 121.47（上海）",
    ph_target: "空則為現在", strip_hint: "← → 按所選層級前後移動，↑ ↓ 選擇層級",
    sides_lines: "三方四正連線", download_svg: "下載 SVG", download_png: "下載 PNG",
    print: "列印", empty: "輸入出生資料後排盤。", flying_title: "宮干四化",
    units: ["大限", "流年", "流月", "流日", "流時"], flow: "流運", virtual_age: "虛歲",
    life_in: "命在{p}", childhood: "童限 {a}歲", ages: "{a}-{b}歲", sides: "三方四正：",
    not_in_doc: "文件中無此項", not_in_chart: "不在盤中", prev: "上一個{u}", next: "下一個{u}",
    defaults_folded: "{n} 項為預設", changed: "已改 {n} 項", profile_default: "預設", whole: "全部",
    show: "顯示", group_placement: "星曜安法", group_brightness: "亮度",
    group_sihua: "四化", group_longevity: "長生十二神", group_masters: "命主身主", group_display: "顯示的星",
    group_other: "其他", stale: "下圖是上一次的結果。", close: "關閉", strip: "流運時間軸",
    compare: "對比流派", compare_none: "不對比", differences: "{a} ↔ {b}：{n} 處不同",
    no_difference: "{a} ↔ {b}：此盤無不同",
  },
  en: {
    title: "Zi Wei Dou Shu", birth: "Birth", solar_date: "solar date", lunar_date: "lunar date",
    date_time: "Date and time", lunar_date_time: "Lunar date and time", leap: "leap month",
    gender: "Gender", male: "male", female: "female", tz: "Time zone", clock: "Chart clock",
    clock_civil: "the zone's civil time", clock_mean: "local mean solar time",
    clock_true: "true solar time", longitude: "Longitude (degrees east)",
    late_rat: "23:00-24:00 belongs to", next_day: "the next day", same_day: "the same day",
    fold: "Summer-time change", fold_none: "none at this time", fold_0: "earlier offset",
    fold_1: "later offset", rules: "Rules", lang: "Language", profile: "Profile",
    leap_flow: "Leap month flow", by_position: "by its position in the year",
    by_number: "by its month number", school: "School options", target_legend: "Flow target",
    now: "now", cast: "Cast chart", ph_born: "e.g. 1990-02-10 08:00",
    ph_lunar: "e.g. 1990-01-15 08:00", ph_tz: "e.g. Asia/Shanghai or +08:00",
    ph_longitude: "e.g. 121.47 (Shanghai)", ph_target: "empty: now",
    strip_hint: "← → step the chosen level, ↑ ↓ choose the level",
    sides_lines: "three sides and four directions", download_svg: "Download SVG",
    download_png: "Download PNG", print: "Print", empty: "Enter a birth and cast the chart.",
    flying_title: "Flying transforms", units: ["Decade", "Year", "Month", "Day", "Hour"],
    flow: "Flow", virtual_age: "age", life_in: "life in {p}", childhood: "childhood, age {a}",
    ages: "ages {a}-{b}", sides: "Three sides and four directions: ",
    not_in_doc: "not in this chart document", not_in_chart: "not in the chart",
    prev: "previous {u}", next: "next {u}", defaults_folded: "{n} at their defaults",
    changed: "{n} changed", profile_default: "profile default", whole: "All", show: "show",
    group_placement: "Where stars stand", group_brightness: "Brightness",
    group_sihua: "Four transforms", group_longevity: "Life stages", group_masters: "Masters",
    group_display: "Stars shown", group_other: "Other", stale: "The chart below is the previous one.",
    close: "close", strip: "time strip", compare: "Compare with", compare_none: "no other school",
    differences: "{a} ↔ {b}: {n} differences", no_difference: "{a} ↔ {b}: no difference for this chart",
  },
  // Vietnamese, Korean and Japanese: the terms of each community's writing on the art, the
  // same words as the chart's own (ziwei/names.py: flow levels, LABELS).
  vi: {
    title: "Tử Vi Đẩu Số", birth: "Ngày giờ sinh", solar_date: "dương lịch",
    lunar_date: "âm lịch", date_time: "Ngày giờ", lunar_date_time: "Ngày giờ âm lịch",
    leap: "tháng nhuận", gender: "Giới tính", male: "Nam", female: "Nữ", tz: "Múi giờ",
    clock: "Giờ lập lá số", clock_civil: "giờ hành chính của múi giờ",
    clock_mean: "giờ mặt trời trung bình", clock_true: "giờ mặt trời thực",
    longitude: "Kinh độ (độ Đông)", late_rat: "23:00-24:00 thuộc",
    next_day: "ngày hôm sau (Tý sớm)", same_day: "cùng ngày (Tý muộn)",
    fold: "Đổi giờ mùa hè", fold_none: "không có lúc này", fold_0: "độ lệch trước",
    fold_1: "độ lệch sau", rules: "Quy tắc", lang: "Ngôn ngữ", profile: "Bộ quy tắc",
    leap_flow: "Lưu nguyệt tháng nhuận", by_position: "theo vị trí trong năm",
    by_number: "theo số tháng", school: "Tùy chọn trường phái", target_legend: "Thời điểm xem vận",
    now: "bây giờ", cast: "Lập lá số", ph_born: "vd. 1990-02-10 08:00",
    ph_lunar: "vd. 1990-01-15 08:00", ph_tz: "vd. Asia/Ho_Chi_Minh hoặc +07:00",
    ph_longitude: "vd. 105.85 (Hà Nội)", ph_target: "để trống: bây giờ",
    strip_hint: "← → dời theo cấp đã chọn, ↑ ↓ chọn cấp",
    sides_lines: "Đường tam phương tứ chính", download_svg: "Tải SVG", download_png: "Tải PNG",
    print: "In", empty: "Nhập ngày giờ sinh rồi lập lá số.", flying_title: "Tứ hóa theo can cung",
    units: ["Đại hạn", "Lưu niên", "Lưu nguyệt", "Lưu nhật", "Lưu thời"], flow: "Vận",
    virtual_age: "tuổi mụ", life_in: "Mệnh tại {p}", childhood: "Đồng hạn {a} tuổi",
    ages: "{a}-{b} tuổi", sides: "Tam phương tứ chính: ",
    not_in_doc: "không có trong dữ liệu lá số", not_in_chart: "không có trên lá số",
    prev: "{u} trước", next: "{u} sau", defaults_folded: "{n} mục mặc định",
    changed: "đã đổi {n} mục", profile_default: "mặc định", whole: "Tất cả", show: "hiện",
    group_placement: "Cách an sao", group_brightness: "Miếu hãm", group_sihua: "Tứ hóa",
    group_longevity: "Vòng Tràng Sinh", group_masters: "Mệnh chủ, Thân chủ",
    group_display: "Sao hiển thị", group_other: "Khác",
    stale: "Lá số dưới đây là kết quả lần trước.", close: "đóng", strip: "dải thời gian",
    compare: "So sánh với", compare_none: "không so sánh",
    differences: "{a} ↔ {b}: {n} chỗ khác", no_difference: "{a} ↔ {b}: lá số này không có chỗ khác",
  },
  ko: {
    title: "자미두수", birth: "출생", solar_date: "양력", lunar_date: "음력",
    date_time: "날짜와 시각", lunar_date_time: "음력 날짜와 시각", leap: "윤달", gender: "성별",
    male: "남", female: "여", tz: "시간대", clock: "명반의 시각 기준",
    clock_civil: "시간대의 표준시", clock_mean: "평균태양시", clock_true: "진태양시",
    longitude: "경도 (동경이 양수)", late_rat: "23:00-24:00은",
    next_day: "다음 날 (조자시)", same_day: "당일 (야자시)", fold: "서머타임 전환",
    fold_none: "이 시각에는 없음", fold_0: "이른 쪽 시차", fold_1: "늦은 쪽 시차",
    rules: "규칙", lang: "언어", profile: "규칙 모음", leap_flow: "윤달의 유월",
    by_position: "한 해 안의 위치로", by_number: "달의 숫자로", school: "유파 선택",
    target_legend: "유운 시각", now: "지금", cast: "명반 작성",
    ph_born: "예: 1990-02-10 08:00", ph_lunar: "예: 1990-01-15 08:00",
    ph_tz: "예: Asia/Seoul 또는 +09:00", ph_longitude: "예: 126.98 (서울)",
    ph_target: "비우면 지금", strip_hint: "← → 고른 단계를 앞뒤로 이동, ↑ ↓ 단계 고르기",
    sides_lines: "삼방사정 선", download_svg: "SVG 내려받기", download_png: "PNG 내려받기",
    print: "인쇄", empty: "출생 정보를 넣고 명반을 작성하세요.", flying_title: "궁간사화",
    units: ["대한", "유년", "유월", "유일", "유시"], flow: "유운", virtual_age: "세는나이",
    life_in: "명궁 {p}", childhood: "동한 {a}세", ages: "{a}-{b}세", sides: "삼방사정: ",
    not_in_doc: "명반 자료에 없음", not_in_chart: "명반에 없음", prev: "이전 {u}",
    next: "다음 {u}", defaults_folded: "기본값 {n}개", changed: "{n}개 바꿈",
    profile_default: "기본값", whole: "전체", show: "표시", group_placement: "안성법",
    group_brightness: "묘왕리함", group_sihua: "사화", group_longevity: "장생 십이신",
    group_masters: "명주·신주", group_display: "표시할 별", group_other: "기타",
    stale: "아래 명반은 이전 결과입니다.", close: "닫기", strip: "시간 띠",
    compare: "비교할 유파", compare_none: "비교 안 함", differences: "{a} ↔ {b}: {n}곳 다름",
    no_difference: "{a} ↔ {b}: 이 명반에서는 다른 곳 없음",
  },
  ja: {
    title: "紫微斗数", birth: "出生", solar_date: "新暦", lunar_date: "旧暦", date_time: "日時",
    lunar_date_time: "旧暦の日時", leap: "閏月", gender: "性別", male: "男", female: "女",
    tz: "タイムゾーン", clock: "命盤の時刻", clock_civil: "タイムゾーンの標準時",
    clock_mean: "平均太陽時", clock_true: "真太陽時", longitude: "経度（東経を正）",
    late_rat: "23:00-24:00 は", next_day: "翌日（早子時）", same_day: "当日（夜子時）",
    fold: "夏時間の切り替え", fold_none: "この時刻にはなし", fold_0: "早い方の時差",
    fold_1: "遅い方の時差", rules: "規則", lang: "言語", profile: "規則集",
    leap_flow: "閏月の流月", by_position: "年の中の位置で", by_number: "月の数で",
    school: "流派の選択", target_legend: "流運の日時", now: "現在", cast: "命盤を作る",
    ph_born: "例：1990-02-10 08:00", ph_lunar: "例：1990-01-15 08:00",
    ph_tz: "例：Asia/Tokyo または +09:00", ph_longitude: "例：139.69（東京）",
    ph_target: "空欄なら現在", strip_hint: "← → 選んだ段階を前後に移動、↑ ↓ 段階を選択",
    sides_lines: "三方四正の線", download_svg: "SVG を保存", download_png: "PNG を保存",
    print: "印刷", empty: "出生データを入力して命盤を作ってください。", flying_title: "宮干四化",
    units: ["大限", "流年", "流月", "流日", "流時"], flow: "流運", virtual_age: "数え",
    life_in: "命宮は{p}", childhood: "童限 {a}歳", ages: "{a}-{b}歳", sides: "三方四正：",
    not_in_doc: "命盤データにない項目", not_in_chart: "命盤にない", prev: "前の{u}",
    next: "次の{u}", defaults_folded: "{n} 項目が既定", changed: "{n} 項目を変更",
    profile_default: "既定", whole: "全体", show: "表示", group_placement: "安星法", group_brightness: "廟旺利陥",
    group_sihua: "四化", group_longevity: "長生十二神", group_masters: "命主・身主",
    group_display: "表示する星", group_other: "その他", stale: "下の命盤は前回の結果です。",
    close: "閉じる", strip: "時間の帯", compare: "比較する流派", compare_none: "比較しない",
    differences: "{a} ↔ {b}：{n} か所の違い", no_difference: "{a} ↔ {b}：この命盤に違いなし",
  },
};

const state = { doc: null, params: null, unit: 1, selected: null, profiles: null, casts: 0 };

const $ = (id) => document.getElementById(id);

function form() { return $("birth-form"); }

function lang() {
  const value = form().elements.lang.value;
  return WORDS[value] ? value : "en";  // a language without page words: English
}

function t(key, values = {}) {
  const text = WORDS[lang()][key] ?? WORDS.en[key] ?? key;
  return typeof text === "string" ? text.replace(/\{(\w+)\}/g, (_, k) => values[k]) : text;
}

// The fixed words of the page in the chosen language.
function applyWords() {
  document.documentElement.lang = lang();
  for (const el of document.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  for (const el of document.querySelectorAll("[data-i18n-ph]")) el.placeholder = t(el.dataset.i18nPh);
  for (const el of document.querySelectorAll("[data-i18n-label]")) el.setAttribute("aria-label", t(el.dataset.i18nLabel));
  document.title = t("title");
  if (state.profiles) showChoices();
  renderStrip();
}

function mode() { return form().querySelector("input[name=mode]:checked").value; }

function setMode(value) {
  form().querySelector(`input[name=mode][value=${value}]`).checked = true;
  form().classList.toggle("lunar", value === "lunar");
}

// The request's query: the chart command's option names, defaults left out.
function formParams() {
  const f = form();
  const p = new URLSearchParams();
  const value = (name) => f.elements[name].value.trim();
  if (mode() === "lunar") {
    p.set("lunar", value("lunar"));
    if (f.elements.leap.checked) p.set("leap", "1");
  } else {
    p.set("born", value("born"));
  }
  p.set("gender", value("gender"));
  p.set("tz", value("tz"));
  if (value("clock") !== "civil") p.set("clock", value("clock"));
  if (value("longitude")) p.set("longitude", value("longitude"));
  if (value("late_rat_hour") !== "next_day") p.set("late_rat_hour", value("late_rat_hour"));
  if (value("leap_month_flow") !== "by_position") p.set("leap_month_flow", value("leap_month_flow"));
  if (value("fold")) p.set("fold", value("fold"));
  if (value("target")) p.set("target", value("target"));
  if (value("lang") !== "zh-Hans") p.set("lang", value("lang"));
  if (state.profiles && value("profile") !== state.profiles.default) p.set("profile", value("profile"));
  if (value("compare")) p.set("compare", value("compare"));
  for (const select of $("choices").querySelectorAll("select")) {
    if (select.value) p.append(select.dataset.field, select.value);
  }
  return p;
}

function fillForm(p) {
  const f = form();
  setMode(p.has("lunar") ? "lunar" : "solar");
  const defaults = { clock: "civil", late_rat_hour: "next_day", leap_month_flow: "by_position",
                     fold: "", lang: "zh-Hans" };
  for (const name of ["born", "lunar", "gender", "tz", "clock", "longitude", "target",
                      "late_rat_hour", "leap_month_flow", "fold", "lang"]) {
    if (p.has(name)) f.elements[name].value = p.get(name);
    else if (name in defaults) f.elements[name].value = defaults[name];
  }
  f.elements.leap.checked = ["1", "true", "yes", "on"].includes((p.get("leap") || "").toLowerCase());
  if (state.profiles) {
    f.elements.profile.value = p.get("profile") || state.profiles.default;
    f.elements.compare.value = p.get("compare") || "";
    showChoices();
  }
  const chosen = new Set([...p.getAll("option"), ...p.getAll("display")]);
  for (const select of $("choices").querySelectorAll("select")) {
    const hit = [...select.options].find((o) => chosen.has(o.value));
    select.value = hit ? hit.value : "";
  }
  markChanged();
  applyWords();
}

// ---------------------------------------------------------------------------
// Errors: beside the field at fault and above the chart; the chart left greyed.

function clearError() {
  $("error").hidden = true;
  $("chart").classList.remove("stale");
  for (const el of form().querySelectorAll(".bad")) el.classList.remove("bad");
  for (const el of form().querySelectorAll(".field-error")) el.remove();
}

function fieldElement(name) {
  if (!name || name === "mode") return null;
  if (name === "option" || name === "display") return $("school");
  const el = form().elements[name];
  return el && el.tagName ? el : null;
}

function showError(body) {
  clearError();
  const message = body.error || "request failed";
  const box = $("error");
  box.textContent = message + (state.doc ? " " + t("stale") : "");
  box.hidden = false;
  if (state.doc) $("chart").classList.add("stale");
  const el = fieldElement(body.field);
  if (el) {
    el.classList.add("bad");
    if (el.id === "school") el.open = true;
    const note = document.createElement("span");
    note.className = "field-error";
    note.setAttribute("role", "alert");
    note.textContent = message;
    (el.id === "school" ? el.querySelector("summary") : el).after(note);
    el.closest("fieldset, details")?.scrollIntoView?.({ block: "nearest" });
    openForm(true);
  }
  box.scrollIntoView({ block: "nearest" });
}

async function fetchJson(url) {
  const response = await fetch(url);
  let body;
  try {
    body = await response.json();
  } catch (e) {
    body = { error: `${response.status} ${response.statusText}` };
  }
  return [response.ok, body];
}

// ---------------------------------------------------------------------------
// Casting.

// The current minute on the target zone's wall clock, as the server reads that zone.
async function nowInZone() {
  const tz = form().elements.tz.value.trim();
  const [ok, body] = await fetchJson("/api/now?" + new URLSearchParams({ tz }).toString());
  if (!ok) {
    showError(body);
    return null;
  }
  form().elements.target.value = body.target;
  if (body.fold !== undefined && !form().elements.fold.value) form().elements.fold.value = String(body.fold);
  return body.target;
}

// The form's chart; an empty target is now in the target's zone.
async function castForm(history) {
  if (!form().elements.target.value.trim() && (await nowInZone()) === null) return false;
  return cast(formParams(), history);
}

// Casts the chart of `params` and shows it; `history` is "push", "replace" or null.
// With `compare` the other school's differences are asked for beside the chart.
async function cast(params, history) {
  clearError();
  const query = params.toString();
  const chartParams = new URLSearchParams(params);
  chartParams.delete("compare");
  const svgParams = new URLSearchParams(chartParams);
  svgParams.set("format", "svg");
  svgParams.set("svg_font", "none");  // this machine's browser finds the fonts itself
  const [[ok, doc], svgResponse, comparison] = await Promise.all([
    fetchJson("/api/chart?" + chartParams.toString()), fetch("/api/chart?" + svgParams.toString()),
    params.get("compare") ? fetchJson("/api/compare?" + query) : Promise.resolve(null),
  ]);
  if (!ok) {
    showError(doc);
    return false;
  }
  if (!svgResponse.ok) {
    showError({ error: `${svgResponse.status} ${svgResponse.statusText}` });
    return false;
  }
  if (comparison && !comparison[0]) {
    showError(comparison[1]);
    return false;
  }
  const svg = await svgResponse.text();
  state.doc = doc;
  renderComparison(comparison && comparison[1]);
  state.params = params;
  // The SVG comes from the server's renderer, which escapes every text it writes.
  $("chart").innerHTML = svg;
  for (const g of $("chart").querySelectorAll("g.palace")) {
    g.addEventListener("click", () => selectPalace(Number(g.dataset.palace)));
  }
  // On a narrow screen the picture is drawn at a scale that keeps its smallest text (12
  // units) at 11 px or more, and panned.
  const box = $("chart").querySelector("svg").viewBox.baseVal;
  $("chart").style.setProperty("--zoomed-width", `${Math.ceil(box.width * NARROW_ZOOM)}px`);
  const download = new URLSearchParams(params);
  download.set("format", "svg");  // with the embedded font: it shows the same anywhere
  $("download-svg").href = "/api/chart?" + download.toString();
  $("download-svg").download = fileName("svg");
  renderStrip();
  if (state.selected !== null) selectPalace(state.selected, false);
  drawSideLines();
  if (history === "push") window.history.pushState(null, "", "/?" + query);
  if (history === "replace") window.history.replaceState(null, "", "/?" + query);
  state.casts += 1;
  document.body.classList.add("has-chart");
  $("chart").dataset.casts = String(state.casts);
  return true;
}

// The differences between the two schools' charts, as /api/compare words them.
function renderComparison(result) {
  const box = $("comparison");
  box.hidden = !result;
  if (!result) return;
  const [a, b] = result.profiles;
  const n = result.differences.length;
  $("comparison-title").textContent = n ? t("differences", { a, b, n }) : t("no_difference", { a, b });
  const head = document.createElement("tr");
  for (const text of ["", "", a, b]) {
    const th = document.createElement("th");
    th.textContent = text;
    head.append(th);
  }
  $("comparison-table").tHead.replaceChildren(head);
  const rows = result.differences.map((row) => {
    const tr = document.createElement("tr");
    tr.dataset.kind = row.kind;
    tr.dataset.key = row.key;
    for (const text of [row.kind_name, row.item, ...row.texts]) {
      const td = document.createElement("td");
      td.textContent = text;
      tr.append(td);
    }
    return tr;
  });
  $("comparison-table").tBodies[0].replaceChildren(...rows);
}

function fileName(ext) {
  const p = state.params;
  const born = (p.get("born") || p.get("lunar") || "chart").replace(/[^0-9]+/g, "");
  return `ziwei-${born}.${ext}`;
}

// ---------------------------------------------------------------------------
// The time strip.

function layerOf(level) {
  const flow = state.doc && state.doc.flow;
  return flow ? flow.layers.find((l) => l.level === level) : undefined;
}

function unitText(level) {
  const layer = layerOf(level);
  if (!layer) return "—";
  const palace = state.doc.palaces[layer.palace];
  // The period's own pillar where the document gives it; the layer's coordinate otherwise.
  const pillar = layer.period_pillar || { ganzhi_zh: layer.ganzhi_zh, ganzhi: layer.ganzhi };
  let text = `${pillarName(pillar)} ${t("life_in", { p: palace.name })}`;
  if (level === 0) {
    const d = state.doc.flow.result.decade;
    text = (d.is_childhood ? t("childhood", { a: d.start_age })
                           : t("ages", { a: d.start_age, b: d.end_age })) + " " + text;
  }
  return text;
}

// Names the server gives for words beside the document's values, in the chart's language:
// stem-branch pillars by their pinyin, the four transforms.
function serverNames() {
  return (state.profiles && state.profiles.names && state.profiles.names[lang()]) || {};
}

function pillarName(pillar) {
  return serverNames().pillars?.[pillar.ganzhi] ?? pillar.ganzhi_zh;
}

function renderStrip() {
  const flow = state.doc && state.doc.flow;
  $("strip").hidden = !state.doc;
  if (!flow) return;
  const c = flow.target.civil_time;
  const two = (n) => String(n).padStart(2, "0");
  $("strip-target").textContent =
    `${t("flow")} ${c.year}-${two(c.month)}-${two(c.day)} ${two(c.hour)}:${two(c.minute)}` +
    `  ${t("virtual_age")} ${flow.result.small_limit.virtual_age}`;
  const list = $("units");
  list.replaceChildren();
  UNITS.forEach((unit, level) => {
    const name = t("units")[level];
    const li = document.createElement("li");
    li.dataset.unit = unit;
    li.classList.toggle("active", level === state.unit);
    const button = (text, cls, by) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = text;
      b.title = t(by < 0 ? "prev" : "next", { u: name });
      b.className = cls;
      b.addEventListener("click", () => { state.unit = level; step(unit, by); });
      return b;
    };
    const label = document.createElement("span");
    label.className = "unit-name";
    label.textContent = name;
    const value = document.createElement("span");
    value.className = "unit-value";
    value.textContent = unitText(level);
    li.append(button("◀", "step-back", -1), label, value, button("▶", "step-next", 1));
    li.addEventListener("click", (e) => {
      if (e.target.tagName !== "BUTTON") { state.unit = level; renderStrip(); }
    });
    list.append(li);
  });
  list.querySelector("li.active")?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
}

let stepping = Promise.resolve();

// Steps run one after another, each from the target the previous one reached.
function step(unit, by) {
  stepping = stepping.then(async () => {
    const params = new URLSearchParams(state.params);
    const query = new URLSearchParams({ target: params.get("target"), tz: params.get("tz"), unit, by });
    for (const name of ["late_rat_hour", "fold"]) if (params.has(name)) query.set(name, params.get(name));
    const [ok, body] = await fetchJson("/api/step?" + query.toString());
    if (!ok) {
      showError(body);
      return;
    }
    params.set("target", body.target);
    form().elements.target.value = body.target;
    // A repeated wall time: read as the step names it, unless the form chose a reading.
    if (body.fold !== undefined && !params.has("fold")) {
      params.set("fold", String(body.fold));
      form().elements.fold.value = String(body.fold);
    }
    if (await cast(params, "replace")) {
      $("strip-note").textContent = body.note || "";
      $("strip-note").hidden = !body.note;
    }
  });
  return stepping;
}

// ---------------------------------------------------------------------------
// A palace: its three sides and four directions, its flying transforms.

function palaceGroup(index) {
  return $("chart").querySelector(`g.palace[data-palace="${index}"]`);
}

function selectPalace(index, reveal = true) {
  const doc = state.doc;
  if (!doc) return;
  state.selected = index;
  for (const el of $("chart").querySelectorAll("g.palace")) el.classList.remove(...SELECTION_CLASSES);
  for (const el of $("chart").querySelectorAll(".fly")) {
    el.classList.remove("fly", ...TRANSFORMS.map((k) => "fly-" + k));
  }
  const palace = doc.palaces[index];
  const sides = palace.three_sides || [index];
  sides.forEach((p, i) => {
    const g = palaceGroup(p);
    if (g) g.classList.add(SELECTION_CLASSES[Math.min(i, 2)]);
  });
  const info = $("palace-info");
  info.hidden = false;
  $("palace-title").textContent = `${palace.name} ${pillarName(palace)}`;
  $("palace-sides").textContent = palace.three_sides
    ? t("sides") + palace.three_sides.map((p) => doc.palaces[p].name).join(" · ") : "";
  const list = $("palace-flying");
  list.replaceChildren();
  const flying = palace.flying_transforms;
  if (!flying) {
    const li = document.createElement("li");
    li.textContent = t("not_in_doc");
  } else {
    TRANSFORMS.forEach((kind, i) => {
      const entry = flying[kind];
      const li = document.createElement("li");
      li.className = "kind-" + kind;
      li.dataset.kind = kind;
      const mark = transformName(i);
      if (!entry || !entry.star) {
        li.textContent = `${mark} —`;
      } else {
        const to = entry.palace === null || entry.palace === undefined
          ? t("not_in_chart") : doc.palaces[entry.palace].name;
        li.textContent = `${mark} ${entry.star.name} → ${to}`;
        for (const el of $("chart").querySelectorAll(".star[data-star]")) {
          if (el.dataset.star === entry.star.key) el.classList.add("fly", "fly-" + kind);
        }
      }
      list.append(li);
    });
  }
  drawSideLines();
  // On a narrow screen the details cover the foot of the screen: the palace moves above.
  if (reveal && narrow()) palaceGroup(index)?.scrollIntoView?.({ block: "center", inline: "center" });
}

function transformName(i) {
  return serverNames().transforms?.[i] ?? "禄权科忌"[i];
}

// Lines of the three sides and four directions of the chosen palace (the life palace when
// none is chosen), from each palace's edge facing the centre.
function drawSideLines() {
  const svg = $("chart").querySelector("svg");
  if (!svg) return;
  svg.querySelector("g.side-lines")?.remove();
  if (!$("sides-lines").checked || !state.doc) return;
  const palace = state.doc.palaces[state.selected ?? 0];
  const sides = palace.three_sides;
  if (!sides) return;
  const centre = svg.querySelector("g.centre rect");
  const c = centre.getBBox();
  const cx = c.x + c.width / 2, cy = c.y + c.height / 2;
  const point = (index) => {
    const r = palaceGroup(index).querySelector("rect").getBBox();
    return [Math.min(Math.max(cx, r.x), r.x + r.width), Math.min(Math.max(cy, r.y), r.y + r.height)];
  };
  const [self, opposite, ...trines] = sides.map(point);
  const g = document.createElementNS(svg.namespaceURI, "g");
  g.setAttribute("class", "side-lines");
  const line = ([x1, y1], [x2, y2], cls) => {
    const l = document.createElementNS(svg.namespaceURI, "line");
    Object.entries({ x1, y1, x2, y2 }).forEach(([k, v]) => l.setAttribute(k, v));
    l.setAttribute("class", cls);
    g.append(l);
  };
  line(self, opposite, "opposite");
  for (const trine of trines) line(self, trine, "trine");
  if (trines.length === 2) line(trines[0], trines[1], "trine");
  svg.append(g);
}

// ---------------------------------------------------------------------------
// School options: grouped by what they change, defaults folded away. The catalog's labels
// and descriptions are used where /api/profiles gives them; otherwise the ids are made
// readable here (an adapter, so the panel does not change when the catalog lands).

const GROUPS = ["placement", "brightness", "sihua", "longevity", "masters", "display", "other"];

function groupOf(component, field) {
  if (field === "display") return "display";
  const head = component.split(/[._]/)[0];
  return GROUPS.includes(head) ? head : "other";
}

function readable(id) {
  return String(id).replace(/[._]+/g, " ").trim();
}

function starNames() {
  const names = {};
  for (const s of (state.doc && state.doc.stars) || []) names[s.key] = s.name;
  return names;
}

// Text in the chart's language from a {language: text} map (the catalog's form), or the
// text itself.
function inLanguage(value) {
  if (value === null || value === undefined || typeof value === "string") return value;
  return value[lang()] ?? value.en ?? Object.values(value)[0];
}

// [{field, component, group, label, description, default, options: [{value, label, description}]}]
function choiceRows(profile) {
  const stars = starNames();
  const rows = [];
  for (const c of profile.choices) {
    const entry = c.key ?? c.component.split(".")[1];
    // Each option's words: from "details" beside plain names, or in the option itself.
    const details = new Map((c.details || []).map((d) => [d.option, d]));
    const options = c.options.map((o) => {
      const d = typeof o === "string" ? details.get(o) || {} : o;
      const value = typeof o === "string" ? o : o.option ?? o.name;
      return { value, label: inLanguage(d.label) || readable(value),
               description: inLanguage(d.description), isDefault: Boolean(d.default) };
    });
    const fallback = options.find((o) => o.isDefault)?.value;
    rows.push({
      field: "option", component: c.component,
      group: c.group || (GROUPS.includes(c.rule) ? c.rule : groupOf(c.component, "option")),
      label: inLanguage(c.label) || (entry ? `${stars[entry] || readable(entry)}` : t("whole")),
      description: inLanguage(c.description)
        || options.find((o) => o.value === (c.default ?? fallback))?.description || "",
      default: c.default ?? fallback, options,
    });
  }
  for (const d of profile.display || []) {
    rows.push({
      field: "display", component: d.group, group: "display",
      label: `${t("show")} ${inLanguage(d.label) || readable(d.group)}`,
      description: inLanguage(d.description) || "", default: d.default,
      options: d.choices.map((o) => (typeof o === "string"
        ? { value: o, label: inLanguage(d.choice_labels?.[o]) || readable(o) }
        : { value: o.choice ?? o.name, label: inLanguage(o.label) || readable(o.choice ?? o.name) })),
    });
  }
  return rows;
}

function showChoices() {
  const box = $("choices");
  const before = new Set([...box.querySelectorAll("select")].map((s) => s.value).filter(Boolean));
  box.replaceChildren();
  const name = form().elements.profile.value;
  const profile = state.profiles.profiles.find((p) => p.name === name);
  if (!profile) return;
  const groups = new Map(GROUPS.map((g) => [g, []]));
  for (const row of choiceRows(profile)) groups.get(groups.has(row.group) ? row.group : "other").push(row);
  for (const [group, rows] of groups) {
    if (!rows.length) continue;
    const details = document.createElement("details");
    details.className = "choice-group";
    details.dataset.group = group;
    const summary = document.createElement("summary");
    summary.dataset.title = t("group_" + group);
    details.append(summary);
    for (const row of rows) {
      const label = document.createElement("label");
      label.className = "choice";
      const title = document.createElement("span");
      title.className = "choice-name";
      title.textContent = row.label;
      const select = document.createElement("select");
      select.dataset.field = row.field;
      select.dataset.component = row.component;
      const fallback = document.createElement("option");
      fallback.value = "";
      fallback.textContent = t("profile_default");
      select.append(fallback);
      for (const option of row.options) {
        // The profile's default is the "profile default" entry above.
        if (option.value === (row.default ?? "option1")) continue;
        const o = document.createElement("option");
        o.value = `${row.component}=${option.value}`;
        o.textContent = option.label;
        if (option.description) o.title = option.description;
        select.append(o);
      }
      const description = document.createElement("small");
      description.className = "choice-description";
      // One line: what the chosen option does (the default's words until one is chosen).
      const describe = () => {
        description.textContent = select.selectedOptions[0]?.title || row.description;
      };
      select.describe = describe;
      select.addEventListener("change", markChanged);
      label.append(title, select, description);
      details.append(label);
    }
    box.append(details);
  }
  for (const select of box.querySelectorAll("select")) {
    const hit = [...select.options].find((o) => before.has(o.value));
    if (hit) select.value = hit.value;
  }
  markChanged();
}

// Each group's summary counts its changed options; a group with a change stays open.
function markChanged() {
  for (const details of $("choices").querySelectorAll("details.choice-group")) {
    const selects = [...details.querySelectorAll("select")];
    const changed = selects.filter((s) => s.value).length;
    details.querySelector("summary").textContent = `${details.querySelector("summary").dataset.title} · ` +
      (changed ? t("changed", { n: changed }) : t("defaults_folded", { n: selects.length }));
    for (const select of selects) select.describe?.();
    for (const label of details.querySelectorAll("label.choice")) {
      label.classList.toggle("changed", Boolean(label.querySelector("select").value));
    }
    if (changed) details.open = true;
  }
}

async function loadProfiles() {
  const [ok, body] = await fetchJson("/api/profiles");
  if (!ok) return;
  state.profiles = body;
  const select = form().elements.profile;
  select.replaceChildren();
  for (const p of body.profiles) {
    const o = document.createElement("option");
    o.value = o.textContent = p.name;
    select.append(o);
  }
  select.value = body.default;
  const compare = form().elements.compare;
  for (const p of body.profiles) {
    const o = document.createElement("option");
    o.value = o.textContent = p.name;
    compare.append(o);
  }
  showChoices();
}

// ---------------------------------------------------------------------------
// Downloads and printing.

// A PNG drawn here from the SVG on screen (with its highlights), at twice its size.
async function downloadPng() {
  const svg = $("chart").querySelector("svg");
  if (!svg) return;
  const copy = svg.cloneNode(true);
  const box = svg.viewBox.baseVal;
  copy.setAttribute("width", box.width);
  copy.setAttribute("height", box.height);
  const style = document.createElementNS(svg.namespaceURI, "style");
  style.textContent = pageSvgStyle();
  copy.prepend(style);
  const blob = new Blob([new XMLSerializer().serializeToString(copy)], { type: "image/svg+xml" });
  const url = URL.createObjectURL(blob);
  try {
    const image = new Image();
    await new Promise((resolve, reject) => { image.onload = resolve; image.onerror = reject; image.src = url; });
    const canvas = document.createElement("canvas");
    canvas.width = box.width * 2;
    canvas.height = box.height * 2;
    const context = canvas.getContext("2d");
    context.scale(2, 2);
    context.drawImage(image, 0, 0, box.width, box.height);
    const png = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    const link = document.createElement("a");
    link.href = URL.createObjectURL(png);
    link.download = fileName("png");
    $("chart").dataset.png = String(png.size);
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  } finally {
    URL.revokeObjectURL(url);
  }
}

// The page's rules for the chart's highlights, carried into the PNG.
function pageSvgStyle() {
  const rules = [];
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      if (rule.selectorText && rule.selectorText.includes("#chart ")) {
        rules.push(rule.cssText.replaceAll("#chart ", ""));
      }
    }
  }
  return rules.join("\n");
}

// ---------------------------------------------------------------------------
// The form folds to a one-line summary on a narrow screen once a chart is shown.

function narrow() { return window.matchMedia("(max-width: 900px)").matches; }

function openForm(open) {
  document.body.classList.toggle("form-open", open);
  $("form-summary").setAttribute("aria-expanded", String(open));
}

function summarise() {
  const p = state.params;
  if (!p) return;
  const gender = t(p.get("gender") === "female" ? "female" : "male");
  $("form-summary").textContent = `✎ ${p.get("born") || p.get("lunar")} ${p.get("tz")} ${gender}`;
  $("form-summary").hidden = false;
}

function fromUrl() {
  const params = new URLSearchParams(window.location.search);
  fillForm(params);
  if (params.has("born") || params.has("lunar")) {
    const done = params.has("target") ? cast(formParams(), null) : castForm("replace");
    done.then((ok) => { if (ok) { summarise(); openForm(false); } });
  }
}

document.addEventListener("DOMContentLoaded", async () => {
  for (const radio of form().querySelectorAll("input[name=mode]")) {
    radio.addEventListener("change", () => setMode(mode()));
  }
  form().elements.profile.addEventListener("change", showChoices);
  form().elements.lang.addEventListener("change", applyWords);
  form().addEventListener("submit", async (e) => {
    e.preventDefault();
    if (await castForm("push")) {
      summarise();
      if (narrow()) {
        openForm(false);
        $("view").scrollIntoView({ block: "start" });
      }
    }
  });
  $("form-summary").addEventListener("click", () => openForm(!document.body.classList.contains("form-open")));
  $("now").addEventListener("click", async () => {
    if ((await nowInZone()) !== null && state.doc) cast(formParams(), "push");
  });
  $("sides-lines").addEventListener("change", drawSideLines);
  $("download-png").addEventListener("click", downloadPng);
  $("print").addEventListener("click", () => window.print());
  $("palace-close").addEventListener("click", () => { $("palace-info").hidden = true; });
  document.addEventListener("keydown", (e) => {
    if (!state.doc || !state.doc.flow || e.target.closest("input, select, textarea")) return;
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      e.preventDefault();
      step(UNITS[state.unit], e.key === "ArrowLeft" ? -1 : 1);
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      state.unit = Math.max(0, Math.min(UNITS.length - 1, state.unit + (e.key === "ArrowUp" ? -1 : 1)));
      renderStrip();
    }
  });
  window.addEventListener("popstate", fromUrl);
  await loadProfiles();
  fromUrl();
  document.body.dataset.ready = "1";
});
