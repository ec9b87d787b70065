// Tovel EQ page: start-up. The build bundles these modules into app.js, a classic deferred script
// (see ../README.md for where each concern lives).

import "./texts.js";
import "./preview.js";
import { ANALYSER_DEFAULTS, PLOT_H, PLOT_W } from "./constants.js";
import { bridge, native } from "./bridge.js";
import { $, app } from "./state.js";
import { begin, command, end, notice, rawCall, request } from "./call-road.js";
import { accept, onFrame, set } from "./sync.js";
import { area, fOf, xOf, yOf } from "./geometry.js";
import { hold, specY } from "./spectrum.js";
import { displayRange } from "./plot.js";
import { Knob, knobs } from "./knobs.js";
import { chooseQuality, ioTab, setHold } from "./settings.js";
import { fit } from "./fit.js";
import { bindControls } from "./controls.js";
import { loop } from "./loop.js";

function start() {
  var box = $("box");
  // dialogs and the popup list live outside the scaled box
  document.querySelectorAll("dialog").forEach(function (d) { if (box.contains(d)) document.body.appendChild(d); });
  rawCall("initialize", {}).then(
    function (answer) {
      app.schema = answer.schema || {};
      app.presets = Array.isArray(answer.presets) ? answer.presets : [];
      app.ui = Object.assign({}, answer.ui || {});
      Object.keys(ANALYSER_DEFAULTS).forEach(function (k) { if (app.ui[k] === undefined) app.ui[k] = ANALYSER_DEFAULTS[k]; });
      app.ui.spectrumGrab = false;
      bindControls();
      document.querySelectorAll(".knob-slot").forEach(function (slot) { knobs.push(new Knob(slot.dataset.knob, slot)); });
      if (native) bridge.on("tovelFrame", onFrame);
      app.ready = true;
      accept(Object.assign({}, answer, { ui: app.ui }));
      fit();
      loop();
      document.body.setAttribute("data-ready", "1");
    },
    function (error) {
      notice(error && error.message ? error.message : String(error));
      $("notice").dataset.startup = "failed";
    }
  );
}

app.request = request;
app.command = command;
app.set = set;
app.begin = begin;
app.end = end;
app.accept = accept;
app.onFrame = onFrame;
app.chooseQuality = chooseQuality;
app.ioTab = ioTab;
app.knobs = knobs;
app.setHold = setHold;
app.hold = hold;
app.displayRange = displayRange;
app.geometry = { area: area, xOf: xOf, fOf: fOf, yOf: yOf, specY: specY, width: PLOT_W, height: PLOT_H };

document.addEventListener("DOMContentLoaded", start);
