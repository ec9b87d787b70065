// Tovel EQ page: the response model: each band's curve on 320 points, the shown dynamics and the
// combined curve.

import { BUTTERWORTH, POINTS } from "./constants.js";
import { app, bid, clamp, num, present, val } from "./state.js";

export var FREQS = [];
for (var fi = 0; fi < POINTS; fi++) FREQS.push(20 * Math.pow(1000, fi / (POINTS - 1)));

// One second-order section (kind: 0 bell, 1 low shelf, 2 high shelf, 3 low cut, 4 high cut).
function sectionDb(kind, fc, q, g, f) {
  var linear = Math.pow(10, g / 20), A = Math.sqrt(linear);
  var ratio = f / fc, damping = 1 / Math.max(0.01, q);
  if (kind === 0) damping /= A;
  else if (kind === 1) ratio *= Math.sqrt(A);
  else if (kind === 2) ratio /= Math.sqrt(A);
  var re = 1 - ratio * ratio, im = damping * ratio, s = re * re + im * im;
  var lpRe = re / s, lpIm = -im / s;
  var hpRe = -ratio * ratio * lpRe, hpIm = -ratio * ratio * lpIm;
  var bpRe = (ratio * im) / s, bpIm = (ratio * re) / s;
  var hr, hi;
  if (kind === 3) { hr = hpRe; hi = hpIm; }
  else if (kind === 4) { hr = lpRe; hi = lpIm; }
  else if (kind === 0) { hr = 1 + (linear - 1) * damping * bpRe; hi = (linear - 1) * damping * bpIm; }
  else {
    var k = damping * (A - 1), pr = kind === 1 ? lpRe : hpRe, pi = kind === 1 ? lpIm : hpIm;
    hr = 1 + k * bpRe + (linear - 1) * pr;
    hi = k * bpIm + (linear - 1) * pi;
  }
  return 20 * Math.log10(Math.max(Math.sqrt(hr * hr + hi * hi), 1e-10));
}

function bandDb(type, freq, gain, q, slope, f) {
  if (type >= 3) {
    var qs = BUTTERWORTH[clamp(Math.round(slope) || 0, 0, 3)], db = 0;
    for (var i = 0; i < qs.length; i++) db += sectionDb(type, freq, i === 0 ? qs[i] * q : qs[i], 0, f);
    return db;
  }
  return sectionDb(type, freq, type === 0 ? q : q * 0.70710678, gain, f);
}

function bandCurve(type, freq, gain, q, slope) {
  var out = new Array(POINTS);
  for (var i = 0; i < POINTS; i++) out[i] = bandDb(type, freq, gain, q, slope, FREQS[i]);
  return out;
}

var curveCache = {};
export function cachedCurve(n) {
  var key = [val(bid(n, "type")), val(bid(n, "freq"), 1000), val(bid(n, "gain")), val(bid(n, "q"), 1), val(bid(n, "slope"))].join(",");
  var c = curveCache[n];
  if (!c || c.key !== key) {
    c = curveCache[n] = { key: key, curve: bandCurve(val(bid(n, "type")), val(bid(n, "freq"), 1000), val(bid(n, "gain")), val(bid(n, "q"), 1), val(bid(n, "slope"))) };
  }
  return c.curve;
}

// Shown dynamic reduction per band, following the frame with a 35 ms time constant.
export var shownReduction = {};
var lastDynamicsMs = 0;
export function isLegacy(n) { return val("eq_mode") >= 0.5 && (app.linearLegacyMask & (1 << (n - 1))) !== 0; }
export function showsDynamics(n) { return val(bid(n, "dynamic")) >= 0.5 && val(bid(n, "type")) < 3 && !isLegacy(n) && val("global_bypass") < 0.5; }
export function stepDynamics(now) {
  var dt = lastDynamicsMs ? Math.min(0.1, Math.max(0, (now - lastDynamicsMs) / 1000)) : 0;
  lastDynamicsMs = now;
  var red = (app.frame && app.frame.dynamicReduction) || {};
  for (var n = 1; n <= 24; n++) {
    var target = present(n) && showsDynamics(n) ? num(red[String(n)], 0) : 0;
    var shown = shownReduction[n] || 0;
    shownReduction[n] = shown + (target - shown) * (1 - Math.exp(-dt / 0.035));
  }
}

export function combinedCurve() {
  var out = new Array(POINTS).fill(0);
  var anySolo = false, n, i;
  for (n = 1; n <= 24; n++) if (present(n) && val(bid(n, "solo")) >= 0.5) anySolo = true;
  for (n = 1; n <= 24; n++) {
    if (!present(n) || val(bid(n, "enabled")) < 0.5) continue;
    if (anySolo && val(bid(n, "solo")) < 0.5) continue;
    var c = cachedCurve(n);
    for (i = 0; i < POINTS; i++) out[i] += c[i];
    var r = shownReduction[n] || 0;
    if (showsDynamics(n) && Math.abs(r) > 1e-4) {
      var type = val(bid(n, "type")), f = val(bid(n, "freq"), 1000), q = val(bid(n, "q"), 1);
      for (i = 0; i < POINTS; i++) out[i] += bandDb(type, f, -r, q, 0, FREQS[i]);
    }
  }
  return out;
}

app.model = { sectionDb: sectionDb, bandDb: bandDb, bandCurve: bandCurve, combinedCurve: combinedCurve, freqs: FREQS };
