// Tovel EQ page: the nine knobs: value mapping, typed entry, drag, wheel, keys and readouts.

import { app, bid, clamp, isCut, present, setText, val } from "./state.js";
import { t } from "./texts.js";
import { begin, end, notice } from "./call-road.js";
import { change, set } from "./sync.js";
import { bandColour } from "./geometry.js";
import { dynamicsOn } from "./dynamics.js";
import { stopAudition } from "./audition.js";

var KNOBS = {
  freq: { field: "freq", label: "频率", unit: "Hz", kind: "hz" },
  gain: { field: "gain", label: "增益", unit: "dB", kind: "db" },
  q: { field: "q", label: "带宽 Q", unit: "", kind: "q" },
  slope: { field: "slope", label: "斜率", unit: "dB/oct", kind: "slope" },
  threshold: { field: "dyn_threshold", label: "阈值", unit: "dB", kind: "db" },
  range: { field: "dyn_range", label: "范围", unit: "dB", kind: "db" },
  input: { id: "input_gain_l", label: "输入", unit: "dB", kind: "db", global: true },
  outputL: { id: "output_gain_l", label: "输出 L", unit: "dB", kind: "db", global: true },
  outputR: { id: "output_gain_r", label: "输出 R", unit: "dB", kind: "db", global: true },
};
export var knobs = [];
var knobDrags = [];

function toNorm(d, kind, v) {
  if (kind === "q") return v <= 1 ? 0.5 + (0.5 * Math.log(v)) / Math.log(10) : 0.5 + (0.5 * Math.log(v)) / Math.log(40);
  var n = clamp((v - d.min) / (d.max - d.min), 0, 1);
  return Math.pow(n, d.skew || 1);
}
function fromNorm(d, kind, n) {
  n = clamp(n, 0, 1);
  if (kind === "q") return Math.round((n <= 0.5 ? Math.pow(10, (n - 0.5) * 2) : Math.pow(40, (n - 0.5) * 2)) * 100) / 100;
  var v = d.min + (d.max - d.min) * Math.pow(n, 1 / (d.skew || 1));
  if (d.step > 0) v = d.min + Math.round((v - d.min) / d.step) * d.step;
  return clamp(v, d.min, d.max);
}
app.knobMapping = { toNorm: toNorm, fromNorm: fromNorm };

var UNIT_FITS = { hz: ["hz", "khz"], db: ["db"], slope: ["db/oct"], q: [] };
// Text typed into a knob: the value in the knob's own units, or null.
function parseEntry(kind, text, d) {
  var m = /^\s*([+-]?\d+(?:\.\d+)?)\s*(khz|hz|db\/oct|db)?\s*$/i.exec(String(text));
  if (!m) return null;
  var v = Number(m[1]), unit = m[2] ? m[2].toLowerCase() : "";
  if (unit && UNIT_FITS[kind].indexOf(unit) < 0) return null;
  if (unit === "khz") v *= 1000;
  if (kind === "slope") {
    if ([12, 24, 36, 48].indexOf(v) < 0) return null;
    v = v / 12 - 1;
  }
  if (!d || v < d.min || v > d.max) return null;
  return v;
}
app.parseEntry = parseEntry;

export function Knob(name, slot) {
  var def = KNOBS[name];
  this.name = name;
  this.def = def;
  this.slot = slot;
  slot.classList.add("knob");
  slot.innerHTML =
    '<span class="knob-label"></span><div class="knob-dial" tabindex="0" role="slider">' +
    '<svg viewBox="0 0 64 64"><circle class="knob-body" cx="32" cy="32" r="21"></circle><path class="knob-track"></path><path class="knob-arc"></path><g class="knob-ticks"></g><line class="knob-pointer" x1="32" y1="32" x2="32" y2="15"></line></svg>' +
    '</div><div class="knob-readout"><input class="knob-value" spellcheck="false" autocomplete="off"><span class="knob-unit"></span></div>';
  this.label = slot.querySelector(".knob-label");
  this.dial = slot.querySelector(".knob-dial");
  this.input = slot.querySelector(".knob-value");
  this.unit = slot.querySelector(".knob-unit");
  this.editing = false;
  var ticks = slot.querySelector(".knob-ticks"), count = def.kind === "slope" ? 3 : 8, html = "";
  for (var i = 0; i < count; i++) {
    var a = (-135 + (270 * i) / (count - 1)) * (Math.PI / 180);
    html += '<line x1="' + (32 + Math.sin(a) * 26) + '" y1="' + (32 - Math.cos(a) * 26) + '" x2="' + (32 + Math.sin(a) * 29) + '" y2="' + (32 - Math.cos(a) * 29) + '"></line>';
  }
  ticks.innerHTML = html;
  slot.querySelector(".knob-track").setAttribute("d", arcPath(0, 1));
  this.bind();
}
function arcPath(n0, n1) {
  var r = 24, a0 = (-135 + 270 * n0) * (Math.PI / 180), a1 = (-135 + 270 * n1) * (Math.PI / 180);
  var large = a1 - a0 > Math.PI ? 1 : 0;
  return "M" + (32 + Math.sin(a0) * r) + " " + (32 - Math.cos(a0) * r) + " A" + r + " " + r + " 0 " + large + " 1 " + (32 + Math.sin(a1) * r) + " " + (32 - Math.cos(a1) * r);
}
Knob.prototype.id = function () {
  if (this.def.global) return this.def.id;
  return bid(app.selected > 0 ? app.selected : 1, this.def.field);
};
Knob.prototype.tipKey = function () { return this.def.global ? this.def.id : "band_" + this.def.field; };
Knob.prototype.entry = function () { return app.schema[this.id()]; };
Knob.prototype.automatic = function () { return this.name === "threshold" && val(bid(app.selected, "dyn_auto"), 1) >= 0.5; };
Knob.prototype.enabled = function () {
  if (this.def.global) return !!this.entry();
  var n = app.selected;
  if (n <= 0 || !present(n) || !this.entry()) return false;
  if (this.name === "gain") return !isCut(n);
  if (this.name === "slope") return isCut(n);
  if (this.name === "threshold") return dynamicsOn(n) && !this.automatic();
  if (this.name === "range") return dynamicsOn(n);
  return true;
};
Knob.prototype.readout = function (v) {
  switch (this.def.kind) {
    case "hz": return v >= 1000 ? [(v / 1000).toFixed(2), "kHz"] : [String(Math.round(v)), "Hz"];
    case "q": return [v.toFixed(2), ""];
    case "slope": return [String((Math.round(v) + 1) * 12), "dB/oct"];
    default: return [v.toFixed(1), "dB"];
  }
};
Knob.prototype.rawText = function (v) {
  switch (this.def.kind) {
    case "hz": return String(Math.round(v));
    case "slope": return String((Math.round(v) + 1) * 12);
    default: return v.toFixed(2);
  }
};
Knob.prototype.update = function () {
  var d = this.entry(), on = this.enabled(), auto = this.automatic() && app.selected > 0;
  var labelText = this.name === "outputL" && app.ioMode === "out" ? t("输出") : t(this.def.label);
  setText(this.label, labelText);
  this.slot.dataset.tip = this.tipKey();
  this.slot.classList.toggle("disabled", !on);
  this.dial.setAttribute("aria-disabled", String(!on));
  this.dial.setAttribute("aria-label", labelText);
  this.input.disabled = !on && !(this.name === "threshold" && app.selected > 0);
  this.input.readOnly = !on;
  var tint = app.selected > 0 && present(app.selected) && (on || this.def.global) ? bandColour(app.selected) : "";
  this.slot.style.setProperty("--tint", tint || "var(--accent)");
  this.slot.classList.toggle("invalid", !!this.invalid && this.editing);
  if (!d) return;
  var v = val(this.id(), d.initial);
  var shown = auto ? -24 : v;
  var n = toNorm(d, this.def.kind, shown);
  this.slot.querySelector(".knob-arc").setAttribute("d", arcPath(0, Math.max(0.0001, n)));
  var a = -135 + 270 * n;
  this.slot.querySelector(".knob-pointer").setAttribute("transform", "rotate(" + a + " 32 32)");
  this.dial.setAttribute("aria-valuenow", String(v));
  if (this.editing) return;
  if (auto) { this.input.value = "AUTO"; setText(this.unit, ""); return; }
  var r = this.readout(v);
  if (this.input.value !== r[0]) this.input.value = r[0];
  setText(this.unit, r[1]);
};
Knob.prototype.setNorm = function (n) {
  var d = this.entry();
  if (!d) return;
  set(this.id(), fromNorm(d, this.def.kind, n));
};
Knob.prototype.bind = function () {
  var self = this;
  this.dial.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    e.preventDefault();
    if (!self.enabled()) {
      if (self.name === "threshold" && app.selected > 0 && present(app.selected) && self.automatic()) notice(t("自动阈值由系统跟随；切换到 MANUAL 后可调"));
      return;
    }
    var d = self.entry();
    stopAudition();
    if (e.altKey || e.metaKey || e.ctrlKey) {
      change([[self.id(), d.initial]]);
      return;
    }
    begin();
    var drag = { knob: self, pointerId: e.pointerId, lastY: e.clientY, norm: toNorm(d, self.def.kind, val(self.id(), d.initial)), id: self.id() };
    knobDrags.push(drag);
    try { self.dial.setPointerCapture(e.pointerId); } catch (err) { /* synthetic */ }
  });
  this.dial.addEventListener("pointermove", function (e) {
    var drag = knobDrags.find(function (k) { return k.knob === self && k.pointerId === e.pointerId; });
    if (!drag) return;
    var px = (e.shiftKey ? 1200 : 240) * app.layout.scale;
    drag.norm = clamp(drag.norm + (drag.lastY - e.clientY) / px, 0, 1);
    drag.lastY = e.clientY;
    set(drag.id, fromNorm(self.entry(), self.def.kind, drag.norm));
  });
  var finish = function (e) {
    var i = knobDrags.findIndex(function (k) { return k.knob === self && k.pointerId === e.pointerId; });
    if (i < 0) return;
    knobDrags.splice(i, 1);
    end();
  };
  this.dial.addEventListener("pointerup", finish);
  this.dial.addEventListener("pointercancel", finish);
  this.dial.addEventListener("lostpointercapture", finish);
  // pointer events carry no click count: the double-click comes as its own event
  this.dial.addEventListener("dblclick", function () {
    if (self.enabled()) change([[self.id(), self.entry().initial]]);
  });
  this.dial.addEventListener("wheel", function (e) {
    e.preventDefault();
    if (!self.enabled() || !e.deltaY) return;
    self.nudge(e.deltaY < 0 ? 1 : -1, e.shiftKey);
  }, { passive: false });
  this.dial.addEventListener("keydown", function (e) {
    if (!self.enabled()) return;
    if (e.key === "ArrowUp" || e.key === "ArrowRight") { e.preventDefault(); self.nudge(1, e.shiftKey); }
    else if (e.key === "ArrowDown" || e.key === "ArrowLeft") { e.preventDefault(); self.nudge(-1, e.shiftKey); }
    else if (e.key === "Enter") { e.preventDefault(); self.input.focus(); }
  });
  this.input.addEventListener("focus", function () {
    if (!self.enabled()) return;
    self.editing = true;
    self.invalid = false;
    self.input.value = self.rawText(val(self.id(), self.entry().initial));
    setText(self.unit, { hz: "Hz", db: "dB", slope: "dB/oct", q: "" }[self.def.kind]);
    self.input.select();
  });
  this.input.addEventListener("keydown", function (e) {
    if (e.key === "Enter") { e.preventDefault(); if (self.commit()) self.input.blur(); }
    else if (e.key === "Escape") { e.preventDefault(); self.invalid = false; self.editing = false; self.update(); self.input.blur(); }
  });
  this.input.addEventListener("blur", function () {
    if (!self.editing) return;
    self.commit();
    self.editing = false;
    self.update();
  });
};
Knob.prototype.nudge = function (sign, fine) {
  var d = this.entry();
  var stepN = this.def.kind === "slope" ? 1 / 3 : fine ? 0.002 : 0.01;
  var n = toNorm(d, this.def.kind, val(this.id(), d.initial)) + sign * stepN;
  change([[this.id(), fromNorm(d, this.def.kind, n)]]);
};
Knob.prototype.commit = function () {
  var v = parseEntry(this.def.kind, this.input.value, this.entry());
  if (v === null) {
    this.invalid = true;
    this.slot.classList.add("invalid");
    this.input.setAttribute("aria-invalid", "true");
    return false;
  }
  this.invalid = false;
  this.slot.classList.remove("invalid");
  this.input.removeAttribute("aria-invalid");
  this.editing = false;
  change([[this.id(), v]]);
  return true;
};

export function endKnobDrags() {
  if (!knobDrags.length) return;
  knobDrags = [];
  end();
}
