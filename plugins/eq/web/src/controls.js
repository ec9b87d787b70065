// Tovel EQ page: binding the controls, the pointer and the keys.

import { PLOT_H, PLOT_W } from "./constants.js";
import { $, app, bid, clamp, dialogOpen, setText, val } from "./state.js";
import { command, end, request } from "./call-road.js";
import { change, set, toggle } from "./sync.js";
import { focus } from "./spectrum.js";
import { clearPeaks } from "./meters.js";
import {
  canvas, designPoint, dragEnd, dragging, dragMove, dropDrag, findPlotElements, plotDoubleClick, plotPress,
} from "./plot.js";
import { endFocus, findPeakLayer, hideReadout, plotHover, plotLeave, startFocus } from "./peaks.js";
import { endKnobDrags } from "./knobs.js";
import { scToggle } from "./dynamics.js";
import {
  closePopup, commitField, openActionMenu, openPicker, openPopup, popup, toolbar, toolbarNear, updateToolbar,
} from "./toolbar.js";
import { bindAuditionButton, stopAudition } from "./audition.js";
import {
  analyserPreference, bindHoldButton, chooseQuality, openDialog, preference, renderPresetList, stepPreset,
} from "./settings.js";
import { wireTooltips } from "./tooltips.js";
import { refresh } from "./refresh.js";
import { fit } from "./fit.js";

function on(id, type, fn) { $(id).addEventListener(type, fn); }

export function bindControls() {
  findPlotElements();
  findPeakLayer();

  canvas.addEventListener("pointerdown", plotPress);
  canvas.addEventListener("dblclick", plotDoubleClick);
  canvas.addEventListener("pointermove", plotHover);
  canvas.addEventListener("pointerleave", plotLeave);
  window.addEventListener("pointermove", function (e) {
    if (dragging && e.target !== canvas) dragMove(e);
    // peak picking ends once the pointer is more than 8 pixels off the canvas
    if (focus.active && !dragging) {
      var p = designPoint(e);
      if (p.x < -8 || p.y < -8 || p.x > PLOT_W + 8 || p.y > PLOT_H + 8) endFocus();
    }
  });
  window.addEventListener("pointerup", dragEnd);
  window.addEventListener("pointercancel", dragEnd);

  on("preset-prev", "click", function () { stepPreset(-1); });
  on("preset-next", "click", function () { stepPreset(1); });
  on("preset-open", "click", function () { openDialog("presets-dialog"); });
  on("preset-save", "click", function () { openDialog("save-dialog"); });
  on("preset-search", "input", renderPresetList);
  on("undo", "click", function () { command("undo"); });
  on("redo", "click", function () { command("redo"); });
  on("ab-a", "click", function () { command("ab", { slot: "A" }); });
  on("ab-b", "click", function () { command("ab", { slot: "B" }); });
  on("copy-ab", "click", function () { command("copyAB"); });
  on("auto-gain", "click", function () { toggle("auto_gain"); });
  on("phase", "click", function () { toggle("phase_invert"); });
  on("bypass", "click", function () { toggle("global_bypass"); });
  on("open-settings", "click", function () { openDialog("settings-dialog"); });
  Array.prototype.forEach.call($("characters").children, function (b) {
    b.addEventListener("click", function () { stopAudition(); change([["character_mode", Number(b.dataset.character)]]); });
  });
  on("spectrum-toggle", "click", function () { endFocus(); preference("spectrum", !app.ui.spectrum); });
  on("peaks-toggle", "click", function () {
    var next = !app.ui.spectrumGrab;
    if (!next) { endFocus(); hideReadout(); }
    preference("spectrumGrab", next);
    if (next && app.ui.spectrum) startFocus();
  });
  on("range-button", "click", function () {
    var b = $("range-button");
    openPopup(b, [["auto", "Auto"], [12, "±12 dB"], [24, "±24 dB"], [30, "±30 dB"]].map(function (o) {
      return { text: o[1], pressed: app.ui.range === o[0], action: function () { closePopup(true); preference("range", o[0]); } };
    }), false);
  });
  on("band-list-open", "click", function () { openDialog("bands-dialog"); });
  on("add-band", "click", function () { command("addBand"); });
  on("piano-toggle", "click", function () { preference("pianoRoll", !app.ui.pianoRoll); });
  on("meters", "click", clearPeaks);
  on("meters", "keydown", function (e) { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); clearPeaks(); } });

  // toolbar
  var tb = $("band-toolbar");
  tb.addEventListener("pointerenter", function () { toolbarNear(true); });
  tb.addEventListener("pointerleave", function () { toolbarNear(false); });
  on("tb-power", "click", function () { if (app.selected > 0) toggle(bid(app.selected, "enabled")); });
  on("tb-delete", "click", function () { if (app.selected > 0) command("deleteBand", { band: app.selected }); });
  on("tb-more", "click", function (e) { e.stopPropagation(); if (popup.open) closePopup(true); else openActionMenu(); });
  ["tb-type", "tb-placement", "tb-slope", "kr-type", "kr-placement"].forEach(function (id) {
    on(id, "click", function (e) { e.stopPropagation(); openPicker($(id), $(id).dataset.field, false); });
  });
  bindAuditionButton($("tb-audition"), function () { return app.selected; });
  ["freq", "gain", "q"].forEach(function (kind) {
    var f = $("tb-" + kind);
    f.addEventListener("focus", function () { toolbar.editing = kind; f.select(); });
    f.addEventListener("keydown", function (e) {
      if (e.key === "Enter") { e.preventDefault(); if (commitField(kind)) f.blur(); }
      else if (e.key === "Escape") { e.preventDefault(); toolbar.editing = null; f.classList.remove("invalid"); f.removeAttribute("aria-invalid"); updateToolbar(); f.blur(); }
    });
    f.addEventListener("blur", function () {
      if (toolbar.editing !== kind) return;
      // A refused entry is dropped on leaving: the field shows the band's value again, unmarked.
      if (!commitField(kind)) { f.classList.remove("invalid"); f.removeAttribute("aria-invalid"); }
      toolbar.editing = null;
      updateToolbar();
    });
  });

  // dynamics
  on("dyn-power", "click", function () { if (app.selected > 0) toggle(bid(app.selected, "dynamic")); });
  on("dyn-auto", "click", function () { if (app.selected > 0) set(bid(app.selected, "dyn_auto"), 1); });
  on("dyn-manual", "click", function () { if (app.selected > 0) set(bid(app.selected, "dyn_auto"), 0); });
  on("dyn-down", "click", function () { if (app.selected > 0) set(bid(app.selected, "dyn_upward"), 0); });
  on("dyn-up", "click", function () { if (app.selected > 0) set(bid(app.selected, "dyn_upward"), 1); });
  on("dyn-sc", "click", scToggle);

  on("io-link", "click", function () { preference("outputLink", !app.ui.outputLink); });

  // settings
  on("linear-enable", "change", function () { stopAudition(); change([["eq_mode", val("eq_mode") >= 0.5 ? 0 : 1]]); });
  on("linear-quality", "change", function () { chooseQuality(Number(JSON.parse($("linear-quality").value))); });
  on("scale-reset", "click", function () { preference("scale", 1); });
  on("an-pre", "click", function () { analyserPreference("spectrumPre", !app.ui.spectrumPre); });
  on("an-post", "click", function () { analyserPreference("spectrumPost", !app.ui.spectrumPost); });
  on("an-grab", "click", function () { var next = !app.ui.spectrumGrab; analyserPreference("spectrumGrab", next); });
  [["an-range", "spectrumRange"], ["an-resolution", "spectrumResolution"], ["an-speed", "spectrumSpeed"], ["an-tilt", "spectrumTilt"]].forEach(function (p) {
    on(p[0], "change", function () { analyserPreference(p[1], JSON.parse($(p[0]).value)); });
  });
  bindHoldButton();
  on("help-open", "click", function () { $("settings-dialog").close(); openDialog("help-dialog"); });
  on("help-back", "click", function () { $("help-dialog").close(); openDialog("settings-dialog"); });
  document.querySelectorAll("[data-close]").forEach(function (b) {
    b.addEventListener("click", function () { b.closest("dialog").close(); });
  });
  document.querySelectorAll("dialog").forEach(function (d) { d.addEventListener("close", function () { refresh(); }); });
  on("save-form", "submit", function (e) {
    e.preventDefault();
    var name = $("save-name").value.trim();
    setText($("save-error"), "");
    request("savePreset", { name: name }, true).then(
      function () { $("save-dialog").close(); },
      function (error) { setText($("save-error"), error.message); }
    );
  });

  // tooltips (a press hides them), and a press outside the popup or the peak focus ends it
  wireTooltips();
  document.addEventListener("pointerdown", function (e) {
    if (popup.open && !e.target.closest("#popup") && e.target !== popup.owner) closePopup(false);
    if (focus.active && !e.target.closest(".peak-button") && e.target !== canvas) endFocus();
  }, true);

  // keys
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape") { if (focus.active) endFocus(); if (popup.open) { e.preventDefault(); closePopup(true); } }
    if (popup.open && /^(ArrowUp|ArrowDown|Home|End)$/.test(e.key)) {
      var items = Array.prototype.slice.call($("popup").querySelectorAll(".popup-item:not([disabled])"));
      var i = items.indexOf(document.activeElement);
      var next = e.key === "Home" ? 0 : e.key === "End" ? items.length - 1 : clamp(i + (e.key === "ArrowDown" ? 1 : -1), 0, items.length - 1);
      if (items[next]) { e.preventDefault(); items[next].focus(); }
      return;
    }
    if (!(e.metaKey || e.ctrlKey) || e.altKey || dialogOpen()) return;
    var tag = document.activeElement && document.activeElement.tagName;
    if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return;
    var k = e.key.toLowerCase();
    if (k === "z") { e.preventDefault(); command(e.shiftKey ? "redo" : "undo"); }
    else if (k === "y" && !e.shiftKey) { e.preventDefault(); command("redo"); }
  });

  document.addEventListener("visibilitychange", function () {
    if (document.hidden) { stopAudition(); endFocus(); }
  });
  window.addEventListener("pagehide", stopAudition);
  window.addEventListener("blur", function () {
    stopAudition();
    endFocus();
    endKnobDrags();
    if (dragging) { dropDrag(); end(); }
  });
  window.addEventListener("resize", fit);
}
