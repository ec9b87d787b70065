// Knobs: the dial on its canvas, drag, wheel and keys, the typed value.
import { notify } from "./call-road.js";
import { pageScale } from "./dialogs.js";
import { begin, change, end, set } from "./gestures.js";
import { el, model } from "./state.js";
import { RANGE_TEXT, lang, t } from "./texts.js";
import { formatValue, fromNorm, labelOf, parseEntry, toNorm, unitOf } from "./values.js";

export function makeKnob(id, size, container) {
  var root = el("div", "knob");
  root.dataset.id = id;
  root.style.width = size + 24 + "px";
  var label = el("div", "knob-label");
  var dial = el("div", "knob-dial");
  dial.style.width = dial.style.height = size + "px";
  dial.tabIndex = 0;
  dial.setAttribute("role", "slider");
  dial.dataset.tip = "tip:" + id;
  var canvas = el("canvas");
  dial.appendChild(canvas);
  var ends = el("div", "knob-ends");
  var lo = el("span"), hi = el("span");
  ends.append(lo, hi);
  var row = el("div");
  var input = el("input", "knob-value");
  input.setAttribute("aria-label", id);
  var unit = el("span", "knob-unit");
  row.append(input, unit);
  root.append(label, dial, ends, row);
  container.appendChild(root);

  var knob = { id: id, root: root, label: label, dial: dial, canvas: canvas, lo: lo, hi: hi, input: input, unit: unit, size: size, disabled: false };

  function nudge(delta) {
    if (knob.disabled) return;
    change([[id, fromNorm(id, toNorm(id, model.values[id]) + delta)]]);
  }

  dial.addEventListener("pointerdown", function (e) {
    if (knob.disabled || e.button !== 0) return;
    if (e.altKey || e.metaKey || e.ctrlKey) {
      change([[id, model.schema[id].initial]]);
      return;
    }
    dial.setPointerCapture(e.pointerId);
    var startY = e.clientY, startN = toNorm(id, model.values[id]);
    begin();
    function move(ev) {
      var span = (ev.shiftKey ? 1200 : 240) / pageScale;
      set(id, fromNorm(id, startN + (startY - ev.clientY) / span));
    }
    function up() {
      dial.removeEventListener("pointermove", move);
      dial.removeEventListener("pointerup", up);
      dial.removeEventListener("pointercancel", up);
      end();
    }
    dial.addEventListener("pointermove", move);
    dial.addEventListener("pointerup", up);
    dial.addEventListener("pointercancel", up);
  });
  dial.addEventListener("dblclick", function () {
    if (!knob.disabled) change([[id, model.schema[id].initial]]);
  });
  dial.addEventListener("wheel", function (e) {
    e.preventDefault();
    nudge((e.deltaY < 0 ? 1 : -1) * (e.shiftKey ? 0.002 : 0.01));
  });
  dial.addEventListener("keydown", function (e) {
    var step = e.shiftKey ? 0.002 : 0.01;
    if (e.key === "ArrowUp" || e.key === "ArrowRight") nudge(step);
    else if (e.key === "ArrowDown" || e.key === "ArrowLeft") nudge(-step);
    else if (e.key === "Home") { if (!knob.disabled) change([[id, fromNorm(id, 0)]]); }
    else if (e.key === "End") { if (!knob.disabled) change([[id, fromNorm(id, 1)]]); }
    else if (e.key === "Enter") input.focus();
    else return;
    e.preventDefault();
  });
  input.addEventListener("keydown", function (e) {
    if (e.key === "Escape") {
      root.classList.remove("invalid");
      input.value = formatValue(id, model.values[id]);
      input.blur();
    } else if (e.key === "Enter") {
      var v = parseEntry(id, input.value);
      if (v === null) {
        root.classList.add("invalid");
        notify(t(RANGE_TEXT), true);
        return;
      }
      root.classList.remove("invalid");
      change([[id, v]]);
      input.blur();
    }
  });
  input.addEventListener("blur", function () {
    if (!root.classList.contains("invalid")) input.value = formatValue(id, model.values[id]);
  });
  return knob;
}

export function drawKnob(knob) {
  var id = knob.id, s = model.schema[id];
  if (!s) return;
  var shown = id === "manual_bpm" && model.values.sync_mode === 0 ? model.bpm : model.values[id];
  knob.label.textContent = id === "manual_bpm" && model.values.sync_mode === 0 ? (lang() === "zh" ? "宿主速度" : "Host tempo") : knob.labelOverride ? knob.labelOverride() : labelOf(id);
  var whole = s.step >= 1;
  knob.lo.textContent = whole ? String(Math.round(s.min)) : s.min.toFixed(1);
  knob.hi.textContent = whole ? String(Math.round(s.max)) : s.max.toFixed(1);
  knob.unit.textContent = unitOf(id);
  // A refused entry keeps its mark only while its text is shown.
  if (document.activeElement !== knob.input) {
    knob.input.value = formatValue(id, shown);
    knob.root.classList.remove("invalid");
  }
  knob.input.disabled = knob.disabled;
  knob.root.classList.toggle("dimmed", !!knob.dimmed);

  var size = knob.size;
  var ratio = Math.min(3, (window.devicePixelRatio || 1) * pageScale);
  var c = knob.canvas;
  if (c.width !== Math.round(size * ratio)) {
    c.width = c.height = Math.round(size * ratio);
  }
  var g = c.getContext("2d");
  if (!g) return;
  var css = getComputedStyle(document.documentElement);
  var prop = function (name, fallback) { return css.getPropertyValue(name).trim() || fallback; };
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, size, size);
  var cx = size / 2, cy = size / 2;
  var n = toNorm(id, Math.min(s.max, Math.max(s.min, shown)));
  var a0 = 0.75 * Math.PI, a1 = 2.25 * Math.PI, a = a0 + (a1 - a0) * n;
  g.lineCap = "round";
  g.lineWidth = 3;
  g.strokeStyle = prop("--track", "#8885");
  g.beginPath();
  g.arc(cx, cy, size * 0.43, a0, a1);
  g.stroke();
  g.strokeStyle = prop("--engine", "#abc8d8");
  g.beginPath();
  g.arc(cx, cy, size * 0.43, a0, a);
  g.stroke();
  g.strokeStyle = prop("--tick", "#9bb");
  g.lineWidth = 1;
  for (var i = 0; i < 9; i++) {
    var ta = a0 + ((a1 - a0) * i) / 8, r0 = size * (i % 4 === 0 ? 0.36 : 0.38), r1 = size * 0.4;
    g.beginPath();
    g.moveTo(cx + Math.cos(ta) * r0, cy + Math.sin(ta) * r0);
    g.lineTo(cx + Math.cos(ta) * r1, cy + Math.sin(ta) * r1);
    g.stroke();
  }
  var body = size * 0.335;
  var grad = g.createLinearGradient(0, cy - body, 0, cy + body);
  grad.addColorStop(0, prop("--knob-top", "#fff"));
  grad.addColorStop(1, prop("--knob-bottom", "#ddd"));
  g.shadowColor = prop("--knob-shadow", "#0003");
  g.shadowBlur = 6;
  g.shadowOffsetY = 2;
  g.fillStyle = prop("--panel", "#fff");
  g.beginPath();
  g.arc(cx, cy, body, 0, 2 * Math.PI);
  g.fill();
  g.shadowColor = "transparent";
  g.fillStyle = grad;
  g.fill();
  g.strokeStyle = prop("--knob-edge", "#8aa");
  g.stroke();
  g.strokeStyle = prop("--pointer", "#356");
  g.lineWidth = size > 90 ? 2.5 : 2;
  g.beginPath();
  g.moveTo(cx + Math.cos(a) * body * 0.52, cy + Math.sin(a) * body * 0.52);
  g.lineTo(cx + Math.cos(a) * body * 0.86, cy + Math.sin(a) * body * 0.86);
  g.stroke();
}
