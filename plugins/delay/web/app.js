// Stand-in page: asks the editor for its state and shows the meter frames it sends.
"use strict";

(function () {
  var juce = window.__JUCE__;
  var native = !!(juce && juce.backend && juce.initialisationData && juce.initialisationData.tovelDelay);
  var nextId = 0;
  var pending = new Map();
  var page = (window.tovelStandIn = { frames: 0, lastFrame: null, state: null });

  function show(id, text) {
    document.getElementById(id).textContent = text;
  }

  function call(command, data) {
    if (!native) return Promise.reject(new Error("no editor"));
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      juce.backend.emitEvent("__juce__invoke", { name: "tovel", params: [command, data || {}], resultId: id });
    });
  }

  function showState(state) {
    page.state = state;
    show("mix", state.values.mix.toFixed(1) + " %");
    show("feedback", state.values.feedback.toFixed(1) + " %");
    show("bpm", state.bpm.toFixed(1) + " BPM");
  }

  function onFrame(frame) {
    page.frames += 1;
    page.lastFrame = frame;
    show("frames", String(page.frames));
    if (frame.meter) {
      show("bpm", frame.meter.bpm.toFixed(1) + " BPM");
      show("output", frame.meter.outputL.toFixed(1) + " / " + frame.meter.outputR.toFixed(1) + " dB");
    }
  }

  function start() {
    if (!native) {
      show("mode", "preview (no editor)");
      return;
    }
    show("mode", "native " + juce.initialisationData.tovelDelay[0]);

    juce.backend.addEventListener("__juce__complete", function (payload) {
      var entry = payload && pending.get(payload.promiseId);
      if (!entry) return;
      pending.delete(payload.promiseId);
      var result = payload.result;
      if (result !== null && typeof result === "object" && result.error) entry.reject(new Error(String(result.error)));
      else entry.resolve(result);
    });
    juce.backend.addEventListener("tovelFrame", onFrame);

    page.call = call;
    call("initialize").then(showState, function (error) {
      show("mode", "failed: " + error.message);
    });
  }

  document.addEventListener("DOMContentLoaded", start);
})();
// x
