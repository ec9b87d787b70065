// Tovel EQ page: the call road. Calls go to the editor strictly one after another; a failure shows
// in the notice; a gesture is bracketed by begin and end so that it undoes in one step.

import { notice as noticeLine, serialQueue } from "../../../../shell/web/modules/call-road.js";
import { bridge, native } from "./bridge.js";
import { app } from "./state.js";
import { accept, flush } from "./sync.js";
import { stopAudition } from "./audition.js";

// The family's base sheet shows a notice by its `visible` class (it fades in and out), here
// for 4 s.
var notify = noticeLine({ holdMs: 4000 });
export function notice(text) { notify(text); }

export function rawCall(command, data) {
  return native ? bridge.call(command, data) : window.tovelEqPreview.call(command, data);
}

var enqueue = serialQueue(rawCall);

export function request(command, data, merge) {
  if (merge === undefined) merge = true;
  app.pendingEdits++;
  var p = enqueue(command, data === undefined ? {} : data);
  return p.then(
    function (answer) {
      app.pendingEdits--;
      if (merge && answer && typeof answer === "object" && answer.values && !app.gesture && app.pendingSetValues.size === 0) accept(answer);
      return answer;
    },
    function (error) {
      app.pendingEdits--;
      notice(error && error.message ? error.message : String(error));
      throw error;
    }
  );
}
export function noop() {}

export function command(name, data) {
  stopAudition();
  return request(name, data, true).catch(function () { return null; });
}

export function begin() {
  app.gesture = true;
  request("begin", {}, false).catch(noop);
}

export function end() {
  if (!app.gesture) return Promise.resolve(null);
  app.gesture = false;
  flush(true);
  return request("end", {}, true).catch(function () { return null; });
}
