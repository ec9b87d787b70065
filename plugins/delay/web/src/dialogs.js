// The page scale and the dialogs: their placing and the settings dialog's controls.
import { enqueue, notify } from "./call-road.js";
import { openPresets, renderPresets, savePreset, stepPreset } from "./presets.js";
import { applyLanguage, applyState, applyTheme, redraw, sendUi } from "./redraw.js";
import { $, model, page } from "./state.js";

// ---- Layout and dialogs ------------------------------------------------------------

export var pageScale = 1;
export function layout() {
  var w = window.innerWidth, h = window.innerHeight;
  pageScale = Math.min(w / 1100, h / 750) || 1;
  var canvas = $("canvas");
  canvas.style.transform = "scale(" + pageScale + ")";
  canvas.style.left = Math.max(0, (w - 1100 * pageScale) / 2) + "px";
  canvas.style.top = Math.max(0, (h - 750 * pageScale) / 2) + "px";
  document.querySelectorAll("dialog[open]").forEach(placeDialog);
  if (page.ready) redraw();
}

function placeDialog(d) {
  var s = pageScale, w = window.innerWidth, h = window.innerHeight;
  d.style.transform = "scale(" + s + ")";
  d.style.maxHeight = Math.max(64, h / s - 24) + "px";
  d.style.maxWidth = Math.max(64, w / s - 32) + "px";
  var bw = d.offsetWidth * s, bh = d.offsetHeight * s;
  var left, top;
  if (d.id === "settings-dialog") {
    left = w - 16 * s - bw;
    top = 12 * s;
  } else {
    left = (w - bw) / 2;
    top = (h - bh) / 2;
  }
  left = Math.max(8, Math.min(left, w - bw - 8));
  top = Math.max(8, Math.min(top, h - bh - 8));
  d.style.left = left + "px";
  d.style.top = top + "px";
}

export function openDialog(id) {
  document.querySelectorAll("dialog[open]").forEach(function (d) { d.close(); });
  var d = $(id);
  d.showModal();
  placeDialog(d);
  return d;
}

export function setupDialogs() {
  document.querySelectorAll("dialog").forEach(function (d) {
    document.body.appendChild(d);
    d.addEventListener("click", function (e) {
      if (e.target !== d) return;
      var r = d.getBoundingClientRect();
      if (e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom) d.close();
    });
    d.querySelectorAll("[data-close]").forEach(function (b) { b.addEventListener("click", function () { d.close(); }); });
    d.querySelectorAll("[data-back]").forEach(function (b) { b.addEventListener("click", function () { openDialog("settings-dialog"); }); });
  });
  $("open-settings").addEventListener("click", function () { openDialog("settings-dialog"); });
  $("open-help").addEventListener("click", function () { openDialog("help-dialog"); });
  $("open-about").addEventListener("click", function () { openDialog("about-dialog"); });
  $("set-theme").querySelectorAll("button").forEach(function (b) {
    b.addEventListener("click", function () {
      model.ui.theme = b.dataset.value;
      applyTheme();
      redraw();
      sendUi({ theme: b.dataset.value });
    });
  });
  $("set-language").querySelectorAll("button").forEach(function (b) {
    b.addEventListener("click", function () {
      model.ui.language = b.dataset.value;
      applyLanguage();
      sendUi({ language: b.dataset.value });
    });
  });
  var sendScale = function (scale) {
    enqueue("ui", { scale: scale }).then(function (answer) {
      applyState(answer);
      layout();
    }, function (e) { notify(e.message, true); });
  };
  $("set-scale").querySelectorAll("button").forEach(function (b) {
    b.addEventListener("click", function () { sendScale(Number(b.dataset.value)); });
  });
  $("set-scale-reset").addEventListener("click", function () { sendScale(1); });
  $("set-tips").addEventListener("change", function () {
    model.ui.tips = $("set-tips").value;
    applyLanguage();
    sendUi({ tips: model.ui.tips });
  });

  $("preset-open").addEventListener("click", openPresets);
  $("preset-search").addEventListener("input", renderPresets);
  $("preset-prev").addEventListener("click", function () { stepPreset(-1); });
  $("preset-next").addEventListener("click", function () { stepPreset(1); });
  $("preset-save").addEventListener("click", function () {
    $("save-name").value = model.preset || "My Delay Preset";
    $("save-error").textContent = "";
    openDialog("save-dialog");
    $("save-name").focus();
  });
  $("save-confirm").addEventListener("click", savePreset);
  $("save-name").addEventListener("keydown", function (e) { if (e.key === "Enter") savePreset(); });
}
