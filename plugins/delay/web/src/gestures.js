// Gestures: "begin", pending values sent once per animation frame, "end"; plain commands.
import { enqueue, notify } from "./call-road.js";
import { applyState, redraw } from "./redraw.js";
import { gesture, model } from "./state.js";
import { legal } from "./values.js";

export function begin() {
  gesture.active = true;
  gesture.counter++;
  enqueue("begin", {}).catch(function () {});
}

function flushPending() {
  gesture.flushing = null;
  var entries = Array.from(gesture.pending.entries());
  gesture.pending.clear();
  entries.forEach(function (e) { sendSet(e[0], e[1]); });
}

function sendSet(id, value) {
  enqueue("set", { id: id, value: value }).catch(function (e) { notify(e.message, true); });
}

export function set(id, value) {
  value = legal(id, value);
  model.values[id] = value;
  redraw();
  if (gesture.active) {
    gesture.pending.set(id, value);
    if (!gesture.flushing) gesture.flushing = requestAnimationFrame(flushPending);
  } else {
    sendSet(id, value);
  }
}

export function end() {
  if (gesture.flushing) {
    cancelAnimationFrame(gesture.flushing);
    flushPending();
  }
  var mine = gesture.counter;
  return enqueue("end", {}).then(
    function (answer) {
      if (gesture.counter === mine) {
        gesture.active = false;
        applyState(answer);
      }
    },
    function (e) {
      if (gesture.counter === mine) gesture.active = false;
      notify(e.message, true);
    },
  );
}

export function change(pairs) {
  begin();
  pairs.forEach(function (p) { set(p[0], p[1]); });
  return end();
}

export function command(name, data) {
  return enqueue(name, data || {}).then(applyState, function (e) { notify(e.message, true); throw e; });
}
