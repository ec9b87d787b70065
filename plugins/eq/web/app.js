// Stand-in page: asks the editor for its state, stores the page settings once, adds a
// band on request and shows the frames it sends.
"use strict";

(function () {
  var juce = window.__JUCE__;
  var native = !!(juce && juce.backend && juce.initialisationData && juce.initialisationData.tovelEq);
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
    document.documentElement.setAttribute("data-theme", state.ui.theme === "dark" ? "dark" : "light");
    show("preset", state.preset + (state.dirty ? " *" : ""));
    var bands = [];
    for (var n = 1; n <= 24; n++) if (state.values["band" + n + "_present"] >= 0.5) bands.push(String(n));
    show("bands", bands.length ? bands.join(", ") : "none");
  }

  function onFrame(frame) {
    page.frames += 1;
    show("frames", String(page.frames));
    showFrame(frame);
  }

  function showFrame(frame) {
    page.lastFrame = frame;
    show("latency", frame.latency + " samples at " + frame.sampleRate + " Hz");
    show("output", frame.meters[0].toFixed(1) + " / " + frame.meters[1].toFixed(1) + " dB");
    show("track", frame.trackName || "–");
    if (frame.state) showState(frame.state);
  }

  function failed(error) {
    show("mode", "failed: " + error.message);
  }

  function start() {
    if (!native) {
      show("mode", "preview (no editor)");
      return;
    }
    show("mode", "native " + juce.initialisationData.tovelEq[0]);

    juce.backend.addEventListener("__juce__complete", function (payload) {
      var entry = payload && pending.get(payload.promiseId);
      if (!entry) return;
      pending.delete(payload.promiseId);
      var result = payload.result;
      if (result !== null && typeof result === "object" && result.error) entry.reject(new Error(String(result.error)));
      else entry.resolve(result);
    });
    juce.backend.addEventListener("tovelFrame", onFrame);

    var button = document.getElementById("add-band");
    button.addEventListener("click", function () {
      call("addBand", {}).then(showState, failed);
    });

    page.call = call;
    call("initialize")
      .then(function (state) {
        showState(state);
        showFrame(state.frame);
        button.disabled = false;
        // Writes the user's page settings as the page keeps them.
        return call("ui", { language: state.ui.language });
      })
      .then(function () {
        page.ready = true;
        document.body.setAttribute("data-ready", "1");
      }, failed);
  }

  document.addEventListener("DOMContentLoaded", start);
})();
