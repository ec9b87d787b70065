// The answer to "initialize": the preset lists, the state, slots, history and stored settings.
import { copySnapshot, isMode, KEYS, orderedValues, sameState, SCALES, validRecord, validSnapshot } from "./model.js";
import { root, S, snapshot } from "./state.js";
import { el } from "./layout.js";
import { recognise, sendUi } from "./editing.js";
import { refresh, refreshSlots } from "./display.js";
import { engine } from "./stage-view.js";
import { audioStateText } from "./frames.js";
import { setLanguage, setTheme, setTooltipLanguage, setUiScale, setView, setVisuals } from "./settings.js";
import { studio } from "./handle.js";

export function presetListsFrom(list) {
  if (!Array.isArray(list)) return;
  const valid = list.filter(validRecord).map((p) => ({ id: p.id, name: p.name, mode: p.mode, values: orderedValues(p.values), user: p.user === true }));
  S.factory = valid.filter((p) => !p.user);
  S.user = valid.filter((p) => p.user);
}

export function onInitialized(answer) {
  answer = answer || {};
  presetListsFrom(answer.presets);
  const ui = answer.ui && typeof answer.ui === "object" && !Array.isArray(answer.ui) ? answer.ui : {};
  if (validSnapshot(ui.snapshot)) {
    S.presetId = ui.snapshot.presetId || "";
    S.presetName = ui.snapshot.presetName || "";
    S.presetValues = ui.snapshot.presetValues || "";
  }
  if (answer.values && isMode(answer.mode)) {
    const values = {};
    for (const k of KEYS) values[k] = Number.isFinite(answer.values[k]) ? answer.values[k] : S.values[k];
    if (!sameState(values, answer.mode, answer.bypass, S)) {
      S.values = orderedValues(values);
      S.mode = answer.mode;
      S.bypass = !!answer.bypass;
      recognise();
    }
  }
  const slots = ui.slots && typeof ui.slots === "object" ? ui.slots : {};
  for (const s of ["A", "B"]) S.slots[s] = validSnapshot(slots[s]) ? copySnapshot(slots[s]) : snapshot();
  S.slot = ui.slot === "B" ? "B" : "A";
  S.history = (Array.isArray(ui.history) ? ui.history.filter(validSnapshot).map(copySnapshot) : []).slice(-100);
  S.future = (Array.isArray(ui.future) ? ui.future.filter(validSnapshot).map(copySnapshot) : []).slice(-100);
  setTheme(ui.theme === "dark" ? "dark" : "light");
  setVisuals(typeof ui.visualsEnabled === "boolean" ? ui.visualsEnabled : true, false);
  if (["auto", "zh", "en", "off"].includes(ui.tooltipLanguage)) setTooltipLanguage(ui.tooltipLanguage);
  if (ui.language === "zh" || ui.language === "en") setLanguage(ui.language);
  if (SCALES.includes(ui.uiScale)) setUiScale(ui.uiScale, true);
  if (["dry", "wet", "overlay"].includes(ui.view)) setView(ui.view);
  el.audioState.textContent = audioStateText(answer, " · Pro Tools / DAW");
  el.build.textContent = "AAX · AU · VST3 · " + String(answer.build || "");
  refreshSlots();
  S.ready = true;
  root.classList.remove("native-loading");
  engine.setParameters();
  refresh();
  sendUi();
  studio.nativeReady = true;
}
