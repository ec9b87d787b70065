// A minimal page: says whether it runs natively, greets the editor once and shows frames.
"use strict";

var bridge = TovelBridge.create({ functionName: "tovel", initialisationKey: "tovelListen" });

// Read at the top level: the initialisation data must exist before the page's scripts run.
document.getElementById("mode").textContent = bridge.native ? "native " + bridge.initialisationValue[0] : "preview";

window.testPage = {
  frames: [],
  call: function (command, data) {
    return bridge.call(command, data).then(
      function (result) { return { ok: true, result: result }; },
      function (error) { return { ok: false, error: error.message }; });
  },
  rawInvoke: function (params, resultId) {
    window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "tovel", params: params, resultId: resultId });
  },
};

bridge.on("tovelFrame", function (frame) {
  window.testPage.frames.push(frame);
  document.getElementById("frame").textContent = "frame " + frame.n;
  // Tells the editor what the page showed; a host without this command refuses it.
  bridge.call("frameSeen", { n: frame.n }).catch(function () {});
});

bridge.call("hello", { from: "page" }).then(function (answer) {
  document.getElementById("greeting").textContent = answer.greeting;
}, function (error) {
  document.getElementById("greeting").textContent = "failed: " + error.message;
});
