// Values: the schema's range and steps, labels and units, the shown text, typed values
// with their units, and the knob position.
import { model } from "./state.js";
import { LABELS, lang } from "./texts.js";

var UNIT_WORDS = { bpm: "bpm", khz: "khz", hz: "hz", ms: "ms", s: "s", db: "db", "%": "%", "千赫兹": "khz", "赫兹": "hz", "毫秒": "ms", "秒": "s", "分贝": "db" };
var UNIT_FITS = { Hz: ["hz", "khz"], ms: ["ms", "s"], dB: ["db"], BPM: ["bpm"], "%": ["%"] };

export function legal(id, v) {
  var s = model.schema[id];
  if (!s) return v;
  v = Math.min(s.max, Math.max(s.min, v));
  if (s.step > 0) v = roundToStep(Math.min(s.max, Math.max(s.min, s.min + Math.round((v - s.min) / s.step) * s.step)), s.step);
  return v;
}

// Steps arrive as single-precision numbers (0.1 as 0.100000001...): keep the step's decimals.
function roundToStep(v, step) {
  return Number(v.toFixed(Math.max(0, Math.round(-Math.log10(step)))));
}

export function unitOf(id) { return LABELS[id] ? LABELS[id][2] : ""; }
export function labelOf(id) { return LABELS[id] ? LABELS[id][lang() === "zh" ? 1 : 0] : id; }

export function formatValue(id, v) {
  var s = model.schema[id] || { step: 1 };
  if (id === "damp_highcut" && v >= 20000) return "20k";
  var d = s.step < 0.1 ? 2 : s.step < 1 ? 1 : 0;
  return Number(v).toFixed(d);
}

// "2 kHz" -> 2000 for a Hz knob; null when unreadable or the unit does not fit.
export function parseEntry(id, text) {
  var m = /^\s*([-+]?(?:\d+\.?\d*|\.\d+))\s*(\S*)\s*$/.exec(String(text));
  if (!m) return null;
  var v = parseFloat(m[1]);
  var word = m[2].toLowerCase();
  if (word) {
    var unit = UNIT_WORDS[word];
    var fits = UNIT_FITS[unitOf(id)] || [];
    if (!unit || fits.indexOf(unit) < 0) return null;
    if (unit === "khz") v *= 1000;
    if (unit === "s") v *= 1000;
  }
  var s = model.schema[id];
  if (!s || !isFinite(v) || v < s.min || v > s.max) return null;
  return v;
}

export function toNorm(id, v) {
  var s = model.schema[id];
  if (!s || s.max === s.min) return 0;
  var n = Math.pow(Math.max(0, (v - s.min) / (s.max - s.min)), s.skew || 1);
  return Math.min(1, Math.max(0, n));
}
export function fromNorm(id, n) {
  var s = model.schema[id];
  n = Math.min(1, Math.max(0, n));
  return legal(id, s.min + (s.max - s.min) * Math.pow(n, 1 / (s.skew || 1)));
}
