// The settings: theme, visuals, scale, languages, view and focus; the tooltips; where the
// dialogs open.
import { SCALES } from "./model.js";
import { createStaticTextApplier } from "./texts.js";
import { createTooltips } from "./tooltips.js";
import { storage } from "./storage.js";
import { bridge, root, S, t } from "./state.js";
import { app, el } from "./layout.js";
import { sendUi } from "./editing.js";
import { knobs, refresh, refreshSlots } from "./display.js";
import { stage, themeAppearance } from "./stage-view.js";
import { renderPresetList } from "./preset-dialogs.js";
import { refreshTransportLabels } from "./transport.js";

export function setTheme(theme) {
  S.theme = theme === "dark" ? "dark" : "light";
  root.dataset.theme = S.theme;
  if (stage) stage.setAppearance(themeAppearance());
  selectRadio("theme", S.theme);
  storage.set("tovel-studio-theme", S.theme);
  requestAnimationFrame(() => Object.values(knobs).forEach((k) => k.draw()));
}

export function setVisuals(flag, fromUser) {
  S.visuals = !!flag;
  if (stage) stage.setEnabled(S.visuals);
  el.visualsSwitch.setAttribute("aria-checked", String(S.visuals));
  el.visualsToggle.setAttribute("aria-pressed", String(S.visuals));
  for (const e of [el.stageBox, el.instrument, root]) e.classList.toggle("visuals-off", !S.visuals);
  if (!S.visuals) setFocused(false);
  storage.set("tovel-studio-visuals", S.visuals ? "on" : "off");
  if (fromUser) setUiScale(S.scale, true);
}

const scaleLimit = () => (S.native ? 1.5 : Math.max(1, window.innerWidth / 320));
export function setUiScale(request, tellPlugin) {
  if (!SCALES.includes(request)) return;
  const limit = scaleLimit();
  const applied = SCALES.filter((s) => s <= request && s <= limit).pop() || SCALES[0];
  S.scale = applied;
  applyZoom();
  el.settingsDialog.querySelectorAll('[data-group="scale"] [data-value]').forEach((b) => (b.disabled = Number(b.dataset.value) > limit));
  el.scaleNote.hidden = !(limit < 1.5);
  selectRadio("scale", String(applied));
  storage.set("tovel-studio-scale", String(applied));
  if (S.native && tellPlugin) {
    bridge.call("resize", { scale: applied, visualsEnabled: S.visuals }).catch(() => {});
    sendUi();
  }
  requestAnimationFrame(() => {
    Object.values(knobs).forEach((k) => k.draw());
    if (stage) stage.resize();
    if (el.settingsDialog.open) placeSettings();
  });
}
function applyZoom() {
  let zoom = S.scale;
  if (S.native) zoom = Math.min(window.innerWidth / 1100, window.innerHeight / (S.visuals ? 700 : 422));
  if (!(zoom > 0)) zoom = S.scale;
  app.style.zoom = String(zoom);
}

export function setTooltipLanguage(value) {
  if (!["auto", "zh", "en", "off"].includes(value)) return;
  S.tooltipLanguage = value;
  tooltips.hide();
  selectRadio("tips", value);
  storage.set("tovel-studio-tooltip-language", value);
}

let applyStaticTexts = () => {};
export function setLanguage(language) {
  S.language = language === "zh" ? "zh" : "en";
  root.lang = S.language === "zh" ? "zh-CN" : "en";
  document.title = S.language === "zh" ? "Tovel · 混响" : "Tovel Audio · Reverb";
  applyStaticTexts(S.language);
  document.querySelectorAll(".icon-button[data-tip]").forEach((b) => b.setAttribute("aria-label", t(b.dataset.tip)));
  Object.values(knobs).forEach((k) => k.setLanguage(S.language));
  if (stage) stage.canvas.setAttribute("aria-label", t("三维生命声场"));
  refreshSlots();
  refreshTransportLabels();
  storage.set("tovel-studio-language", S.language);
  el.notification.hidden = true;
  tooltips.hide();
  selectRadio("language", S.language);
  refresh();
  if (el.presetsDialog.open) renderPresetList();
  if (el.settingsDialog.open) placeSettings();
}

export function setView(view) {
  if (!["dry", "wet", "overlay"].includes(view)) return;
  S.view = view;
  if (stage) stage.setView(view);
  el.views.forEach((b) => b.setAttribute("aria-checked", String(b.dataset.view === view)));
  el.legendDry.hidden = view === "wet";
  el.legendWet.hidden = view === "dry";
}

export function setFocused(on) {
  el.instrument.classList.toggle("focused", on);
  const label = on ? "返回完整界面" : "专注声场";
  el.focus.dataset.tip = label;
  el.focus.textContent = t(label);
  if (stage) requestAnimationFrame(() => stage.resize());
}

export function selectRadio(group, value) {
  document.querySelectorAll('[data-group="' + group + '"] [data-value]').forEach((b) => b.setAttribute("aria-checked", String(b.dataset.value === value)));
}

function placeSettings() {
  const d = el.settingsDialog;
  const b = el.settingsButton.getBoundingClientRect();
  const r = d.getBoundingClientRect();
  d.style.margin = "0";
  d.style.left = Math.max(8, Math.min(window.innerWidth - r.width - 8, b.right - r.width)) + "px";
  d.style.top = Math.max(8, Math.min(window.innerHeight - r.height - 8, b.bottom + 12)) + "px";
}

export function openDialog(d) {
  for (const other of [el.presetsDialog, el.saveDialog, el.settingsDialog, el.helpDialog, el.aboutDialog]) if (other !== d && other.open) other.close();
  tooltips.hide();
  if (!d.open) d.showModal();
  if (d === el.settingsDialog) placeSettings();
}

let tooltips;
export function createTooltipView() {
  tooltips = createTooltips(el.tooltip, () => (S.tooltipLanguage === "auto" ? S.language : S.tooltipLanguage));
}
export function collectStaticTexts() {
  applyStaticTexts = createStaticTextApplier(document.body);
}
