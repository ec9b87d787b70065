// The one road for calls to the editor (or to the preview stand-in): one at a time in the
// order made, the gesture brackets and the values queued during a drag, and the notice that
// shows a failed call. The bridge client (tovel-bridge-client.js) times a call out after 5 s.

import { notice, serialQueue } from "../../../shell/web/modules/call-road.js";
import { isObj, copy, noop } from "./helpers.js";
import { app } from "./state.js";
import { takeDeviceLists, sync } from "./snapshot.js";
import { layout, placeDialogs } from "./layout.js";
import { redrawKnobs } from "./knobs.js";
import { refreshAll } from "./refresh.js";
import { mock } from "./preview.js";

var bridge = window.TovelBridge ? window.TovelBridge.create({ functionName: "tovel", initialisationKey: "tovelListen" }) : { native: false };
var native = !!bridge.native;

function rawCall(command, data) {
  if (native) return bridge.call(command, data === undefined ? {} : data);
  return new Promise(function (resolve, reject) {
    var answer = mock.handle(command, data === undefined ? {} : copy(data));
    if (isObj(answer) && answer.error) reject(new Error(String(answer.error)));
    else resolve(copy(answer));
  });
}

// Every call goes this one way, one at a time in the order made. `pending` counts down on
// every outcome before the answer is judged, so a time-out or a refusal never leaves it
// raised (which would block every later snapshot).
var enqueue = serialQueue(rawCall);
function send(command, data) {
  app.pending += 1;
  var call = enqueue(command, data);
  return call.then(function (result) {
    app.pending -= 1;
    if (isObj(result)) {
      if (isObj(result.schema)) app.schema = result.schema;
      takeDeviceLists(result);
      if (result.values !== undefined && app.pending === 0 && !app.gestureActive && app.inFlightMutations === 0) sync(result);
    }
    return result;
  }, function (error) {
    app.pending -= 1;
    showNotice(error && error.message ? error.message : String(error));
    throw error;
  });
}
function fire(command, data) { return send(command, data).catch(noop); }

function begin() {
  app.gestureActive = true;
  return fire("begin");
}

function end() {
  app.gestureActive = false;
  app.inFlightMutations += 1;
  var done = function () { app.inFlightMutations -= 1; };
  // With nothing queued "end" goes out at once, ahead of whatever the caller sends next.
  var sent = flushing || app.pendingSetValues.size ? drainQueue().then(function () { return send("end"); }) : send("end");
  return sent.then(done, done);
}

var flushScheduled = false;
var flushing = null;
var nextFrame = window.requestAnimationFrame ? window.requestAnimationFrame.bind(window) : function (f) { return setTimeout(f, 0); };

function scheduleFlush() {
  if (flushScheduled || flushing) return;
  flushScheduled = true;
  nextFrame(flush);
}
function flush() {
  flushScheduled = false;
  if (flushing || !app.pendingSetValues.size) return;
  var entries = Array.from(app.pendingSetValues.entries());
  app.pendingSetValues.clear();
  flushing = Promise.all(entries.map(function (e) { return fire("set", { id: e[0], value: e[1] }); })).then(function () {
    flushing = null;
    if (app.pendingSetValues.size) scheduleFlush();
  });
}
function drainQueue() {
  if (flushing) return flushing.then(drainQueue);
  if (app.pendingSetValues.size) {
    flush();
    return drainQueue();
  }
  return Promise.resolve();
}

function setValue(id, value) {
  app.values[id] = value;
  redrawKnobs();
  if (app.gestureActive) {
    app.pendingSetValues.set(id, value);
    scheduleFlush();
  } else {
    fire("set", { id: id, value: value });
  }
}

function change(id, value) {
  app.values[id] = value;
  refreshAll();
  app.inFlightMutations += 1;
  var calls = [fire("begin"), fire("set", { id: id, value: value }), fire("end")];
  return Promise.all(calls).then(function () { app.inFlightMutations -= 1; });
}

function preference(key, value) {
  app.ui[key] = value;
  refreshAll();
  var relayout = key === "scale" || key === "collapsed";
  if (relayout) layout();
  placeDialogs();
  var data = {};
  data[key] = value;
  return send("ui", data).then(function () { if (relayout) layout(); }, noop);
}

// The family's base sheet shows a notice by its `visible` class (it fades in and out); a
// sticky one stays until the next.
var notify = notice({ holdMs: 3500 });
function showNotice(text, sticky) { notify(text, false, sticky); }

export { bridge, native, send, fire, begin, end, setValue, change, preference, showNotice };
