// The scaled application box, and the dialogs placed in window coordinates.

import { $, showEl, setClass, setStyle } from "./helpers.js";
import { app, page, isStandalone } from "./state.js";
import { end } from "./call-road.js";
import { redrawKnobs } from "./knobs.js";
import { drawStrip } from "./meters.js";
import { openSettings } from "./settings.js";
import { stopCapture } from "./talkback.js";
import { hideTooltip } from "./tooltips.js";

function layout() {
  var box = $("app");
  var bar = isStandalone() ? 28 : 0;
  showEl($("title-bar"), bar > 0);
  var collapsed = app.ui.collapsed === true;
  var dw = collapsed ? 680 : 1100, dh = collapsed ? 106 : 700;
  setClass(box, "collapsed", collapsed);
  showEl($("mini"), collapsed);
  showEl($("instrument"), !collapsed);
  var w = window.innerWidth, h = window.innerHeight;
  var avail = Math.max(1, h - bar);
  var s = Math.min(w / dw, avail / dh);
  page.scale = s;
  setStyle(box, "width", dw + "px");
  setStyle(box, "height", dh + "px");
  setStyle(box, "transform", "scale(" + s + ")");
  setStyle(box, "left", (w - dw * s) / 2 + "px");
  setStyle(box, "top", bar + (avail - dh * s) / 2 + "px");
  placeDialogs();
  if (!collapsed) {
    redrawKnobs(true);
    drawStrip(true);
  }
}

function dialogs() { return Array.from(document.querySelectorAll("dialog")); }
function anyDialogOpen() { return dialogs().some(function (d) { return d.open; }); }

function placeDialog(d) {
  var s = page.scale, inset = isStandalone() ? 28 : 0;
  var w = window.innerWidth, h = window.innerHeight;
  setStyle(d, "position", "fixed");
  setStyle(d, "margin", "0px");
  setStyle(d, "transformOrigin", "0 0");
  setStyle(d, "transform", "scale(" + s + ")");
  setStyle(d, "maxHeight", Math.max(64, (h - inset) / s - 24) + "px");
  setStyle(d, "maxWidth", Math.max(64, w / s - 32) + "px");
  setStyle(d, "right", "auto");
  setStyle(d, "bottom", "auto");
  var dw = d.offsetWidth * s, dh = d.offsetHeight * s, left, top;
  if (d.id === "settings-dialog") {
    left = Math.max(8, w - dw - 16 * s);
    top = Math.max(inset + 8, inset + 12 * s);
  } else {
    left = Math.max(8, (w - dw) / 2);
    top = Math.max(inset + 8, inset + (h - inset - dh) / 2);
  }
  setStyle(d, "left", left + "px");
  setStyle(d, "top", top + "px");
}
function placeDialogs() { dialogs().forEach(function (d) { if (d.open) placeDialog(d); }); }

function closeAllDialogs() { dialogs().forEach(function (d) { if (d.open) d.close(); }); }

function openDialog(id, prepare) {
  hideTooltip();
  stopCapture();
  closeAllDialogs();
  end();
  if (prepare) prepare();
  var d = $(id);
  if (!d.open) d.showModal();
  placeDialog(d);
}

function bindDialogs() {
  dialogs().forEach(function (d) {
    d.addEventListener("click", function (e) {
      if (e.target.closest("[data-close]")) { d.close(); return; }
      if (e.target.closest("[data-back-settings]")) { openSettings(); return; }
      if (e.target !== d) return;
      var r = d.getBoundingClientRect();
      if (e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom) d.close();
    });
    d.addEventListener("close", function () { hideTooltip(); });
    d.addEventListener("cancel", function () { hideTooltip(); });
  });
}

export { layout, dialogs, anyDialogOpen, placeDialogs, closeAllDialogs, openDialog, bindDialogs };
