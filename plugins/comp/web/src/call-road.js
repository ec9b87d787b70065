// The bridge to the editor: native calls or the preview double's, one queue for every
// command, and the notification line.
import { callRoad, notice, serialQueue } from "../../../../shell/web/modules/call-road.js";
import { TIMEOUT_TEXT } from "./texts.js";
import { app } from "./state.js";
import { applyState } from "./redraw.js";

// ---- Bridge ---------------------------------------------------------------------
// Answers settle as they are: a refusal ({error}) is read by call() below, after the queue,
// for native answers and the preview's alike.
export var road = callRoad({ backend: function () { return window.__JUCE__.backend; }, timeoutText: TIMEOUT_TEXT });
var invoke = null;
export function useInvoke(fn) { invoke = fn; }

// One queue: a command starts once the previous one is answered.
var enqueue = serialQueue(function (command, data) { return invoke(command, data || {}); });
export var outstanding = 0;
export function call(command, data) {
  outstanding++;
  var run = enqueue(command, data);
  return run.then(function (result) {
    outstanding--;
    if (result && typeof result === "object" && typeof result.error === "string") throw new Error(result.error);
    if (result && typeof result === "object") {
      if (result.schema) app.schema = result.schema;
      if (result.presets) app.presets = result.presets;
      if (result.values && outstanding === 0) applyState(result);
    }
    return result;
  }, function (error) {
    outstanding--;
    throw error;
  });
}
export function callShowing(command, data) {
  return call(command, data).catch(function (e) { notify(e.message, true); throw e; });
}
app.call = call;

export var notify = notice({ holdMs: 4500, hideClearsError: true });
