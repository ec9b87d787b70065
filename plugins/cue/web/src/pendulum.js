// The pendulum dial: tick marks, and one swing per beat while playing.
import { $, clamp } from "./dom.js";
import { model, state } from "./state.js";
import { metre } from "./render.js";

var reducedMotion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;

export function buildTicks() {
  var g = $("ticks");
  var ns = "http://www.w3.org/2000/svg";
  for (var i = 0; i <= 60; i++) {
    var major = i % 5 === 0;
    var a = ((-75 + i * 2.5) * Math.PI) / 180;
    var r1 = 96;
    var r2 = r1 - (major ? 15 : 7);
    var line = document.createElementNS(ns, "line");
    line.setAttribute("x1", String(118 + r1 * Math.sin(a)));
    line.setAttribute("y1", String(100 - r1 * Math.cos(a)));
    line.setAttribute("x2", String(118 + r2 * Math.sin(a)));
    line.setAttribute("y2", String(100 - r2 * Math.cos(a)));
    line.setAttribute("stroke", major ? "#1d1e1b" : "#9d9e96");
    line.setAttribute("stroke-width", major ? "2" : "1.15");
    g.appendChild(line);
  }
}

function setAngle(a) {
  state.angle = a;
  $("baton").setAttribute("transform", "rotate(" + a + " 118 100)");
}

function swinging() {
  return model.playing && state.panel === "mainPanel" && !(reducedMotion && reducedMotion.matches);
}

export function swing(beat) {
  if (!swinging()) {
    state.swingKey = "";
    setAngle(-43);
    return;
  }
  var key = model.bar + ":" + beat;
  if (key === state.swingKey) return;
  var fromRest = state.swingKey === "";
  state.swingKey = key;
  state.swingDirection = fromRest ? -1 : -state.swingDirection;
  state.swingStart = performance.now();
  if (!state.animating) {
    state.animating = true;
    requestAnimationFrame(animate);
  }
}

// One animation loop at a time; a new swing only moves its start.
function animate(now) {
  state.animating = false;
  if (!swinging() || state.swingKey === "") {
    setAngle(-43);
    return;
  }
  var bpm = Number(model.bpm) > 0 ? Number(model.bpm) : 120;
  var unit = metre().unit;
  var p = clamp(((now - state.swingStart) * bpm * unit) / 240000, 0, 1);
  setAngle(state.swingDirection * 49 * Math.cos(Math.PI * p));
  if (p < 1) {
    state.animating = true;
    requestAnimationFrame(animate);
  }
}
