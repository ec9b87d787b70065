// Changes to the sound: the command queue to the plug-in and the states it answers, gestures,
// the space type, presets, bypass, undo and redo, A/B, and the user-interface state it keeps.
import { findMatchingPreset, isMode, KEYS, orderedValues, sameState, styleName, valuesText } from "./model.js";
import { createQueue } from "./call-road.js";
import { bridge, S, snapshot } from "./state.js";
import { notify } from "./notice.js";
import { knobs, refresh, refreshMixBadge, refreshModified, refreshSlots } from "./display.js";
import { engine } from "./stage-view.js";

export const queue = createQueue((name, data) => bridge.call(name, data), {
  onAnswer(answer, last) {
    if (answer && typeof answer === "object" && answer.values && last && !S.gestureStart) applyState(answer);
  },
  onError(e) {
    notify(e.message);
  },
});

export function applyState(st) {
  if (!st || !st.values || typeof st.values !== "object" || !isMode(st.mode)) return;
  const values = {};
  for (const k of KEYS) values[k] = Number.isFinite(st.values[k]) ? st.values[k] : S.values[k];
  if (sameState(values, st.mode, st.bypass, S)) return;
  S.values = orderedValues(values);
  S.mode = st.mode;
  S.bypass = !!st.bypass;
  recognise();
  engine.setParameters();
  refresh();
}

export function recognise() {
  const match = findMatchingPreset([S.factory, S.user], S.values, S.mode);
  if (match) {
    S.presetId = match.id;
    S.presetName = match.name;
    S.presetValues = valuesText(S.values);
  } else {
    S.presetId = "";
    S.presetValues = "";
    S.presetName = styleName(S.mode);
  }
}

export function sendUi() {
  if (!S.native || !S.ready) return;
  bridge.call("ui", uiState()).catch((e) => notify(e.message));
}
let uiScheduled = false;
export function scheduleUi() {
  if (uiScheduled) return;
  uiScheduled = true;
  setTimeout(() => {
    uiScheduled = false;
    sendUi();
  }, 0);
}

function uiState() {
  return {
    snapshot: snapshot(),
    slots: { A: S.slots.A, B: S.slots.B },
    slot: S.slot,
    history: S.history.slice(-100),
    future: S.future.slice(-100),
    theme: S.theme,
    language: S.language,
    tooltipLanguage: S.tooltipLanguage,
    uiScale: S.scale,
    visualsEnabled: S.visuals,
    view: S.view,
  };
}

// ---- gestures ----
export function openGesture() {
  if (S.gestureStart) return;
  S.gestureStart = snapshot();
  if (S.ready) queue.command("begin", {});
}

export function changeValue(key, value) {
  S.values[key] = value;
  engine.setParameters();
  if (S.ready) queue.patch({ values: { [key]: value } });
  if (S.gestureStart) {
    knobs[key].update();
    refreshModified();
    if (key === "mix") refreshMixBadge();
  } else refresh();
}

export function closeGesture(closingPatch) {
  if (!S.gestureStart) return;
  if (JSON.stringify(S.gestureStart) !== JSON.stringify(snapshot())) {
    S.history.push(S.gestureStart);
    if (S.history.length > 100) S.history.shift();
    S.future = [];
  }
  S.gestureStart = null;
  refresh();
  if (S.ready) {
    if (closingPatch) queue.patch(closingPatch);
    queue.command("end", {});
  }
  sendUi();
}

export function setMode(mode) {
  openGesture();
  S.mode = mode;
  S.presetId = "";
  S.presetValues = "";
  S.presetName = styleName(mode);
  engine.setParameters();
  closeGesture({ mode });
}

export function loadPreset(preset) {
  openGesture();
  S.values = orderedValues(preset.values);
  S.mode = preset.mode;
  S.presetId = preset.id;
  S.presetName = preset.name;
  S.presetValues = valuesText(S.values);
  engine.setParameters();
  closeGesture({ values: orderedValues(S.values), mode: S.mode, bypass: S.bypass });
}

export function stepPreset(step) {
  const list = S.factory.concat(S.user);
  if (!list.length) return;
  const found = list.findIndex((p) => p.id === S.presetId);
  const i = found < 0 ? 0 : found;
  loadPreset(list[(i + step + list.length) % list.length]);
}

export function toggleBypass() {
  openGesture();
  S.bypass = !S.bypass;
  engine.setParameters();
  closeGesture({ bypass: S.bypass });
}

function applySnapshot(s) {
  S.values = orderedValues(s.values);
  S.mode = s.mode;
  S.bypass = !!s.bypass;
  S.presetId = s.presetId || "";
  S.presetName = s.presetName || styleName(s.mode);
  S.presetValues = s.presetValues || "";
  engine.setParameters();
  refresh();
  if (S.ready) queue.command("apply", snapshot());
}

export function undo() {
  if (!S.history.length) return;
  S.future.push(snapshot());
  applySnapshot(S.history.pop());
}
export function redo() {
  if (!S.future.length) return;
  S.history.push(snapshot());
  applySnapshot(S.future.pop());
}

export function chooseSlot(slot) {
  if (slot === S.slot) return;
  S.slots[S.slot] = snapshot();
  S.slot = slot;
  applySnapshot(S.slots[slot]);
  S.history = [];
  S.future = [];
  refreshSlots();
  refresh();
}
export const otherSlot = () => (S.slot === "A" ? "B" : "A");
export function copySlot() {
  const other = otherSlot();
  S.slots[other] = snapshot();
  notify("已复制到 " + other);
}
