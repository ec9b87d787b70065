// Tovel EQ page: the response plot: its drawing, the piano strip, the band nodes and their placement,
// dragging, and the pointer and keys on the plot.

import { PLACEMENT_BADGE, PLACEMENT_NAMES, PLOT_H, PLOT_W, POINTS } from "./constants.js";
import { $, app, bandCount, bid, clamp, isCut, num, present, setText, two, val } from "./state.js";
import { t } from "./texts.js";
import { begin, command, end } from "./call-road.js";
import { change, set } from "./sync.js";
import { cachedCurve, combinedCurve, FREQS, shownReduction, showsDynamics, stepDynamics } from "./response.js";
import { area, bandColour, fOf, gradient, light, xOf, yOf } from "./geometry.js";
import { focus, shownSpectra, specY, stepSpectra } from "./spectrum.js";
import { endFocus, placePeakButtons } from "./peaks.js";
import { closeFieldEdit, hideToolbarNow, openActionMenu, placeToolbar, showToolbar, toolbarNear } from "./toolbar.js";
import { stopAudition } from "./audition.js";
import { refresh } from "./refresh.js";

export var canvas, ctx, nodeLayer, nodeEls = {}, dragging = null, backing = 0;
var lastPaintMs = 0;
var GRID_LABELS = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];

export function findPlotElements() {
  canvas = $("plot-canvas");
  ctx = canvas.getContext("2d");
  nodeLayer = $("nodes");
}
// The next paint sizes the canvas again (the page scale changed).
export function resetBacking() { backing = 0; }
export function dropDrag() { dragging = null; }

var heldRange = 12;
export function displayRange() {
  if (dragging) return heldRange;
  var pref = app.ui.range, r;
  if (pref === "auto") {
    var top = 12;
    for (var n = 1; n <= 24; n++) if (present(n) && !isCut(n)) top = Math.max(top, Math.abs(val(bid(n, "gain"))));
    r = top > 24 ? 30 : top > 12 ? 24 : 12;
  } else r = pref === 24 || pref === 30 || pref === 12 ? pref : Number(pref) === 24 || Number(pref) === 30 ? Number(pref) : 12;
  heldRange = r;
  return r;
}

function cssVar(name, fallback) {
  var v = getComputedStyle(document.documentElement).getPropertyValue(name);
  return v && v.trim() ? v.trim() : fallback;
}

export function pianoOn() { return !!app.ui.pianoRoll; }
export function noteFreq(m) { return 440 * Math.pow(2, (m - 69) / 12); }
function isBlack(m) { return [1, 3, 6, 8, 10].indexOf(((m % 12) + 12) % 12) >= 0; }
var NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
export function noteName(m) { return NOTE_NAMES[m % 12] + (Math.floor(m / 12) - 1); }
export function stripBox() {
  var top = area.y + area.h + 2, bottom = Math.max(top + 10, PLOT_H - 3);
  return { x: area.x, y: top, w: area.w, h: bottom - top };
}
function pianoKeys() {
  var keys = [];
  for (var m = 16; m <= 135; m++) {
    var lo, hi;
    if (isBlack(m)) { lo = noteFreq(m - 0.45); hi = noteFreq(m + 0.45); }
    else {
      lo = isBlack(m - 1) ? noteFreq(m - 1 + 0.45) : noteFreq(m - 0.5);
      hi = isBlack(m + 1) ? noteFreq(m + 1 - 0.45) : noteFreq(m + 0.5);
      lo = isBlack(m - 1) ? noteFreq(m - 1) : lo;
      hi = isBlack(m + 1) ? noteFreq(m + 1) : hi;
    }
    keys.push({ note: m, black: isBlack(m), x0: xOf(lo), x1: xOf(hi) });
  }
  return keys;
}
export function nearestNote(f) { return Math.round(69 + 12 * Math.log2(f / 440)); }
export var pianoHover = -1;
export function setPianoHover(note) { pianoHover = note; }

function resizeCanvas() {
  var b = Math.min(3, (window.devicePixelRatio || 1) * app.layout.scale);
  if (Math.abs(b - backing) < 1e-6) return;
  backing = b;
  canvas.width = Math.round(PLOT_W * b);
  canvas.height = Math.round(PLOT_H * b);
}

export function drawPlot() {
  if (!ctx) return;
  var now = performance.now(), dt = lastPaintMs ? (now - lastPaintMs) / 1000 : 0;
  lastPaintMs = now;
  stepDynamics(now);
  stepSpectra(dt);
  resizeCanvas();
  ctx.setTransform(backing, 0, 0, backing, 0, 0);
  ctx.clearRect(0, 0, PLOT_W, PLOT_H);
  var R = displayRange(), dark = !light();
  var grid = dark ? "rgba(255,255,255,0.07)" : "rgba(20,30,50,0.07)", gridStrong = dark ? "rgba(255,255,255,0.16)" : "rgba(20,30,50,0.16)";
  var muted = cssVar("--muted", "#6b7280");
  ctx.fillStyle = dark ? "#15181f" : "#fbfcfd";
  ctx.fillRect(area.x, area.y, area.w, area.h);
  ctx.lineWidth = 1;
  // faint decade lines, then labelled ones
  ctx.strokeStyle = grid;
  ctx.beginPath();
  for (var dec = 10; dec <= 10000; dec *= 10) for (var k = 2; k <= 9; k++) {
    var f = dec * k;
    if (f < 20 || f > 20000 || GRID_LABELS.indexOf(f) >= 0) continue;
    var x = Math.round(xOf(f)) + 0.5;
    ctx.moveTo(x, area.y); ctx.lineTo(x, area.y + area.h);
  }
  ctx.stroke();
  ctx.strokeStyle = gridStrong;
  ctx.fillStyle = muted;
  ctx.font = "10px " + cssVar("--font", "sans-serif");
  ctx.textAlign = "center";
  ctx.textBaseline = "top";
  ctx.beginPath();
  GRID_LABELS.forEach(function (f) {
    var x = Math.round(xOf(f)) + 0.5;
    ctx.moveTo(x, area.y); ctx.lineTo(x, area.y + area.h);
    if (!pianoOn()) ctx.fillText(f >= 1000 ? f / 1000 + "k" : String(f), x, area.y + area.h + 6);
  });
  ctx.stroke();
  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  ctx.beginPath();
  for (var g = -R; g <= R + 1e-9; g += R / 4) {
    var y = Math.round(yOf(g, R)) + 0.5;
    ctx.moveTo(area.x, y); ctx.lineTo(area.x + area.w, y);
    ctx.fillText((g > 0 ? "+" : "") + (Math.round(g * 10) / 10), area.x - 5, y);
  }
  ctx.stroke();

  // spectrum behind the curve
  if (app.ui.spectrum && shownSpectra.main.length) {
    var s = shownSpectra.main, n = s.length;
    ctx.beginPath();
    ctx.moveTo(area.x, area.y + area.h);
    for (var i = 0; i < n; i++) ctx.lineTo(area.x + (i / (n - 1)) * area.w, specY(s[i]));
    ctx.lineTo(area.x + area.w, area.y + area.h);
    ctx.closePath();
    ctx.fillStyle = gradient(ctx, (dark ? 0.34 : 0.27) + 0.3 * focus.amount);
    ctx.fill();
    if (shownSpectra.pre.length) {
      var p = shownSpectra.pre;
      ctx.beginPath();
      for (i = 0; i < p.length; i++) ctx[i ? "lineTo" : "moveTo"](area.x + (i / (p.length - 1)) * area.w, specY(p[i]));
      ctx.strokeStyle = muted;
      ctx.globalAlpha = 0.45 * (1 - focus.amount);
      ctx.lineWidth = 0.8;
      ctx.stroke();
      ctx.globalAlpha = 1;
    }
  }
  if (app.ui.spectrum) {
    ctx.fillStyle = muted;
    ctx.textAlign = "left";
    var range = num(Number(app.ui.spectrumRange), 90), lx = area.x + area.w + 4;
    // Below the piano button in the corner, above the 0 label at any range.
    ctx.fillText(num(Number(app.ui.spectrumTilt), 0) ? "dB" : "dBFS", lx, area.y + 12);
    [0, -range / 3, (-2 * range) / 3, -range].forEach(function (v) { ctx.fillText(String(Math.round(v)), lx, specY(v)); });
  }

  ctx.save();
  ctx.beginPath();
  ctx.rect(area.x, area.y, area.w, area.h);
  ctx.clip();
  // the selected band's own curve, filled, while it is dragged or its toolbar shows
  var sel = app.selected;
  if (sel > 0 && present(sel) && (dragging || !$("band-toolbar").hidden)) {
    var bc = cachedCurve(sel);
    ctx.beginPath();
    ctx.moveTo(xOf(FREQS[0]), yOf(0, R));
    for (i = 0; i < POINTS; i++) ctx.lineTo(xOf(FREQS[i]), yOf(bc[i], R));
    ctx.lineTo(xOf(FREQS[POINTS - 1]), yOf(0, R));
    ctx.closePath();
    ctx.fillStyle = bandColour(sel, 0.07);
    ctx.fill();
  }
  var cc = combinedCurve();
  app.lastCurve = cc;
  ctx.beginPath();
  for (i = 0; i < POINTS; i++) ctx[i ? "lineTo" : "moveTo"](xOf(FREQS[i]), yOf(cc[i], R));
  ctx.lineWidth = 2;
  ctx.strokeStyle = gradient(ctx);
  ctx.globalAlpha = (val("global_bypass") >= 0.5 ? 0.3 : 1) * (focus.active ? 0.8 : 1);
  ctx.stroke();
  ctx.globalAlpha = 1;
  ctx.restore();

  if (pianoOn()) drawPiano();
  placeNodes(R);
  placePeakButtons();
  placeToolbar();
  $("plot-count").textContent = bandCount() + " / 24";
}

function drawPiano() {
  var box = stripBox(), keys = pianoKeys();
  var marks = {};
  for (var n = 1; n <= 24; n++) {
    if (!present(n) || val(bid(n, "enabled")) < 0.5) continue;
    var m = nearestNote(val(bid(n, "freq"), 1000));
    if (marks[m] && marks[m].selected) continue;
    marks[m] = { colour: bandColour(n, n === app.selected ? 0.88 : 0.62), selected: n === app.selected };
  }
  ctx.save();
  ctx.beginPath();
  ctx.rect(box.x, box.y, box.w, box.h);
  ctx.clip();
  var dark = !light();
  keys.forEach(function (k) {
    if (k.black) return;
    ctx.fillStyle = marks[k.note] ? marks[k.note].colour : k.note === pianoHover ? (dark ? "#3a4150" : "#dfe6ee") : dark ? "#d9dde4" : "#ffffff";
    ctx.fillRect(k.x0, box.y, k.x1 - k.x0, box.h);
    ctx.strokeStyle = "rgba(0,0,0,0.25)";
    ctx.strokeRect(k.x0 + 0.5, box.y + 0.5, k.x1 - k.x0 - 1, box.h - 1);
    if (k.note % 12 === 0 && k.x1 - k.x0 > 7) {
      ctx.fillStyle = "#555";
      ctx.font = "8px sans-serif";
      ctx.textAlign = "center";
      ctx.textBaseline = "bottom";
      ctx.fillText("C" + (Math.floor(k.note / 12) - 1), (k.x0 + k.x1) / 2, box.y + box.h - 1);
    }
  });
  keys.forEach(function (k) {
    if (!k.black) return;
    ctx.fillStyle = marks[k.note] ? marks[k.note].colour : k.note === pianoHover ? "#59606e" : "#23262d";
    ctx.fillRect(k.x0, box.y, k.x1 - k.x0, box.h * 0.62);
  });
  ctx.restore();
}

function anchorOf(n, R) {
  var x = xOf(val(bid(n, "freq"), 1000));
  var db = isCut(n) ? Math.max(0, 20 * Math.log10(val(bid(n, "q"), 1))) : val(bid(n, "gain"));
  return { x: x, y: yOf(clamp(db, -R, R), R) };
}
export function insidePlot(p) { return p.x >= area.x && p.x <= area.x + area.w && p.y >= area.y && p.y <= area.y + area.h; }

// Nodes one by one, the dragged one first; a crowded node takes the first free spot on
// rings of a 29-pixel grid around its anchor.
function layoutNodes(R) {
  var order = [], placed = [], result = {};
  for (var n = 1; n <= 24; n++) if (present(n)) order.push(n);
  if (dragging && dragging.band && order.indexOf(dragging.band) >= 0) {
    order.splice(order.indexOf(dragging.band), 1);
    order.unshift(dragging.band);
  }
  var free = function (p) { return insidePlot(p) && placed.every(function (q) { return Math.hypot(p.x - q.x, p.y - q.y) >= 28; }); };
  order.forEach(function (n, index) {
    var a = anchorOf(n, R), spot = a;
    if (!(index === 0 && dragging && dragging.band === n) && !free(a)) {
      var found = null;
      for (var r = 1; r <= 11 && !found; r++)
        for (var dx = -r; dx <= r && !found; dx++)
          for (var dy = -r; dy <= r && !found; dy++) {
            if (Math.max(Math.abs(dx), Math.abs(dy)) !== r) continue;
            var p = { x: a.x + dx * 29, y: a.y + dy * 29 };
            if (free(p)) found = p;
          }
      if (found) spot = found;
    }
    placed.push(spot);
    result[n] = { anchor: a, x: spot.x, y: spot.y };
  });
  return result;
}

function placeNodes(R) {
  var layout = layoutNodes(R);
  app.nodeLayout = layout;
  Object.keys(nodeEls).forEach(function (k) {
    if (!layout[k]) { nodeEls[k].remove(); delete nodeEls[k]; }
  });
  Object.keys(layout).forEach(function (k) {
    var n = Number(k), spot = layout[k], el = nodeEls[k];
    if (!el) el = nodeEls[k] = makeNode(n);
    var colour = bandColour(n);
    el.style.transform = "translate(" + (spot.x - 13) + "px," + (spot.y - 13) + "px)";
    el.style.setProperty("--band", colour);
    var placement = clamp(val(bid(n, "placement")) | 0, 0, 4);
    setText(el.firstChild, two(n));
    setText(el.lastChild, PLACEMENT_BADGE[placement]);
    el.lastChild.hidden = placement === 0;
    var label = t("频段") + " " + two(n) + " " + ((app.schema[bid(n, "placement")] || {}).choices || PLACEMENT_NAMES)[placement];
    if (el.getAttribute("aria-label") !== label) el.setAttribute("aria-label", label);
    el.classList.toggle("selected", n === app.selected);
    el.classList.toggle("bypassed", val(bid(n, "enabled")) < 0.5);
    var dyn = showsDynamics(n);
    el.classList.toggle("dynamic", dyn);
    el.classList.toggle("dimmed", focus.active);
    el.style.setProperty("--glow", dyn ? String(0.25 + 0.75 * clamp(Math.abs(shownReduction[n] || 0) / Math.max(0.1, val(bid(n, "dyn_range"), 6)), 0, 1)) : "0");
    var line = el._line, moved = Math.hypot(spot.x - spot.anchor.x, spot.y - spot.anchor.y) > 1;
    if (moved) {
      if (!line) { line = el._line = document.createElement("div"); line.className = "node-line"; nodeLayer.insertBefore(line, nodeLayer.firstChild); }
      var len = Math.hypot(spot.x - spot.anchor.x, spot.y - spot.anchor.y), ang = Math.atan2(spot.y - spot.anchor.y, spot.x - spot.anchor.x);
      line.style.width = len + "px";
      line.style.transform = "translate(" + spot.anchor.x + "px," + spot.anchor.y + "px) rotate(" + ang + "rad)";
      line.style.background = bandColour(n, 0.4);
    } else if (line) { line.remove(); el._line = null; }
  });
}

function makeNode(n) {
  var el = document.createElement("button");
  el.className = "node";
  el.type = "button";
  el.dataset.band = String(n);
  var num2 = document.createElement("span");
  num2.className = "node-number";
  var badge = document.createElement("span");
  badge.className = "node-badge";
  el.appendChild(num2);
  el.appendChild(badge);
  el.addEventListener("pointerdown", function (e) { nodePress(n, e); });
  el.addEventListener("wheel", function (e) { nodeWheel(n, e); }, { passive: false });
  el.addEventListener("keydown", function (e) { nodeKey(n, e); });
  el.addEventListener("focus", function () { select(n); showToolbar(true); });
  el.addEventListener("pointerenter", function () { if (!dragging && app.selected !== n && !focus.active) { select(n); } toolbarNear(true); });
  el.addEventListener("pointerleave", function () { toolbarNear(false); });
  el.addEventListener("contextmenu", function (e) { e.preventDefault(); select(n); showToolbar(true); openActionMenu(); });
  var remove = el.remove.bind(el);
  el.remove = function () { if (el._line) el._line.remove(); remove(); };
  nodeLayer.appendChild(el);
  return el;
}

export function select(n) {
  if (app.selected === n) return;
  if (app.auditionBand > 0 && app.auditionBand !== n) stopAudition();
  closeFieldEdit();
  app.selected = n;
  refresh();
}

export function designPoint(e) {
  var r = canvas.getBoundingClientRect();
  return { x: ((e.clientX - r.left) / r.width) * PLOT_W, y: ((e.clientY - r.top) / r.height) * PLOT_H };
}

function gainAt(y) {
  var R = displayRange();
  return clamp(((area.h / 2 - (y - area.y)) / area.h) * 2 * R, -24, 24);
}

function bandDefaults(freq) {
  var type = freq <= 45 ? 3 : freq >= 10000 ? 2 : 0;
  return { enabled: 1, solo: 0, type: type, slope: 0, placement: 0, freq: freq, gain: 0, q: 1, dynamic: 0, dyn_range: 6, dyn_threshold: -24, dyn_auto: 1, dyn_upward: 0, dyn_ext: 0 };
}

export function beginBand(freq, settings) {
  var n = 0;
  for (var k = 1; k <= 24 && !n; k++) if (!present(k)) n = k;
  if (!n) return -1;
  stopAudition();
  begin();
  var fields = bandDefaults(clamp(freq, 20, 20000));
  Object.keys(settings || {}).forEach(function (key) { if (fields.hasOwnProperty(key)) fields[key] = settings[key]; });
  if (fields.type >= 3) fields.gain = 0;
  Object.keys(fields).forEach(function (key) { set(bid(n, key), Number(fields[key])); });
  set(bid(n, "present"), 1);
  app.selected = n;
  refresh();
  return n;
}
app.beginBand = beginBand;

export function startDrag(n, e, pointerTarget) {
  heldRange = displayRange();
  dragging = {
    band: n, startX: e.clientX, startY: e.clientY, accX: 0, accY: 0, lastX: e.clientX, lastY: e.clientY,
    freq: val(bid(n, "freq"), 1000), gain: val(bid(n, "gain")), q: val(bid(n, "q"), 1), cut: isCut(n),
    below: val(bid(n, "gain")) < 0, pointerId: e.pointerId, target: pointerTarget,
  };
  try { pointerTarget.setPointerCapture(e.pointerId); } catch (err) { /* synthetic events */ }
}

export function dragMove(e) {
  if (!dragging || e.pointerId !== dragging.pointerId) return;
  var k = e.shiftKey ? 0.2 : 1, s = app.layout.scale;
  dragging.accX += (e.clientX - dragging.lastX) * k;
  dragging.accY += (dragging.lastY - e.clientY) * k;
  dragging.lastX = e.clientX;
  dragging.lastY = e.clientY;
  var n = dragging.band, R = heldRange;
  set(bid(n, "freq"), clamp(dragging.freq * Math.pow(1000, dragging.accX / (area.w * s)), 20, 20000));
  if (dragging.cut) set(bid(n, "q"), clamp(dragging.q * Math.pow(10, (2 * dragging.accY) / (area.h * s)), 0.1, 40));
  else set(bid(n, "gain"), clamp(dragging.gain + (dragging.accY / (area.h * s)) * 2 * R, -24, 24));
}

export function dragEnd(e) {
  if (!dragging || (e && e.pointerId !== dragging.pointerId)) return;
  dragging = null;
  end();
  showToolbar(true);
  refresh();
}

function nodePress(n, e) {
  if (e.button !== 0) return;
  e.preventDefault();
  e.stopPropagation();
  if (focus.active) endFocus();
  stopAudition();
  app.selected = n;
  if (e.altKey || e.metaKey || e.ctrlKey) {
    change(isCut(n) ? [[bid(n, "q"), 1]] : [[bid(n, "gain"), 0]]);
    showToolbar(true);
    refresh();
    return;
  }
  begin();
  startDrag(n, e, e.currentTarget);
  showToolbar(true);
  refresh();
}

function nodeWheel(n, e) {
  e.preventDefault();
  if (!e.deltaY) return;
  var factor = e.shiftKey ? 1.016 : 1.08;
  var q = val(bid(n, "q"), 1) * (e.deltaY < 0 ? factor : 1 / factor);
  change([[bid(n, "q"), clamp(q, 0.1, 40)]]);
}

function nodeKey(n, e) {
  var f = val(bid(n, "freq"), 1000), step = e.shiftKey ? Math.pow(1.02, 0.2) : 1.02;
  switch (e.key) {
    case "ArrowLeft": case "ArrowRight":
      e.preventDefault();
      change([[bid(n, "freq"), clamp(e.key === "ArrowRight" ? f * step : f / step, 20, 20000)]]);
      break;
    case "ArrowUp": case "ArrowDown":
      e.preventDefault();
      if (!isCut(n)) change([[bid(n, "gain"), clamp(val(bid(n, "gain")) + (e.key === "ArrowUp" ? 1 : -1) * (e.shiftKey ? 0.02 : 0.1), -24, 24)]]);
      break;
    case "Delete": case "Backspace":
      e.preventDefault();
      command("deleteBand", { band: n });
      break;
    case "Enter":
      e.preventDefault();
      showToolbar(true);
      $("tb-type").focus();
      break;
  }
}

var lastPress = { at: 0, x: 0, y: 0 };
export function plotPress(e) {
  if (e.button !== 0) return;
  var p = designPoint(e);
  if (focus.active && !e.target.closest(".peak-button")) endFocus();
  if (pianoOn()) {
    var box = stripBox();
    if (p.y >= box.y && p.y <= box.y + box.h && p.x >= box.x && p.x <= box.x + box.w) { pianoClick(p); return; }
  }
  // the second press of a double-click (pointer events carry no click count)
  var now = performance.now(), second = now - lastPress.at < 500 && Math.hypot(p.x - lastPress.x, p.y - lastPress.y) < 6;
  lastPress = { at: second ? 0 : now, x: p.x, y: p.y };
  if (second) return;
  if (!insidePlot(p) || bandCount() >= 24) {
    deselect();
    return;
  }
  var n = beginBand(fOf(p.x), { gain: gainAt(p.y) });
  if (n < 0) return;
  startDrag(n, e, canvas);
  showToolbar(true);
}

export function plotDoubleClick(e) {
  var p = designPoint(e);
  if (!insidePlot(p)) return;
  var layout = app.nodeLayout || {};
  var near = Object.keys(layout).some(function (k) { return Math.hypot(layout[k].x - p.x, layout[k].y - p.y) < 24; });
  if (near) return;
  command("addBand", { freq: fOf(p.x), gain: gainAt(p.y) });
}

function deselect() {
  if (app.selected === -1) return;
  stopAudition();
  closeFieldEdit();
  app.selected = -1;
  hideToolbarNow();
  refresh();
}

export function pianoKeyAt(p) {
  var keys = pianoKeys(), box = stripBox(), hit = -1;
  keys.forEach(function (k) { if (k.black && p.x >= k.x0 && p.x <= k.x1 && p.y <= box.y + box.h * 0.62) hit = k.note; });
  if (hit < 0) keys.forEach(function (k) { if (!k.black && p.x >= k.x0 && p.x <= k.x1) hit = k.note; });
  return hit;
}

function pianoClick(p) {
  var note = pianoKeyAt(p);
  if (note < 0) return;
  var f = clamp(noteFreq(note), 20, 20000);
  if (app.selected > 0 && present(app.selected)) change([[bid(app.selected, "freq"), f]]);
  else if (bandCount() < 24) { beginBand(f, {}); end(); }
}
