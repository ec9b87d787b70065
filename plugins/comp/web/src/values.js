// Values: labels and units, the shown text, snapping, and typed values with their units.
import { LABELS, lang } from "./texts.js";
import { app } from "./state.js";

// ---- Values -----------------------------------------------------------------------
export function unitOf(id) {
  if (LABELS[id]) return LABELS[id][2];
  if (/_mix$/.test(id)) return "%";
  if (/_output_trim$/.test(id)) return "dB";
  if (/_stereo_link$/.test(id)) return "%";
  if (/sidechain_hp$/.test(id)) return "Hz";
  return "";
}
export function labelOf(id) {
  var l = LABELS[id];
  if (!l) {
    if (/_mix$/.test(id)) l = ["Mix", "混合"];
    else if (/_output_trim$/.test(id)) l = ["Output trim", "输出微调"];
    else if (/_stereo_link$/.test(id)) l = ["Stereo link", "立体声联动"];
    else if (/sidechain_hp$/.test(id)) l = ["Sidechain HP", "侧链高通"];
    else l = [id, id];
  }
  return lang() === "zh" ? l[1] : l[0];
}
function decimals(e) { return e.step < 0.1 ? 2 : e.step < 1 ? 1 : 0; }
var FET_RATIOS = ["4:1", "8:1", "12:1", "20:1", "ALL"];
export function special(id, v) {
  if (/sidechain_hp$/.test(id) && v === 0) return "OFF";
  if (id === "vox_gate" && v <= -80) return "OFF";
  if (id === "vca_release" && v >= 1200) return "AUTO";
  return null;
}
export function shown(id, v) {
  var e = app.schema[id] || { step: 0.1 };
  var s = special(id, v);
  if (s) return s;
  if (id === "fet_ratio") return FET_RATIOS[Math.max(0, Math.min(4, Math.round(v)))];
  if (id === "vox_comp") v = -v;
  if (id === "fet_input" || id === "fet_output") v = 48 - v;
  var t = v.toFixed(decimals(e));
  return t === "-0" || /^-0\.0*$/.test(t) ? t.slice(1) : t;
}
export function snapValue(e, v) {
  if (e.step > 0) v = e.min + e.step * Math.round((v - e.min) / e.step);
  v = Math.min(e.max, Math.max(e.min, v));
  // The schema's numbers are single precision: keep the step's own decimals.
  var d = e.step > 0 ? Math.min(6, Math.max(0, Math.ceil(-Math.log10(e.step) - 1e-6))) : 6;
  return Number(v.toFixed(d));
}
var UNITS = [["千赫兹", "khz"], ["赫兹", "hz"], ["毫秒", "ms"], ["分贝", "db"], ["秒", "s"], ["khz", "khz"], ["hz", "hz"], ["ms", "ms"], ["db", "db"], ["s", "s"], ["%", "%"], [":1", ":1"]];
// A typed text to a plain value, or null when it does not parse or lies outside the range.
export function parseTyped(id, text) {
  var e = app.schema[id];
  if (!e) return null;
  var t = String(text).trim().replace(/\s+/g, "").toLowerCase();
  if (id === "fet_ratio") {
    var map = { "4": 0, "4:1": 0, "8": 1, "8:1": 1, "12": 2, "12:1": 2, "20": 3, "20:1": 3, all: 4 };
    return Object.prototype.hasOwnProperty.call(map, t) ? map[t] : null;
  }
  var unit = "";
  for (var i = 0; i < UNITS.length; i++) {
    if (t.length > UNITS[i][0].length && t.slice(-UNITS[i][0].length) === UNITS[i][0]) {
      unit = UNITS[i][1];
      t = t.slice(0, -UNITS[i][0].length);
      break;
    }
  }
  if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  var v = parseFloat(t), own = unitOf(id).toLowerCase();
  if (unit) {
    if (own === "hz" && unit === "khz") v *= 1000;
    else if (own === "ms" && unit === "s") v *= 1000;
    else if (unit !== own) return null;
  }
  if (id === "vox_comp") v = -v;
  if (id === "fet_input" || id === "fet_output") v = 48 - v;
  if (!isFinite(v) || v < e.min - 0.0001 || v > e.max + 0.0001) return null;
  return snapValue(e, v);
}
app.parseTyped = parseTyped;
