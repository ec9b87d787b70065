// The page's data rules: sound values, styles, snapshots and preset records.
export const KEYS = ["decay", "predelay", "mix", "highHz", "highDb", "bassHz", "bassMult", "size", "attack", "early", "late", "rate", "depth", "lowCut", "highCut"];

// The order the values travel to the demonstration engine (mix apart).
export const TRAVEL_KEYS = ["decay", "predelay", "highHz", "highDb", "bassHz", "bassMult", "size", "attack", "early", "late", "rate", "depth", "lowCut", "highCut"];

const row = (key, label, min, max, initial, unit, centre, step, group, large = false) => ({ key, label, min, max, initial, unit, centre, step, group, large });

export const DEFS = [
  row("decay", "衰减", 0.2, 20, 3.99, "秒", 4, 0.01, "main", true),
  row("predelay", "预延迟", 0, 250, 20, "毫秒", null, 0.1, "main"),
  row("size", "尺寸", 0, 100, 100, "%", null, 0.1, "main"),
  row("attack", "建立", 0, 100, 50, "%", null, 0.1, "main"),
  row("mix", "混合", 0, 100, 100, "%", null, 0.1, "main", true),
  row("bassHz", "低频分界", 100, 10000, 300, "赫兹", 2500, 1, "频段阻尼"),
  row("bassMult", "低频倍数", 0.25, 4, 1.5, "倍", null, 0.01, "频段阻尼"),
  row("highHz", "高频分界", 1000, 20000, 6000, "赫兹", 6000, 1, "频段阻尼"),
  row("highDb", "高频阻尼", -24, 0, -24, "分贝", null, 0.1, "频段阻尼"),
  row("early", "早期扩散", 0, 100, 100, "%", null, 0.1, "扩散"),
  row("late", "晚期扩散", 0, 100, 100, "%", null, 0.1, "扩散"),
  row("rate", "速率", 0.1, 10, 2.53, "赫兹", 2.5, 0.01, "调制"),
  row("depth", "深度", 0, 100, 38, "%", null, 0.1, "调制"),
  row("lowCut", "低切", 10, 1500, 10, "赫兹", 450, 1, "输出滤波"),
  row("highCut", "高切", 1000, 20000, 8010, "赫兹", 6000, 1, "输出滤波"),
];
export const DEF = Object.fromEntries(DEFS.map((d) => [d.key, d]));
export const MAIN_ORDER = ["predelay", "decay", "size", "attack", "mix"];
export const GROUPS = ["频段阻尼", "扩散", "调制", "输出滤波"];

export const FAMILIES = [
  { name: "大厅", styles: ["音乐厅", "教堂"] },
  { name: "板式", styles: ["现代丝滑", "经典钢板"] },
  { name: "房间", styles: ["录音室", "现场房间"] },
  { name: "回声室", styles: ["柔暖回声室", "石质回声室"] },
];
export const styleName = (mode) => FAMILIES[Math.floor(mode / 2)].styles[mode % 2];

export const SCALES = [0.85, 1, 1.15, 1.25, 1.5];

export const isMode = (m) => Number.isInteger(m) && m >= 0 && m <= 7;

// The values in the one key order, so that equal values give equal texts.
export function orderedValues(values) {
  const out = {};
  for (const k of KEYS) out[k] = values[k];
  return out;
}
export const valuesText = (values) => JSON.stringify(orderedValues(values));

export function validValues(values) {
  if (!values || typeof values !== "object") return false;
  return KEYS.every((k) => typeof values[k] === "number" && Number.isFinite(values[k]) && values[k] >= DEF[k].min && values[k] <= DEF[k].max);
}

export function validRecord(r) {
  return (
    !!r &&
    typeof r === "object" &&
    typeof r.name === "string" &&
    r.name.trim().length > 0 &&
    r.name.length <= 60 &&
    typeof r.id === "string" &&
    isMode(r.mode) &&
    validValues(r.values)
  );
}

export function validSnapshot(s) {
  if (!s || typeof s !== "object" || typeof s.bypass !== "boolean") return false;
  return validRecord({ name: s.presetName || "预设", id: s.presetId || "current", mode: s.mode, values: s.values });
}

export function copySnapshot(s) {
  return {
    values: orderedValues(s.values),
    mode: s.mode,
    bypass: !!s.bypass,
    presetId: typeof s.presetId === "string" ? s.presetId : "",
    presetName: typeof s.presetName === "string" ? s.presetName : "",
    presetValues: typeof s.presetValues === "string" ? s.presetValues : "",
  };
}

export function sameState(values, mode, bypass, live) {
  return KEYS.every((k) => Number.isFinite(values[k]) && Number.isFinite(live.values[k]) && Math.abs(values[k] - live.values[k]) <= 0.0002) && mode === live.mode && !!bypass === live.bypass;
}

export function findMatchingPreset(lists, values, mode) {
  for (const list of lists)
    for (const p of list) if (p.mode === mode && KEYS.every((k) => Math.abs(p.values[k] - values[k]) <= 0.0002)) return p;
  return null;
}
