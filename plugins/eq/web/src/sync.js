// Tovel EQ page: values the page sets (queued during a gesture and sent as one setMany per frame),
// the refresh that follows, and the editor's answers and frames taken in.

import { $, app, clamp, num, present, setText, val } from "./state.js";
import { begin, end, noop, request } from "./call-road.js";
import { isLegacy } from "./response.js";
import { updateMeters } from "./meters.js";
import { drawPlot } from "./plot.js";
import { knobs } from "./knobs.js";
import { updateDynamicsMeters } from "./dynamics.js";
import { updateToolbar } from "./toolbar.js";
import { refresh } from "./refresh.js";

// One setMany per animation frame, every 16 ms while the page is hidden.
var flushScheduled = false;
function scheduleFlush() {
  if (flushScheduled) return;
  flushScheduled = true;
  var run = function () { flushScheduled = false; flush(false); };
  if (document.hidden || !window.requestAnimationFrame) setTimeout(run, 16);
  else window.requestAnimationFrame(run);
}

export function flush(force) {
  if (app.pendingSetValues.size === 0) return;
  if (app.sending && !force) { scheduleFlush(); return; }
  var values = {};
  app.pendingSetValues.forEach(function (v, id) { values[id] = v; });
  app.pendingSetValues.clear();
  app.sending = true;
  request("setMany", { values: values }, false).then(
    function () { app.sending = false; if (app.pendingSetValues.size) scheduleFlush(); },
    function () { app.sending = false; if (app.pendingSetValues.size) scheduleFlush(); }
  );
}

export function set(id, value) {
  var d = app.schema[id];
  if (!d || typeof value !== "number" || !isFinite(value)) return false;
  value = clamp(value, d.min, d.max);
  var ids = [id];
  if (id === "input_gain_l") ids.push("input_gain_r");
  if (app.ui.outputLink && id === "output_gain_l") ids.push("output_gain_r");
  if (app.ui.outputLink && id === "output_gain_r") ids.push("output_gain_l");
  ids.forEach(function (i) {
    if (!app.schema[i]) return;
    app.values[i] = value;
    if (app.gesture) {
      app.pendingSetValues.delete(i);
      app.pendingSetValues.set(i, value);
      scheduleFlush();
    } else {
      request("set", { id: i, value: value }, false).catch(noop);
    }
  });
  scheduleRefresh(ids);
  return true;
}

// Sets in one gesture of its own.
export function change(pairs) {
  begin();
  pairs.forEach(function (p) { set(p[0], p[1]); });
  return end();
}

export function toggle(id) {
  var m = /^band(\d+)_dynamic$/.exec(id);
  if (m && isLegacy(Number(m[1]))) {
    app.linearLegacyMask &= ~(1 << (Number(m[1]) - 1));
    return change([[id, 1]]);
  }
  return change([[id, val(id) >= 0.5 ? 0 : 1]]);
}

var refreshIds = null, refreshAll = false, refreshScheduled = false;
var LIGHT_SUFFIX = /_(freq|gain|q|dyn_range|dyn_threshold)$/;
function scheduleRefresh(ids) {
  if (ids && ids.every(function (i) { return LIGHT_SUFFIX.test(i); })) {
    refreshIds = refreshIds || new Set();
    ids.forEach(function (i) { refreshIds.add(i); });
  } else refreshAll = true;
  if (refreshScheduled) return;
  refreshScheduled = true;
  var run = function () {
    refreshScheduled = false;
    var all = refreshAll, ids2 = refreshIds;
    refreshAll = false;
    refreshIds = null;
    if (all) refresh();
    else if (ids2) {
      knobs.forEach(function (k) { if (ids2.has(k.id())) k.update(); });
      updateToolbar();
      updateDynamicsMeters();
    }
  };
  if (document.hidden || !window.requestAnimationFrame) setTimeout(run, 16);
  else window.requestAnimationFrame(run);
}

export function accept(s) {
  app.linearLegacyMask = num(s.linearLegacyMask, 0);
  if (typeof s.linearQuality === "number") app.linearQuality = s.linearQuality;
  if (app.pendingQuality !== null) {
    if (app.linearQuality === app.pendingQuality) app.pendingQuality = null;
    else app.linearQuality = app.pendingQuality;
  }
  if (s.values && typeof s.values === "object") app.values = Object.assign({}, s.values);
  if (s.ui && typeof s.ui === "object") {
    Object.assign(app.ui, s.ui);
  }
  if (typeof s.preset === "string") app.preset = s.preset;
  if (s.ab) app.ab = s.ab;
  app.dirty = !!s.dirty;
  app.canUndo = !!s.canUndo;
  app.canRedo = !!s.canRedo;
  if (s.schema && typeof s.schema === "object") app.schema = s.schema;
  if (Array.isArray(s.presets)) app.presets = s.presets;
  if (s.frame && typeof s.frame === "object") app.frame = s.frame;
  if (typeof s.selected === "number") app.selected = s.selected;
  if (app.selected > 0 && !present(app.selected)) app.selected = -1;
  refresh();
}

export function onFrame(frame) {
  if (!frame || typeof frame !== "object") return;
  app.frame = frame;
  app.frames = (app.frames || 0) + 1;
  // the host's track name, as text
  setText($("track-name"), typeof frame.trackName === "string" ? frame.trackName : "");
  if (frame.state && app.pendingEdits === 0 && !app.gesture && !app.sending && app.pendingSetValues.size === 0) accept(frame.state);
  else { drawPlot(); updateMeters(); }
  updateDynamicsMeters();
}
