// The level, pan and dynamics sliders: drags (Shift for fine), keys and double-click reset.
import { clamp } from "./dom.js";
import { score, state } from "./state.js";
import { send } from "./bridge.js";
import { change, param } from "./params.js";
import { render } from "./render.js";

export var SLIDERS = {
  clickDb: { min: -60, max: 0, step: 0.1, reset: -9, fine: 12 },
  voiceDb: { min: -60, max: 0, step: 0.1, reset: -6, fine: 12 },
  clickPan: { min: -100, max: 100, step: 1, reset: 0, fine: 40 },
  voicePan: { min: -100, max: 100, step: 1, reset: 0, fine: 40 },
  normalLevel: { min: 20, max: 100, step: 1, reset: 100, fine: 20 },
  subLevel: { min: 20, max: 100, step: 1, reset: 100, fine: 20 },
};

function snap(spec, v) {
  return Math.round(clamp(v, spec.min, spec.max) / spec.step) * spec.step;
}

function sliderValue(id) {
  var v = param(id, SLIDERS[id].reset);
  return id === "clickDb" || id === "voiceDb" ? Math.round(v * 10) / 10 : Math.round(v);
}

export function endDrag() {
  if (!state.dragId) return;
  var id = state.dragId;
  var drag = state.drag;
  state.dragId = "";
  state.drag = null;
  if (drag && drag.el.hasPointerCapture && drag.pointerId != null) {
    try {
      if (drag.el.hasPointerCapture(drag.pointerId)) drag.el.releasePointerCapture(drag.pointerId);
    } catch (e) {
      // the pointer is already gone
    }
  }
  send("end", id);
  render();
}

function pointerValue(el, spec, clientX) {
  var rect = el.getBoundingClientRect();
  var onScreen = el.offsetWidth > 0 ? rect.width / el.offsetWidth : 1;
  var inset = 7.5 * onScreen;
  var ratio = clamp((clientX - rect.left - inset) / Math.max(1, rect.width - 2 * inset), 0, 1);
  return snap(spec, spec.min + ratio * (spec.max - spec.min));
}

export function wireSlider(el) {
  var id = el.getAttribute("data-param");
  var spec = SLIDERS[id];
  el.setAttribute("aria-valuemin", String(spec.min));
  el.setAttribute("aria-valuemax", String(spec.max));

  el.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    e.preventDefault();
    if (state.dragId && state.dragId !== id) endDrag();
    if (score) score.endCutDrag();
    state.dragId = id;
    state.drag = { el: el, pointerId: e.pointerId, fine: null };
    send("begin", id);
    try {
      el.setPointerCapture(e.pointerId);
    } catch (err) {
      // no capture: window listeners still end the drag
    }
    el.focus();
    if (e.shiftKey) {
      state.drag.fine = { x: e.clientX, value: sliderValue(id), width: el.getBoundingClientRect().width || 1 };
    } else {
      change(id, pointerValue(el, spec, e.clientX));
    }
  });
  el.addEventListener("pointermove", function (e) {
    if (state.dragId !== id || !state.drag) return;
    var fine = state.drag.fine;
    var v = fine ? snap(spec, fine.value + ((e.clientX - fine.x) * spec.fine) / fine.width) : pointerValue(el, spec, e.clientX);
    change(id, v);
  });
  el.addEventListener("blur", function () {
    if (state.dragId === id) endDrag();
  });
  el.addEventListener("dblclick", function () {
    change(id, spec.reset);
  });
  el.addEventListener("keydown", function (e) {
    var v = sliderValue(id);
    var big = spec.step * 10;
    var next = null;
    if (e.key === "ArrowRight" || e.key === "ArrowUp") next = v + (e.shiftKey ? big : spec.step);
    else if (e.key === "ArrowLeft" || e.key === "ArrowDown") next = v - (e.shiftKey ? big : spec.step);
    else if (e.key === "PageUp") next = v + big;
    else if (e.key === "PageDown") next = v - big;
    else if (e.key === "Home") next = spec.min;
    else if (e.key === "End") next = spec.max;
    if (next === null) return;
    e.preventDefault();
    change(id, snap(spec, next));
  });
}
