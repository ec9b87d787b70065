// Every control's handlers, wired once at start-up.
import { presetDisplayName } from "./texts.js";
import { S, t } from "./state.js";
import { app, el } from "./layout.js";
import { notify } from "./notice.js";
import { chooseSlot, copySlot, redo, setMode, stepPreset, toggleBypass, undo } from "./editing.js";
import { currentPreset } from "./display.js";
import { meters } from "./stage-view.js";
import { openDialog, selectRadio, setFocused, setLanguage, setTheme, setTooltipLanguage, setUiScale, setView, setVisuals } from "./settings.js";
import { filter, renderPresetList, setFilter, submitSave } from "./preset-dialogs.js";

export function wire() {
  document.getElementById("preset-prev").addEventListener("click", () => stepPreset(-1));
  document.getElementById("preset-next").addEventListener("click", () => stepPreset(1));
  document.getElementById("preset-open").addEventListener("click", () => {
    renderPresetList();
    openDialog(el.presetsDialog);
    el.search.focus();
  });
  document.getElementById("preset-save").addEventListener("click", () => {
    const preset = currentPreset();
    el.saveName.value = preset ? presetDisplayName(preset, S.language) : t(S.presetName);
    el.saveError.textContent = "";
    openDialog(el.saveDialog);
    el.saveName.select();
  });
  el.saveForm.addEventListener("submit", submitSave);
  el.search.addEventListener("input", renderPresetList);
  el.filters.addEventListener("click", (e) => {
    const b = e.target.closest("[data-value]");
    if (!b) return;
    setFilter(b.dataset.value);
    selectRadio("filter", filter);
    renderPresetList();
  });
  selectRadio("filter", "all");
  el.undo.addEventListener("click", undo);
  el.redo.addEventListener("click", redo);
  el.slotA.addEventListener("click", () => chooseSlot("A"));
  el.slotB.addEventListener("click", () => chooseSlot("B"));
  el.copy.addEventListener("click", copySlot);
  el.bypass.addEventListener("click", toggleBypass);
  el.families.forEach((b, i) => b.addEventListener("click", () => setMode(i * 2)));
  el.styles.forEach((b, i) => b.addEventListener("click", () => setMode(Math.floor(S.mode / 2) * 2 + i)));
  el.visualsToggle.addEventListener("click", () => setVisuals(!S.visuals, true));
  el.visualsSwitch.addEventListener("click", () => setVisuals(!S.visuals, true));
  el.views.forEach((b) => b.addEventListener("click", () => setView(b.dataset.view)));
  el.focus.addEventListener("click", () => setFocused(!el.instrument.classList.contains("focused")));
  el.settingsButton.addEventListener("click", () => openDialog(el.settingsDialog));
  el.settingsDialog.addEventListener("click", (e) => {
    const b = e.target.closest("[data-group] [data-value]");
    if (!b || b.disabled) return;
    const group = b.closest("[data-group]").dataset.group;
    if (group === "theme") setTheme(b.dataset.value);
    else if (group === "language") setLanguage(b.dataset.value);
    else if (group === "scale") setUiScale(Number(b.dataset.value), true);
    else if (group === "tips") setTooltipLanguage(b.dataset.value);
  });
  document.getElementById("scale-reset").addEventListener("click", () => setUiScale(1, true));
  document.getElementById("open-help").addEventListener("click", () => openDialog(el.helpDialog));
  document.getElementById("open-about").addEventListener("click", () => openDialog(el.aboutDialog));
  for (const d of [el.presetsDialog, el.saveDialog, el.settingsDialog, el.helpDialog, el.aboutDialog]) {
    d.querySelector(".dialog-close").addEventListener("click", () => d.close());
    d.addEventListener("click", (e) => {
      if (e.target !== d) return;
      const r = d.getBoundingClientRect();
      if (e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom) d.close();
    });
    const back = d.querySelector(".back");
    if (back) back.addEventListener("click", () => openDialog(el.settingsDialog));
  }
  app.addEventListener("invalid-value", (e) => notify(e.detail));
  document.addEventListener("keydown", (e) => {
    if (!(e.metaKey || e.ctrlKey) || e.altKey) return;
    const target = e.target;
    if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.tagName === "SELECT" || target.isContentEditable)) return;
    if (document.querySelector("dialog[open]")) return;
    const key = e.key.toLowerCase();
    if (key === "z") {
      e.preventDefault();
      if (e.shiftKey) redo();
      else undo();
    } else if (key === "y" && !e.shiftKey) {
      e.preventDefault();
      redo();
    }
  });
  el.meters.addEventListener("click", (e) => {
    const side = e.target.closest("[data-side]");
    if (side) meters.resetReadout(side.dataset.side);
  });
  window.addEventListener("resize", () => setUiScale(S.scale, false));
}
