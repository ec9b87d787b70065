// Tovel EQ page: peak picking: the hover readout, the focus and the peak buttons that create a band.

import { PLOT_H, PLOT_W } from "./constants.js";
import { $, app, bandCount, clamp, setText } from "./state.js";
import { command } from "./call-road.js";
import { area, fOf, xOf } from "./geometry.js";
import { findPeaks, focus, shownSpectra, specY, tracked, trackPeaks } from "./spectrum.js";
import {
  beginBand, canvas, designPoint, dragging, dragMove, insidePlot, nearestNote, noteFreq, noteName, pianoHover,
  pianoKeyAt, pianoOn, setPianoHover, startDrag, stripBox,
} from "./plot.js";
import { hideToolbarNow, showToolbar, toolbar, toolbarNear } from "./toolbar.js";
import { refresh } from "./refresh.js";

var hover = { x: 0, y: 0, since: 0, inside: false, timer: 0 };
var peakLayer, peakEls = [];
export function findPeakLayer() { peakLayer = $("peaks"); }

function formatPeak(f) { return f >= 1000 ? (f / 1000).toFixed(2) + " kHz" : Math.round(f) + " Hz"; }

function grabbing() { return !!app.ui.spectrum && !!app.ui.spectrumGrab; }

function hoverQualifies(p) {
  var s = shownSpectra.main, n = s.length;
  if (n < 16 || !insidePlot(p)) return false;
  var layout = app.nodeLayout || {};
  if (Object.keys(layout).some(function (k) { return Math.hypot(layout[k].x - p.x, layout[k].y - p.y) < 30; })) return false;
  if (!s.some(function (v) { return v > -78; })) return false;
  var i = Math.round(((p.x - area.x) / area.w) * (n - 1)), span = Math.max(4, Math.round((18 / area.w) * (n - 1)));
  var top = -Infinity;
  for (var k = Math.max(0, i - span); k <= Math.min(n - 1, i + span); k++) top = Math.max(top, s[k]);
  return p.y >= specY(top) - 36;
}

export function plotHover(e) {
  var p = designPoint(e);
  if (dragging) { dragMove(e); return; }
  if (pianoOn()) {
    var box = stripBox(), inStrip = p.y >= box.y && p.y <= box.y + box.h && p.x >= box.x && p.x <= box.x + box.w;
    var note = inStrip ? pianoKeyAt(p) : -1;
    if (note !== pianoHover) setPianoHover(note);
    if (note >= 0) { showReadout(p, noteName(note) + " · " + Math.round(noteFreq(note)) + " Hz"); return; }
  }
  if (grabbing() && insidePlot(p)) {
    var f = fOf(p.x), text = Math.round(f) + " Hz";
    if (pianoOn()) text += " " + noteName(nearestNote(f));
    showReadout(p, text);
  } else hideReadout();
  // the toolbar stays while the pointer is within 32 pixels of the selected node
  var lay = app.nodeLayout && app.nodeLayout[app.selected];
  var close = !!lay && Math.hypot(lay.x - p.x, lay.y - p.y) <= 32;
  if (close !== !!toolbar.closeToNode) { toolbar.closeToNode = close; toolbarNear(close); }
  if (!grabbing() || focus.active) return;
  if (Math.hypot(p.x - hover.x, p.y - hover.y) > 16 || !hover.inside) {
    hover.x = p.x; hover.y = p.y; hover.inside = true;
    clearTimeout(hover.timer);
    hover.timer = setTimeout(function () { if (grabbing() && hoverQualifies({ x: hover.x, y: hover.y })) startFocus(); }, 320);
  }
}

export function plotLeave() {
  if (toolbar.closeToNode) { toolbar.closeToNode = false; toolbarNear(false); }
  setPianoHover(-1);
  hideReadout();
  hover.inside = false;
  clearTimeout(hover.timer);
}

function showReadout(p, text) {
  var el = $("cursor-readout");
  el.hidden = false;
  setText(el, text);
  el.style.transform = "translate(" + clamp(p.x + 12, 0, PLOT_W - 90) + "px," + clamp(p.y - 24, 0, PLOT_H - 20) + "px)";
}
export function hideReadout() { $("cursor-readout").hidden = true; }

export function startFocus() {
  var peaks = findPeaks(shownSpectra.main);
  if (!peaks.length) peaks = tracked.map(function (p) { return { freq: p.freq, level: p.level }; });
  if (!peaks.length) return;
  focus.active = true;
  focus.amount = 0.2;
  focus.peaks = peaks;
  hideToolbarNow();
  refresh();
}

export function endFocus() {
  if (!focus.active) return;
  focus.active = false;
  focus.amount = 0;
  focus.peaks = [];
  refresh();
}
app.peakPicking = { start: startFocus, end: endFocus, state: focus };

export function placePeakButtons() {
  if (grabbing() && !focus.active && shownSpectra.main.length) trackPeaks(findPeaks(shownSpectra.main), performance.now());
  var peaks = focus.active ? focus.peaks : [];
  while (peakEls.length > peaks.length) peakEls.pop().remove();
  var placed = [], full = bandCount() >= 24;
  peaks.forEach(function (pk, i) {
    var el = peakEls[i];
    if (!el) {
      el = peakEls[i] = document.createElement("button");
      el.type = "button";
      el.className = "peak-button";
      el.addEventListener("pointerdown", function (e) { peakPress(el, e); });
      el.addEventListener("click", function (e) { if (e.detail === 0) peakKey(el); });
      peakLayer.appendChild(el);
    }
    el._peak = pk;
    var label = formatPeak(pk.freq);
    setText(el, label);
    el.setAttribute("aria-label", app.ui.language === "en" ? "Add and drag " + label : "点击或拖动添加 " + label + " 频段");
    el.disabled = full;
    var x = xOf(pk.freq), y0 = clamp(specY(pk.level) - 36, area.y, area.y + area.h), y = y0;
    for (var k = 1; k <= 8; k++) {
      if (placed.every(function (q) { return Math.abs(q.x - x) >= 80 || Math.abs(q.y - y) >= 44; })) break;
      y = clamp(y0 + (k % 2 ? -1 : 1) * Math.ceil(k / 2) * 44, area.y, area.y + area.h);
    }
    placed.push({ x: x, y: y });
    el.style.transform = "translate(" + (x - 34) + "px," + (y - 11) + "px)";
  });
}

function peakPress(el, e) {
  if (e.button !== 0 || el.disabled) return;
  e.preventDefault();
  e.stopPropagation();
  var f = el._peak.freq;
  endFocus();
  var n = beginBand(f, {});
  if (n < 0) return;
  startDrag(n, e, canvas);
  showToolbar(true);
}

function peakKey(el) {
  var f = el._peak.freq;
  endFocus();
  command("addBand", { freq: f, gain: 0 }).then(function () { showToolbar(true); });
}
