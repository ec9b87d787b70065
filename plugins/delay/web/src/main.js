// Start-up: the bridge or the preview, "initialize", building, wiring and the frames;
// the page object's entry points.
// The text tables and the preview come first, as window globals the page and tests read.
import "./texts.js";
import "./preview.js";
import { backend, call, makeBackend, onComplete, useBackend } from "./call-road.js";
import { buildControls } from "./controls.js";
import { layout, openDialog, setupDialogs } from "./dialogs.js";
import { begin, end, set } from "./gestures.js";
import { openPresets } from "./presets.js";
import { applyLanguage, applyState, applyTheme, onFrame } from "./redraw.js";
import { setupShortcuts } from "./shortcuts.js";
import { model, native, page } from "./state.js";
import { setupTooltips } from "./tooltips.js";

// ---- Start-up ----------------------------------------------------------------------

function start() {
  if (!native && !window.tovelDelayPreview) {
    setTimeout(function () { throw new Error("Tovel Delay: the preview is missing"); });
    return;
  }
  useBackend(makeBackend());
  backend.addEventListener("__juce__complete", onComplete);
  var ready = native ? Promise.resolve() : window.tovelDelayPreview.install();
  ready
    .then(function () { return call("initialize", {}); })
    .then(function (answer) {
      model.schema = answer.schema || {};
      Object.assign(model.ui, answer.ui || {});
      model.bpm = isFinite(answer.bpm) && answer.bpm > 0 ? answer.bpm : 120;
      applyTheme();
      buildControls();
      setupDialogs();
      setupTooltips();
      setupShortcuts();
      var query = new URLSearchParams(location.search);
      if (query.get("lang") === "zh" || query.get("lang") === "en") model.ui.language = query.get("lang");
      if (query.get("theme") === "dark" || query.get("theme") === "light") model.ui.theme = query.get("theme");
      page.ready = true;
      applyTheme();
      applyLanguage();
      layout();
      window.addEventListener("resize", layout);
      if (native) backend.addEventListener("tovelFrame", onFrame);
      else window.addEventListener("delayPreviewFrame", function (e) { onFrame(e.detail); });
      applyState(answer);
      if (query.has("settings")) openDialog("settings-dialog");
      else if (query.has("presets")) openPresets();
    })
    .catch(function (error) {
      // Start-up stops; the compatibility layer's banner shows why.
      setTimeout(function () { throw error; });
    });
}

page.set = set;
page.begin = begin;
page.end = end;
page.call = call;
document.addEventListener("DOMContentLoaded", start);
