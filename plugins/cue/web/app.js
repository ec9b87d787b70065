// Stand-in page: greets the editor, shows the frames it pushes and tells it about the
// first one, and reports whether this engine gives a WebGL context.
"use strict";

(function () {
  var functionName = document.querySelector('meta[name="tovel-function"]').content;
  var backend = window.__JUCE__ && window.__JUCE__.backend;
  var status = document.getElementById("status");
  if (!backend) {
    status.textContent = "预览";
    return;
  }

  var nextId = 0;
  var pending = new Map();
  backend.addEventListener("__juce__complete", function (payload) {
    var resolve = payload && pending.get(payload.promiseId);
    if (!resolve) return;
    pending.delete(payload.promiseId);
    resolve(payload.result);
  });

  function call(command, data) {
    var id = nextId++;
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      backend.emitEvent("__juce__invoke", { name: functionName, params: [command, data], resultId: id });
    });
  }

  call("hello", {}).then(function (answer) {
    status.textContent = answer.product + " " + answer.width + " × " + answer.height;
  });

  var reported = false;
  backend.addEventListener("tovelFrame", function (frame) {
    document.getElementById("frame").textContent = "帧 " + frame.n;
    if (!reported) {
      reported = true;
      call("frameSeen", { n: frame.n });
    }
  });

  var gl = null;
  try {
    gl = document.createElement("canvas").getContext("webgl");
  } catch (e) {
    gl = null;
  }
  var info = { available: gl !== null };
  if (gl) {
    info.version = String(gl.getParameter(gl.VERSION));
    info.renderer = String(gl.getParameter(gl.RENDERER));
  }
  document.getElementById("webgl").textContent = "WebGL: " + (gl ? info.version + " (" + info.renderer + ")" : "不可用");
  call("webgl", info);
})();
