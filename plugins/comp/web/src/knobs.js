// Knobs: the dial on its canvas, drag, wheel and keys, the typed value.
import { RANGE_TEXT, lang } from "./texts.js";
import { app, num } from "./state.js";
import { notify } from "./call-road.js";
import { beginGesture, change, endGesture, oneGesture } from "./gestures.js";
import { labelOf, parseTyped, shown, snapValue, special, unitOf } from "./values.js";
import { updateButtons } from "./redraw.js";
import { hideTip } from "./tooltips.js";

// ---- Knobs ------------------------------------------------------------------------
export var knobs = {};
// The controls are built again (another engine, another language).
export function resetKnobs() { knobs = {}; }
function position(id, v) {
  var e = app.schema[id];
  var n = Math.min(1, Math.max(0, (v - e.min) / (e.max - e.min || 1)));
  n = Math.pow(n, e.skew || 1);
  return id === "vox_comp" ? 1 - n : n;
}
function fromPosition(id, n) {
  var e = app.schema[id];
  n = Math.min(1, Math.max(0, n));
  if (id === "vox_comp") n = 1 - n;
  return snapValue(e, e.min + (e.max - e.min) * Math.pow(n, 1 / (e.skew || 1)));
}
export function makeKnob(id, size, ends) {
  var e = app.schema[id];
  if (!e) return document.createElement("div");
  var root = document.createElement("div");
  root.className = "knob " + size;
  root.dataset.id = id;
  var label = document.createElement("span");
  label.className = "knob-label";
  var dial = document.createElement("div");
  dial.className = "knob-dial";
  dial.tabIndex = 0;
  dial.dataset.tip = "tip:knob";
  var canvas = document.createElement("canvas");
  dial.appendChild(canvas);
  var endsRow = document.createElement("div");
  endsRow.className = "knob-ends";
  var a = document.createElement("span"), b = document.createElement("span");
  a.textContent = ends ? ends[0] : "";
  b.textContent = ends ? ends[1] : "";
  endsRow.appendChild(a);
  endsRow.appendChild(b);
  var valueRow = document.createElement("div");
  valueRow.className = "knob-value-row";
  var input = document.createElement("input");
  input.className = "knob-value";
  input.spellcheck = false;
  var unit = document.createElement("span");
  unit.className = "knob-unit";
  valueRow.appendChild(input);
  valueRow.appendChild(unit);
  root.appendChild(label);
  root.appendChild(dial);
  if (ends) root.appendChild(endsRow);
  root.appendChild(valueRow);
  var k = { id: id, root: root, dial: dial, canvas: canvas, input: input, label: label, unit: unit, drawn: "" };
  knobs[id] = k;

  var drag = null;
  dial.addEventListener("pointerdown", function (ev) {
    if (ev.button !== 0) return;
    hideTip();
    if (ev.altKey || ev.metaKey || ev.ctrlKey) { oneGesture(id, e.initial); ev.preventDefault(); return; }
    dial.setPointerCapture(ev.pointerId);
    drag = { y: ev.clientY, n: position(id, app.values[id]) };
    beginGesture();
    ev.preventDefault();
  });
  dial.addEventListener("pointermove", function (ev) {
    if (!drag) return;
    var pixels = (ev.shiftKey ? 1200 : 240) / app.scale;
    var n = drag.n + (drag.y - ev.clientY) / pixels;
    var v = fromPosition(id, n);
    if (v !== app.values[id]) change(id, v);
  });
  function stop() { if (drag) { drag = null; endGesture(); } }
  dial.addEventListener("pointerup", stop);
  dial.addEventListener("pointercancel", stop);
  k.cancelDrag = stop;
  dial.addEventListener("dblclick", function () { oneGesture(id, e.initial); });
  function stepBy(sign, fine) {
    var v;
    if (e.choices) v = Math.min(e.max, Math.max(e.min, Math.round(app.values[id]) + sign));
    else v = snapValue(e, app.values[id] + sign * (fine ? 0.002 : 0.01) * (e.max - e.min));
    if (v === app.values[id] && !e.choices && e.step > 0) v = snapValue(e, app.values[id] + sign * e.step);
    if (v !== app.values[id]) oneGesture(id, v);
  }
  dial.addEventListener("wheel", function (ev) {
    ev.preventDefault();
    stepBy(ev.deltaY < 0 ? 1 : -1, ev.shiftKey);
  }, { passive: false });
  dial.addEventListener("keydown", function (ev) {
    if (ev.key === "ArrowUp" || ev.key === "ArrowRight") { stepBy(1, ev.shiftKey); ev.preventDefault(); }
    else if (ev.key === "ArrowDown" || ev.key === "ArrowLeft") { stepBy(-1, ev.shiftKey); ev.preventDefault(); }
    else if (ev.key === "Home") { oneGesture(id, id === "vox_comp" ? e.max : e.min); ev.preventDefault(); }
    else if (ev.key === "End") { oneGesture(id, id === "vox_comp" ? e.min : e.max); ev.preventDefault(); }
    else if (ev.key === "Enter") { input.focus(); input.select(); ev.preventDefault(); }
  });
  input.addEventListener("focus", function () { input.select(); });
  input.addEventListener("keydown", function (ev) {
    if (ev.key === "Enter") {
      var v = parseTyped(id, input.value);
      if (v === null) {
        root.classList.add("invalid");
        notify(RANGE_TEXT[lang()], true);
      } else {
        root.classList.remove("invalid");
        oneGesture(id, v);
        input.blur();
      }
      ev.preventDefault();
    } else if (ev.key === "Escape") {
      root.classList.remove("invalid");
      k.drawn = "";
      input.blur();
      drawKnob(k, true);
    }
  });
  // Leaving shows the live value again, so a refused entry's mark goes with its text.
  input.addEventListener("blur", function () { root.classList.remove("invalid"); k.drawn = ""; drawKnob(k, false); });
  return root;
}
export function cssVar(name) { return getComputedStyle(document.documentElement).getPropertyValue(name).trim(); }
export function drawKnob(k, force) {
  var v = app.values[k.id];
  if (!num(v)) return;
  var editing = document.activeElement === k.input;
  var key = [v, lang(), app.ui.theme, editing].join("|");
  if (!force && key === k.drawn) return;
  k.drawn = key;
  k.label.textContent = labelOf(k.id);
  var s = special(k.id, v);
  if (!editing) k.input.value = shown(k.id, v);
  k.unit.textContent = s ? "" : unitOf(k.id);
  var c = k.canvas, rect = k.dial.getBoundingClientRect();
  var ratio = Math.min(3, window.devicePixelRatio || 1) * (app.scale || 1);
  var w = Math.max(10, Math.round((rect.width / (app.scale || 1)) * ratio)), h = w;
  if (c.width !== w) { c.width = w; c.height = h; }
  var g = c.getContext("2d");
  g.clearRect(0, 0, w, h);
  var cx = w / 2, cy = h / 2, r = w * 0.4, start = 0.75 * Math.PI, sweep = 1.5 * Math.PI;
  var n = position(k.id, v);
  g.lineCap = "round";
  g.lineWidth = w * 0.06;
  g.strokeStyle = cssVar("--track") || "#8884";
  g.beginPath(); g.arc(cx, cy, r, start, start + sweep); g.stroke();
  g.strokeStyle = cssVar("--accent") || "#386a84";
  g.beginPath(); g.arc(cx, cy, r, start, start + sweep * n); g.stroke();
  g.strokeStyle = cssVar("--tick") || "#5d8196";
  g.lineWidth = w * 0.015;
  for (var i = 0; i < 9; i++) {
    var a = start + sweep * i / 8, inner = r * (i % 4 === 0 ? 1.12 : 1.16), outer = r * 1.24;
    g.beginPath(); g.moveTo(cx + Math.cos(a) * inner, cy + Math.sin(a) * inner); g.lineTo(cx + Math.cos(a) * outer, cy + Math.sin(a) * outer); g.stroke();
  }
  g.fillStyle = cssVar("--raised") || "#eee";
  g.beginPath(); g.arc(cx, cy, r * 0.78, 0, 2 * Math.PI); g.fill();
  var pa = start + sweep * n;
  g.strokeStyle = cssVar("--pointer") || "#325e75";
  g.lineWidth = w * 0.05;
  g.beginPath(); g.moveTo(cx + Math.cos(pa) * r * 0.25, cy + Math.sin(pa) * r * 0.25); g.lineTo(cx + Math.cos(pa) * r * 0.7, cy + Math.sin(pa) * r * 0.7); g.stroke();
}
export function redrawKnobs() {
  Object.keys(knobs).forEach(function (id) { drawKnob(knobs[id], false); });
  updateButtons();
}
