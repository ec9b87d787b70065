// Applying a snapshot or a frame to the page state, and the device lists they carry.

import { isObj, fin } from "./helpers.js";
import { UI_DEFAULTS, STREAM_DEFAULTS, app, mergeTyped, page } from "./state.js";
import { feedMeters } from "./meters.js";
import { renderDevicePickers } from "./routing.js";
import { feedVideo } from "./video.js";
import { refreshStream, refreshAll } from "./refresh.js";

function takeDeviceLists(snapshot) {
  var changed = false;
  if (Array.isArray(snapshot.studioDevices)) { app.studioDevices = snapshot.studioDevices.filter(isObj); changed = true; }
  if (Array.isArray(snapshot.studioOutputDevices)) { app.studioOutputDevices = snapshot.studioOutputDevices.filter(isObj); changed = true; }
  if (changed) renderDevicePickers();
}

function sync(snapshot) {
  if (!isObj(snapshot)) return;
  var values = {};
  if (isObj(snapshot.values))
    Object.keys(snapshot.values).forEach(function (k) { if (fin(snapshot.values[k])) values[k] = snapshot.values[k]; });
  app.values = values;
  mergeTyped(app.ui, snapshot.ui, UI_DEFAULTS);
  mergeTyped(app.stream, snapshot.stream, STREAM_DEFAULTS);
  takeDeviceLists(snapshot);
  app.stateData = snapshot;
  refreshAll();
}

function onFrame(frame) {
  if (!isObj(frame)) return;
  if (app.pending === 0 && !app.gestureActive && app.inFlightMutations === 0 && frame.values !== undefined) {
    sync(frame);
  } else if (isObj(frame.stream)) {
    mergeTyped(app.stream, frame.stream, STREAM_DEFAULTS);
    refreshStream();
  }
  if (isObj(frame.meter)) feedMeters(frame.meter);
  if (isObj(frame.videoFrames)) feedVideo(frame.videoFrames);
  page.frames += 1;
}

export { takeDeviceLists, sync, onFrame };
