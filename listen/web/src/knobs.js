// The two knobs: the stone dial drawn on a canvas, and its drag, wheel, keys and reset.

import { t } from "./texts.js";
import { $, isObj, fin, num, clamp, setText, setAttr, setStyle, make } from "./helpers.js";
import { app, page, isStandalone } from "./state.js";
import { begin, end, setValue } from "./call-road.js";
import { tipNodes } from "./languages.js";

var KNOBS = {
  stream_gain: { zh: "推流增益", en: "Stream Gain", lo: "−24", hi: "+12", unit: "dB" },
  target_buffer: { zh: "听众缓冲", en: "Client Buffer", lo: "60", hi: "2000", unit: "ms" },
};
var knobs = {};
var stone = null;
var stoneState = "loading";

function fnv1a(text) {
  var h = 2166136261;
  for (var i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}
function stoneCrop(id) {
  var h = fnv1a(id);
  return { x: (h & 65535) % 291, y: ((((h >>> 16) * 7 + (h & 255) * 13) >>> 0) % 291) };
}

function schemaOf(id) {
  var d = isObj(app.schema[id]) ? app.schema[id] : {};
  var min = num(d.min, 0), max = num(d.max, 1);
  if (!(max > min)) max = min + 1;
  var skew = num(d.skew, 1);
  if (!(skew > 0)) skew = 1;
  return { min: min, max: max, step: num(d.step, 0), skew: skew, initial: num(d.initial, min) };
}
function toNorm(id, value) {
  var d = schemaOf(id);
  return Math.pow(clamp((value - d.min) / (d.max - d.min), 0, 1), d.skew);
}
function fromNorm(id, n) {
  var d = schemaOf(id);
  var v = d.min + (d.max - d.min) * Math.pow(clamp(n, 0, 1), 1 / d.skew);
  if (d.step > 0) v = d.min + Math.round((v - d.min) / d.step) * d.step;
  return clamp(v, d.min, d.max);
}
function knobValue(id) { return fin(app.values[id]) ? app.values[id] : schemaOf(id).initial; }

function buildKnobs() {
  Object.keys(KNOBS).forEach(buildKnob);
  stone = new Image();
  stone.onload = function () { stoneState = "loaded"; redrawKnobs(true); };
  stone.onerror = function () { stoneState = "failed"; redrawKnobs(true); };
  stone.src = "textures/marble-black.png";
}

function buildKnob(id) {
  var column = $("knob-" + id);
  var label = make("span", "knob-label");
  var dial = make("div", "knob-dial");
  var canvas = make("canvas");
  var ends = make("div", "knob-ends");
  var readout = make("span", "knob-readout");
  dial.tabIndex = 0;
  dial.setAttribute("role", "slider");
  dial.setAttribute("data-tip", "tip:" + id);
  dial.appendChild(canvas);
  ends.appendChild(make("span", "", KNOBS[id].lo));
  ends.appendChild(make("span", "", KNOBS[id].hi));
  column.replaceChildren(label, dial, ends, readout);
  var knob = { id: id, label: label, dial: dial, canvas: canvas, readout: readout, drawn: "", drag: null };
  knobs[id] = knob;
  if (tipNodes) tipNodes.push(dial);

  var reset = function () {
    begin();
    setValue(id, schemaOf(id).initial);
    end();
  };
  dial.addEventListener("dblclick", reset);
  dial.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    if (e.altKey || e.metaKey || e.ctrlKey) { reset(); return; }
    dial.focus();
    begin();
    knob.drag = { y: e.clientY, n: toNorm(id, knobValue(id)) };
    try { dial.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
    e.preventDefault();
  });
  dial.addEventListener("pointermove", function (e) {
    if (!knob.drag) return;
    var per = (e.shiftKey ? 1200 : 240) * page.scale;
    knob.drag.n = clamp(knob.drag.n + (knob.drag.y - e.clientY) / per, 0, 1);
    knob.drag.y = e.clientY;
    setValue(id, fromNorm(id, knob.drag.n));
  });
  var release = function () {
    if (!knob.drag) return;
    knob.drag = null;
    end();
  };
  dial.addEventListener("pointerup", release);
  dial.addEventListener("pointercancel", release);
  dial.addEventListener("lostpointercapture", release);
  dial.addEventListener("wheel", function (e) {
    e.preventDefault();
    var delta = e.deltaY || e.deltaX;
    if (!delta) return;
    var stepN = e.shiftKey ? 0.002 : 0.01;
    begin();
    setValue(id, fromNorm(id, toNorm(id, knobValue(id)) - Math.sign(delta) * stepN));
    end();
  }, { passive: false });
  dial.addEventListener("keydown", function (e) {
    var n = toNorm(id, knobValue(id)), stepN = e.shiftKey ? 0.002 : 0.02, next;
    if (e.key === "ArrowUp" || e.key === "ArrowRight") next = n + stepN;
    else if (e.key === "ArrowDown" || e.key === "ArrowLeft") next = n - stepN;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = 1;
    else return;
    e.preventDefault();
    begin();
    setValue(id, fromNorm(id, next));
    end();
  });
}

function knobText(id) {
  var d = schemaOf(id), v = knobValue(id);
  return (d.step < 1 ? v.toFixed(1) : String(Math.round(v))) + " " + KNOBS[id].unit;
}

function redrawKnobs(force) {
  Object.keys(knobs).forEach(function (id) {
    var knob = knobs[id];
    var label = id === "target_buffer" && isStandalone() ? t("Listen Buffer") : app.ui.language === "zh" ? KNOBS[id].zh : KNOBS[id].en;
    setText(knob.label, label);
    setText(knob.readout, knobText(id));
    setAttr(knob.dial, "aria-valuenow", knobValue(id));
    // The dial's size is read again only after a layout, not on every frame.
    if (force || !knob.size) knob.size = Math.round(knob.dial.clientWidth) || 120;
    var size = knob.size;
    var tuple = [knobValue(id), app.values.quality, app.ui.language, "dark", "matte", size, stoneState].join("|");
    if (!force && tuple === knob.drawn) return;
    knob.drawn = tuple;
    drawKnob(knob, size);
  });
}

// The theme is fixed, so the style variables are read once (reading them per frame would
// recalculate styles after every frame's writes).
var cssVars = {};
function cssVar(name, fallback) {
  if (!(name in cssVars)) cssVars[name] = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return cssVars[name] || fallback;
}

function drawKnob(knob, size) {
  var canvas = knob.canvas;
  var ratio = Math.min(3, (window.devicePixelRatio || 1) * page.scale);
  var backing = Math.max(1, Math.round(size * ratio));
  if (canvas.width !== backing) { canvas.width = backing; canvas.height = backing; }
  setStyle(canvas, "width", size + "px");
  setStyle(canvas, "height", size + "px");
  var g = canvas.getContext("2d");
  if (!g) return;
  g.setTransform(backing / size, 0, 0, backing / size, 0, 0);
  g.clearRect(0, 0, size, size);
  var s = size, c = s / 2, r = 0.335 * s, ring = 0.43 * s;
  var start = 0.75 * Math.PI, travel = 1.5 * Math.PI;
  var n = toNorm(knob.id, knobValue(knob.id));
  var angle = start + n * travel;
  var accent = cssVar("--knob-accent", "") || cssVar("--accent", "#6a8fd6");

  if (stoneState === "loaded") {
    g.lineCap = "round";
    g.strokeStyle = "#0b0b0c"; g.lineWidth = 4;
    g.beginPath(); g.arc(c, c, ring, start, start + travel); g.stroke();
    g.strokeStyle = "rgba(255,255,255,0.07)"; g.lineWidth = 1;
    g.beginPath(); g.arc(c, c, ring + 3, start, start + travel); g.stroke();
    if (angle > start + 0.0001) {
      g.strokeStyle = accent; g.lineWidth = 2.4;
      g.beginPath(); g.arc(c, c, ring, start, angle); g.stroke();
      g.strokeStyle = "rgba(255,255,255,0.55)"; g.lineWidth = 0.7;
      g.beginPath(); g.arc(c, c, ring - 0.9, start, angle); g.stroke();
    }
    g.strokeStyle = "rgba(220,214,204,0.45)"; g.lineWidth = 1;
    for (var i = 0; i <= 8; i++) {
      var a = start + (i / 8) * travel, outer = ring + (i % 4 === 0 ? 7 : 5.5);
      g.beginPath();
      g.moveTo(c + Math.cos(a) * (ring + 4), c + Math.sin(a) * (ring + 4));
      g.lineTo(c + Math.cos(a) * outer, c + Math.sin(a) * outer);
      g.stroke();
    }
    g.fillStyle = "rgba(0,0,0,0.55)";
    g.beginPath(); g.arc(c, c, r + 4, 0, 2 * Math.PI); g.fill();
    g.save();
    g.shadowColor = "rgba(0,0,0,0.7)"; g.shadowBlur = 8; g.shadowOffsetY = 3;
    g.fillStyle = "#141315";
    g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.fill();
    g.restore();
    g.save();
    g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.clip();
    g.translate(c, c); g.rotate(angle);
    var crop = stoneCrop(knob.id);
    g.drawImage(stone, crop.x, crop.y, 220, 220, -r, -r, 2 * r, 2 * r);
    g.restore();
    var shade = g.createRadialGradient(c - r * 0.45, c - r * 0.5, r * 0.1, c, c, r);
    shade.addColorStop(0, "rgba(255,255,255,0.16)");
    shade.addColorStop(1, "rgba(0,0,0,0.45)");
    g.fillStyle = shade;
    g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.fill();
    g.strokeStyle = "rgba(255,255,255,0.12)"; g.lineWidth = 1.2;
    g.beginPath(); g.arc(c, c, r - 0.6, 0, 2 * Math.PI); g.stroke();
    var x0 = c + Math.cos(angle) * 0.48 * r, y0 = c + Math.sin(angle) * 0.48 * r;
    var x1 = c + Math.cos(angle) * 0.86 * r, y1 = c + Math.sin(angle) * 0.86 * r;
    [["rgba(0,0,0,0.8)", 3.2], [accent, 1.8], ["rgba(255,255,255,0.85)", 0.6]].forEach(function (p) {
      g.strokeStyle = p[0]; g.lineWidth = p[1];
      g.beginPath(); g.moveTo(x0, y0); g.lineTo(x1, y1); g.stroke();
    });
    return;
  }
  // Flat knob while the stone is not there.
  g.lineCap = "round";
  g.strokeStyle = cssVar("--knob-track", "#2a2a2e"); g.lineWidth = 4;
  g.beginPath(); g.arc(c, c, ring, start, start + travel); g.stroke();
  if (angle > start + 0.0001) {
    g.strokeStyle = accent; g.lineWidth = 3;
    g.beginPath(); g.arc(c, c, ring, start, angle); g.stroke();
  }
  g.strokeStyle = cssVar("--knob-tick", "#5a5a60"); g.lineWidth = 1;
  for (var k = 0; k <= 8; k++) {
    var b = start + (k / 8) * travel, o = ring + (k % 4 === 0 ? 7 : 5.5);
    g.beginPath(); g.moveTo(c + Math.cos(b) * (ring + 4), c + Math.sin(b) * (ring + 4)); g.lineTo(c + Math.cos(b) * o, c + Math.sin(b) * o); g.stroke();
  }
  var body = g.createLinearGradient(0, c - r, 0, c + r);
  body.addColorStop(0, cssVar("--knob-top", "#3a393c"));
  body.addColorStop(1, cssVar("--knob-bottom", "#1c1b1d"));
  g.save();
  g.shadowColor = cssVar("--knob-shadow", "rgba(0,0,0,0.6)"); g.shadowBlur = 8; g.shadowOffsetY = 3;
  g.fillStyle = body;
  g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.fill();
  g.restore();
  g.strokeStyle = cssVar("--knob-edge", "rgba(255,255,255,0.1)"); g.lineWidth = 1;
  g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.stroke();
  g.strokeStyle = cssVar("--knob-pointer", "#ece9e4"); g.lineWidth = s > 90 ? 2.5 : 2;
  g.beginPath();
  g.moveTo(c + Math.cos(angle) * 0.52 * r, c + Math.sin(angle) * 0.52 * r);
  g.lineTo(c + Math.cos(angle) * 0.86 * r, c + Math.sin(angle) * 0.86 * r);
  g.stroke();
}

export { stoneCrop, buildKnobs, redrawKnobs, cssVar };
