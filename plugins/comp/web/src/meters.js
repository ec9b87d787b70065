// The meters, their peak holds and the scrolling level and gain-reduction history.
import { seconds, tr } from "./texts.js";
import { $, app, num } from "./state.js";
import { outstanding } from "./call-road.js";
import { gesture } from "./gestures.js";
import { cssVar } from "./knobs.js";
import { applyState } from "./redraw.js";
import { fitWindow } from "./dialogs.js";
import { updateAnalysis } from "./analysis.js";

// ---- Meters and history --------------------------------------------------------------
var peaks = { input: -100, output: -100, gr: 0 }, clip = { input: false, output: false }, lastMeter = null;
export function clearPeaks() { peaks = { input: -100, output: -100, gr: 0 }; clip = { input: false, output: false }; if (lastMeter) updateMeters(lastMeter); }
var smooth = { t: null, input: -60, output: -60, gr: 0 };
export function clearHistory() { app.history = []; smooth.t = null; scheduleGraph(); }
app.clearHistory = clearHistory;
export function takeFrame(s) {
  if (!s || typeof s !== "object") return;
  var m = s.meter;
  // A value kept for the next "set" counts as in flight: the frame must not take it back.
  var kept = gesture && Object.keys(gesture.kept).length > 0;
  if (s.values && outstanding === 0 && !kept) applyState(s);
  else if (s.listen) { app.state.listen = s.listen; updateAnalysis(); }
  if (!m || !num(m.time) || !num(m.input) || !num(m.output) || !num(m.gr)) return;
  lastMeter = m;
  if (!app.frozen && app.history.length) {
    var last = app.history[app.history.length - 1].time;
    if (m.time < last || m.time - last > 1500) clearHistory();
  }
  peaks.input = Math.max(peaks.input, m.input);
  peaks.output = Math.max(peaks.output, m.output);
  peaks.gr = Math.max(peaks.gr, m.gr);
  if (m.input >= 0) clip.input = true;
  if (m.output >= 0) clip.output = true;
  var target = { input: Math.min(0, Math.max(-60, m.input)), output: Math.min(0, Math.max(-60, m.output)), gr: Math.max(0, m.gr) };
  var alpha = smooth.t === null ? 1 : 1 - Math.exp(-(m.time - smooth.t) / 45);
  ["input", "output", "gr"].forEach(function (k) {
    smooth[k] += alpha * (target[k] - smooth[k]);
    if (Math.abs(target[k] - smooth[k]) < 0.015) smooth[k] = target[k];
  });
  smooth.t = m.time;
  if (!app.frozen && app.ui.history) {
    app.history.push({ time: m.time, input: smooth.input, output: smooth.output, gr: smooth.gr, raw: m });
    var span = app.ui.historySpan;
    while (app.history.length && m.time - app.history[0].time > span) app.history.shift();
  }
  updateMeters(m);
  scheduleGraph();
}
app.takeFrame = takeFrame;
function readout(v) { return v <= -90 ? "−∞" : v.toFixed(1); }
function updateMeters(m) {
  function set(col, frac, peakFrac) {
    var c = document.querySelector('.meter-col[data-meter="' + col + '"]');
    c.querySelector(".meter-fill").style.setProperty("--level", Math.max(0, Math.min(1, frac)).toFixed(4));
    // GR grows down from the top, so its hold is measured from there too.
    c.querySelector(".meter-peak").style[col === "gr" ? "top" : "bottom"] = (Math.max(0, Math.min(1, peakFrac)) * 100).toFixed(1) + "%";
  }
  set("input", (m.input + 60) / 60, (peaks.input + 60) / 60);
  set("output", (m.output + 60) / 60, (peaks.output + 60) / 60);
  set("gr", m.gr / 24, peaks.gr / 24);
  $("in-read").textContent = readout(m.input);
  $("out-read").textContent = readout(m.output);
  $("gr-read").textContent = (m.gr > 0.05 ? -m.gr : 0).toFixed(1);
  $("in-title").textContent = clip.input ? "CLIP" : readout(peaks.input) + (peaks.input <= -90 ? "" : " dB");
  $("out-title").textContent = clip.output ? "CLIP" : readout(peaks.output) + (peaks.output <= -90 ? "" : " dB");
}
var graphScheduled = false;
export function scheduleGraph() {
  if (graphScheduled) return;
  graphScheduled = true;
  requestAnimationFrame(function () { graphScheduled = false; drawGraph(); });
}
function drawGraph() {
  var c = $("graph");
  if (!app.ui.history || !c.offsetParent) return;
  var ratio = Math.min(3, window.devicePixelRatio || 1);
  var w = Math.round(c.clientWidth * ratio), h = Math.round(c.clientHeight * ratio);
  if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
  var g = c.getContext("2d");
  g.clearRect(0, 0, w, h);
  var note = $("graph-note");
  note.textContent = app.frozen ? tr("Frozen") : app.history.length ? "" : tr(app.native ? "Waiting for curve data" : "Enable the curve demo above to preview GR zoom.");
  var grH = h * 0.38, lvTop = grH + 14 * ratio, lvH = h - lvTop - 16 * ratio;
  var grRange = app.ui.grRange, lvRange = app.ui.levelRange;
  g.fillStyle = cssVar("--muted") || "#888";
  g.font = 10 * ratio + "px sans-serif";
  g.fillText(tr("GR · ATTENUATION"), 6 * ratio, 12 * ratio);
  g.fillText(tr("OUT ENVELOPE  ·  IN REFERENCE"), 6 * ratio, lvTop + 10 * ratio);
  g.strokeStyle = cssVar("--line") || "#ccc";
  g.lineWidth = 1;
  for (var db = 3; db < grRange; db += 3) { var y = grH * db / grRange; g.beginPath(); g.moveTo(0, y); g.lineTo(w, y); g.stroke(); }
  for (var i = 0; i < 5; i++) {
    var label = i === 4 ? tr("Now") : seconds("-" + ((app.ui.historySpan / 1000) * (1 - i / 4)).toFixed(1));
    g.fillText(label, Math.min(w - g.measureText(label).width - 4 * ratio, (w * i) / 4 + 2), h - 3 * ratio);
  }
  if (!app.history.length) return;
  var now = app.history[app.history.length - 1].time, span = app.ui.historySpan;
  function x(t) { return w - ((now - t) / span) * w; }
  function ly(v) { return lvTop + (Math.min(0, Math.max(-lvRange, v)) / -lvRange) * lvH; }
  function gy(v) { return (Math.min(grRange, v) / grRange) * grH; }
  var L = app.ui.layers, accent = cssVar("--accent") || "#386a84";
  if (L.input && L.output) {
    // The band between input and output: what the compressor took away.
    g.fillStyle = accent;
    g.globalAlpha = 0.12;
    g.beginPath();
    app.history.forEach(function (p, i) { i ? g.lineTo(x(p.time), ly(p.input)) : g.moveTo(x(p.time), ly(p.input)); });
    for (var k = app.history.length - 1; k >= 0; k--) g.lineTo(x(app.history[k].time), ly(app.history[k].output));
    g.closePath();
    g.fill();
    g.globalAlpha = 1;
  }
  if (L.input) {
    g.setLineDash([4 * ratio, 3 * ratio]);
    g.strokeStyle = cssVar("--muted") || "#888";
    g.beginPath();
    app.history.forEach(function (p, i) { i ? g.lineTo(x(p.time), ly(p.input)) : g.moveTo(x(p.time), ly(p.input)); });
    g.stroke();
    g.setLineDash([]);
  }
  if (L.output) {
    g.strokeStyle = accent;
    g.lineWidth = 1.5 * ratio;
    g.beginPath();
    app.history.forEach(function (p, i) { i ? g.lineTo(x(p.time), ly(p.output)) : g.moveTo(x(p.time), ly(p.output)); });
    g.stroke();
  }
  if (L.gr) {
    g.fillStyle = cssVar("--warn") || "#a86a12";
    g.globalAlpha = 0.5;
    g.beginPath();
    g.moveTo(x(app.history[0].time), 0);
    app.history.forEach(function (p) { g.lineTo(x(p.time), gy(p.gr)); });
    g.lineTo(w, 0);
    g.closePath();
    g.fill();
    g.globalAlpha = 1;
  }
  var newest = app.history[app.history.length - 1];
  g.fillStyle = accent;
  if (L.output && newest.output > -59.5) { g.beginPath(); g.arc(x(newest.time) - 3 * ratio, ly(newest.output), 3 * ratio, 0, 2 * Math.PI); g.fill(); }
  if (L.gr && newest.gr > 0.05) { g.beginPath(); g.arc(x(newest.time) - 3 * ratio, gy(newest.gr), 3 * ratio, 0, 2 * Math.PI); g.fill(); }
  var over = app.history.some(function (p) { return p.raw.gr > grRange; });
  if (over) { g.fillStyle = cssVar("--danger") || "#c0392b"; g.fillText("> " + grRange + " dB", w - 50 * ratio, 12 * ratio); }
}
export function applyHistoryShown() {
  var shown = app.ui.history !== false;
  $("history").hidden = !shown;
  var meters = $("meters");
  if (shown) document.querySelector(".history-body").appendChild(meters);
  else $("meter-dock").appendChild(meters);
  document.body.classList.toggle("no-history", !shown);
  if (!shown) clearHistory();
  fitWindow();
}
