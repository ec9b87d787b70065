// Tovel EQ page: the spectrum display (smoothing, hold, tilt, scale) and the peaks found and tracked
// in it.

import { app, clamp, num } from "./state.js";
import { area } from "./geometry.js";

function Smoother() { this.values = []; }
Smoother.prototype.step = function (input, dt, speed) {
  if (!Array.isArray(input) || input.length === 0) { this.values = []; return this.values; }
  var clean = input.map(function (v) { return clamp(typeof v === "number" && isFinite(v) ? v : -150, -150, 20); });
  if (clean.length !== this.values.length) { this.values = clean; return this.values; }
  var mul = [0.55, 1, 1.8][speed] || 1;
  dt = clamp(dt, 0, 0.1);
  for (var i = 0; i < clean.length; i++) {
    var d = clean[i] - this.values[i];
    var tau = (d > 6 ? 0.028 : d > 0 ? 0.085 : 0.22) * mul;
    this.values[i] += d * (1 - Math.exp(-dt / tau));
  }
  return this.values;
};
export var postSmoother = new Smoother(), preSmoother = new Smoother();
export var hold = { on: false, post: null, pre: null };
export var focus = { active: false, amount: 0, peaks: [] };

function applyHold(key, values) {
  if (!hold.on) return values;
  var h = hold[key];
  if (!h || h.length !== values.length) h = hold[key] = values.slice();
  for (var i = 0; i < values.length; i++) if (values[i] > h[i]) h[i] = values[i];
  return h;
}
export function dropHeld() { hold.post = null; hold.pre = null; }
function tilted(values) {
  var tilt = num(Number(app.ui.spectrumTilt), 0), n = values.length;
  if (!tilt) return values;
  return values.map(function (v, i) { return v + tilt * Math.log2((20 * Math.pow(1000, i / (n - 1))) / 1000); });
}
export var shownSpectra = { main: [], pre: [] };
export function stepSpectra(dt) {
  var f = app.frame || {}, speed = num(Number(app.ui.spectrumSpeed), 1);
  var post = applyHold("post", postSmoother.step(f.spectrum, dt, speed));
  var pre = applyHold("pre", preSmoother.step(f.inputSpectrum, dt, speed));
  var main = app.ui.spectrumPost ? post : app.ui.spectrumPre ? pre : [];
  shownSpectra.main = main.length ? tilted(main) : [];
  shownSpectra.pre = app.ui.spectrumPre && app.ui.spectrumPost && pre.length ? tilted(pre) : [];
}
export function specY(db) {
  var range = num(Number(app.ui.spectrumRange), 90);
  return area.y + area.h * (1 - clamp((db + range) / (range + 12), 0, 1));
}

// Peaks of a displayed spectrum, by rising frequency.
export function findPeaks(values) {
  var n = values ? values.length : 0;
  if (n < 16) return [];
  var sm = new Array(n), i;
  for (i = 0; i < n; i++) sm[i] = (values[Math.max(0, i - 1)] + 2 * values[i] + values[Math.min(n - 1, i + 1)]) / 4;
  var r = Math.max(3, Math.round(n / 40)), cands = [];
  for (i = 2; i <= n - 3; i++) {
    var v = sm[i];
    if (!isFinite(v) || v < -78 || !(v > sm[i - 1]) || v < sm[i + 1]) continue;
    var lowL = Infinity, lowR = Infinity, k;
    for (k = Math.max(0, i - r); k < i; k++) lowL = Math.min(lowL, sm[k]);
    for (k = i + 1; k <= Math.min(n - 1, i + r); k++) lowR = Math.min(lowR, sm[k]);
    var prom = v - Math.max(lowL, lowR);
    if (!(prom >= 1.2)) continue;
    cands.push({ freq: 20 * Math.pow(1000, i / (n - 1)), level: values[i], score: v + Math.min(8, prom) });
  }
  cands.sort(function (a, b) { return b.score - a.score; });
  var taken = [];
  for (i = 0; i < cands.length && taken.length < 5; i++) {
    var c = cands[i];
    if (taken.every(function (p) { return Math.abs(Math.log2(c.freq / p.freq)) > 0.65; })) taken.push(c);
  }
  return taken.sort(function (a, b) { return a.freq - b.freq; });
}

export var tracked = [], pendingPeaks = [], nextPeakNumber = 1, trackedOnce = false;
export function trackPeaks(cands, now) {
  var remaining = cands.slice();
  tracked.forEach(function (p) {
    var best = -1, bestD = Infinity;
    remaining.forEach(function (c, i) {
      var d = Math.abs(Math.log2(c.freq / p.freq));
      if (d < bestD) { bestD = d; best = i; }
    });
    if (best >= 0 && bestD <= 0.38) {
      var c = remaining.splice(best, 1)[0], oct = Math.log2(c.freq / p.freq);
      p.seen = now;
      p.freq *= Math.pow(2, clamp(oct * 0.1, -0.018, 0.018));
      p.level += (c.level - p.level) * 0.09;
    }
  });
  tracked = tracked.filter(function (p) { return now - p.seen < 4000; });
  var nextPending = [];
  remaining.forEach(function (c) {
    if (!tracked.every(function (p) { return Math.abs(Math.log2(c.freq / p.freq)) > 0.65; })) return;
    var old = pendingPeaks.find(function (q) { return Math.abs(Math.log2(c.freq / q.freq)) <= 0.2; });
    var since = old ? old.since : now;
    if (tracked.length < 5 && (!trackedOnce || now - since >= 700)) tracked.push({ freq: c.freq, level: c.level, seen: now, number: nextPeakNumber++ });
    else nextPending.push({ freq: c.freq, since: since });
  });
  pendingPeaks = nextPending;
  trackedOnce = true;
}
app.spectrum = { findPeaks: findPeaks, Smoother: Smoother, shown: shownSpectra, tracked: function () { return tracked; } };
