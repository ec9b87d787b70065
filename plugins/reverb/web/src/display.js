// The display refresh, the status line and the knobs.
import { DEF, DEFS, FAMILIES, GROUPS, KEYS, MAIN_ORDER, valuesText } from "./model.js";
import { presetDisplayName } from "./texts.js";
import { Knob } from "./knob.js";
import { root, S, t } from "./state.js";
import { el } from "./layout.js";
import { changeValue, closeGesture, openGesture, otherSlot } from "./editing.js";

export const currentPreset = () => S.factory.concat(S.user).find((p) => p.id === S.presetId);

export function refreshModified() {
  el.modified.hidden = S.presetValues === valuesText(S.values);
}
export function refreshMixBadge() {
  const mix = S.values.mix;
  el.mixBadge.textContent = t(mix === 100 ? "纯湿" : mix === 0 ? "干声" : "插入");
}
export function refreshSlots() {
  for (const b of [el.slotA, el.slotB]) b.setAttribute("aria-checked", String(b.dataset.slot === S.slot));
  const label = "复制到 " + otherSlot();
  el.copy.dataset.tip = label;
  el.copy.textContent = t(label);
  el.copy.setAttribute("aria-label", t(label));
}

export function refresh() {
  const family = Math.floor(S.mode / 2);
  el.instrument.dataset.family = family;
  root.dataset.family = family;
  el.families.forEach((b, i) => b.setAttribute("aria-checked", String(i === family)));
  el.styles.forEach((b, i) => {
    const name = FAMILIES[family].styles[i];
    b.textContent = t(name);
    b.dataset.tip = name + "：选择当前空间的" + name + "风格";
    b.setAttribute("aria-checked", String(i === S.mode % 2));
  });
  const preset = currentPreset();
  el.presetName.textContent = preset ? presetDisplayName(preset, S.language) : t(S.presetName);
  refreshModified();
  refreshMixBadge();
  el.undo.disabled = S.history.length === 0;
  el.redo.disabled = S.future.length === 0;
  el.bypass.setAttribute("aria-pressed", String(S.bypass));
  el.instrument.classList.toggle("bypassed", S.bypass);
  for (const k of KEYS) knobs[k].update();
  refreshStatus();
}

export function refreshStatus() {
  const wetLive = S.lastWet > 0.00003;
  let text = "静候声音";
  if (S.loading) text = "正在载入";
  else if (S.bypass) text = "旁通";
  else if (S.playing) text = "播放中";
  else if (wetLive) text = "尾音";
  el.status.textContent = t(text);
  el.status.dataset.state = text;
  el.statusDot.classList.toggle("live", S.playing || wetLive);
}

// ---- knobs ----
export const knobs = {};
export function createKnobs() {
  const hooks = { get: (k) => S.values[k], change: changeValue, open: openGesture, close: () => closeGesture(null) };
  for (const key of MAIN_ORDER) knobs[key] = new Knob(DEF[key], el.knobsMain, hooks);
  for (const def of DEFS) if (def.group !== "main") knobs[def.key] = new Knob(def, el.groups[GROUPS.indexOf(def.group)].querySelector(".knob-row"), hooks);
}
