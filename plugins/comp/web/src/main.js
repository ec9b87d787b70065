// Start-up: the bridge or the preview double, "initialize", then the wiring and the frames.
import { app } from "./state.js";
import { installPreview } from "./preview.js";
import { call, notify, road, useInvoke } from "./call-road.js";
import { applyState } from "./redraw.js";
import { takeFrame } from "./meters.js";
import { fitWindow } from "./dialogs.js";
import { updateAnalysis } from "./analysis.js";
import { wire } from "./wiring.js";

function start() {
  document.querySelectorAll("dialog").forEach(function (d) { document.body.appendChild(d); });
  app.native = !!(window.__JUCE__ && window.__JUCE__.initialisationData && window.__JUCE__.initialisationData.tovelComp);
  var ready;
  if (app.native) {
    var backend = window.__JUCE__.backend;
    backend.addEventListener("__juce__complete", road.complete);
    useInvoke(road.call);
    ready = Promise.resolve();
  } else {
    ready = installPreview().then(useInvoke);
  }
  ready.then(function () {
    return call("initialize", {});
  }).then(function (s) {
    applyState(s);
    fitWindow();
    wire();
    if (app.native) window.__JUCE__.backend.addEventListener("tovelFrame", takeFrame);
    else window.addEventListener("compPreviewFrame", function (ev) { takeFrame(ev.detail); });
    app.ready = true;
    updateAnalysis();
  }).catch(function (e) {
    notify(e && e.message ? e.message : String(e), true);
  });
}
start();
