// The settings dialog's toggles and the window scale choice.

import { t } from "./texts.js";
import { $, fin, num, setText, setClass, make, fixed } from "./helpers.js";
import { app } from "./state.js";
import { openDialog } from "./layout.js";

var SCALES = [0.5, 0.65, 0.75, 0.85, 1, 1.15, 1.25, 1.5];
function refreshSettings() {
  var v = app.values, s = app.stream;
  var muted = num(v.local_mute, 0) > 0.5;
  var lm = $("local-mute");
  setClass(lm, "pressed", muted);
  setText(lm, t(muted ? "Local DAW Muted" : "Passthrough Active"));
  [$("set-return"), $("return-toggle"), $("mini-return")].forEach(function (b) { setClass(b, "pressed", s.localTalkback !== false); });
  setClass($("loopback-toggle"), "pressed", s.allowSameMachineLoopback === true);
  Array.from(document.querySelectorAll("button[data-language]")).forEach(function (b) { setClass(b, "selected", b.getAttribute("data-language") === app.ui.language); });
  fixed("[data-tips]").forEach(function (b) { setClass(b, "selected", b.getAttribute("data-tips") === app.ui.tips); });
  var scale = fin(app.ui.scale) ? app.ui.scale : 0.65;
  fixed("[data-scale]").forEach(function (b) {
    setClass(b, "selected", Math.abs(Number(b.getAttribute("data-scale")) - scale) < 0.001);
  });
}
function buildScaleChoice() {
  var row = $("scale-choice");
  row.replaceChildren.apply(row, SCALES.map(function (s) {
    var b = make("button", "chip-toggle", Math.round(s * 100) + " %");
    b.type = "button";
    b.setAttribute("data-scale", String(s));
    return b;
  }));
}
function openSettings() { openDialog("settings-dialog"); }

export { refreshSettings, buildScaleChoice, openSettings };
