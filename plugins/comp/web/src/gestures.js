// Gestures: "begin", the kept values sent once per animation frame, "end" after the last answer.
import { app } from "./state.js";
import { call, callShowing } from "./call-road.js";
import { redrawKnobs } from "./knobs.js";

// ---- Gestures -------------------------------------------------------------------
export var gesture = null; // { kept: {id: value}, scheduled, flushing }
export function beginGesture() {
  if (gesture) endGesture();
  gesture = { kept: {}, scheduled: false, chain: call("begin", {}).catch(function () {}) };
}
function flushGesture(g) {
  g.scheduled = false;
  var kept = g.kept;
  g.kept = {};
  Object.keys(kept).forEach(function (id) {
    g.chain = g.chain.then(function () { return callShowing("set", { id: id, value: kept[id] }).catch(function () {}); });
  });
}
export function change(id, value) {
  linkMove(id, value);
  app.values[id] = value;
  redrawKnobs();
  if (gesture) {
    gesture.kept[id] = value;
    if (!gesture.scheduled) {
      gesture.scheduled = true;
      var g = gesture;
      requestAnimationFrame(function () { if (g.scheduled) flushGesture(g); });
    }
  } else {
    callShowing("set", { id: id, value: value }).catch(function () {});
  }
}
export function endGesture() {
  var g = gesture;
  if (!g) return Promise.resolve();
  gesture = null;
  if (g.scheduled) flushGesture(g);
  return g.chain.then(function () { return call("end", {}).catch(function () {}); });
}
export function oneGesture(id, value) {
  beginGesture();
  change(id, value);
  return endGesture();
}
// The FET link moves the other knob before the editor's answer arrives.
function linkMove(id, value) {
  if (!(app.values.in_out_link > 0.5) || (id !== "fet_input" && id !== "fet_output")) return;
  var other = id === "fet_input" ? "fet_output" : "fet_input";
  var d = value - app.values[id];
  app.values[other] = Math.min(48, Math.max(0, app.values[other] - d));
}
