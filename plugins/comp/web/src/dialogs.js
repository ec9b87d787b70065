// The window fit, the dialogs and their placing, the preferences and the range menus.
import { $, app } from "./state.js";
import { callShowing } from "./call-road.js";
import { endGesture, gesture } from "./gestures.js";
import { knobs } from "./knobs.js";
import { forgetLastState, redraw } from "./redraw.js";

// ---- Window fit ------------------------------------------------------------------
export function fitWindow() {
  var baseH = app.ui.history === false ? 444 : 750;
  var s = Math.min(window.innerWidth / 1100, window.innerHeight / baseH);
  if (!(s > 0) || !isFinite(s)) s = 1;
  app.scale = s;
  var canvas = $("canvas");
  canvas.style.height = baseH + "px";
  canvas.style.transform = "translate(-50%, -50%) scale(" + s + ")";
  placeDialogs();
}
function placeDialogs() {
  document.querySelectorAll("dialog[open]").forEach(function (d) {
    d.style.transform = "scale(" + app.scale + ")";
    d.style.transformOrigin = "top left";
    var w = d.offsetWidth * app.scale, h = d.offsetHeight * app.scale;
    var left = d.id === "settings-dialog" ? window.innerWidth - w - 12 : (window.innerWidth - w) / 2;
    var top = d.id === "settings-dialog" ? 56 * app.scale : (window.innerHeight - h) / 2;
    d.style.left = Math.max(8, Math.min(window.innerWidth - w - 8, left)) + "px";
    d.style.top = Math.max(8, Math.min(window.innerHeight - h - 8, top)) + "px";
  });
}

// ---- Dialogs ----------------------------------------------------------------------
export function openDialog(id) {
  document.querySelectorAll("dialog[open]").forEach(function (d) { if (d.id !== id) d.close(); });
  if (gesture) { Object.keys(knobs).forEach(function (k) { knobs[k].cancelDrag(); }); endGesture(); }
  closeMenus();
  var d = $(id);
  if (!d.open) d.showModal();
  placeDialogs();
  return d;
}
export function setPref(key, value) {
  app.ui[key] = value;
  var data = {};
  data[key] = value;
  forgetLastState();
  redraw();
  placeDialogs();
  if (key === "scale" || key === "history") fitWindow();
  return callShowing("ui", data).then(function () { if (key === "scale" || key === "history") fitWindow(); }, function () {});
}
app.setPref = setPref;

// Range menus.
export function closeMenus() { document.querySelectorAll(".range-menu .menu").forEach(function (m) { m.hidden = true; }); }
