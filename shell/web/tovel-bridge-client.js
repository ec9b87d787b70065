// Page side of the editor bridge: one call is [command, data] sent as the framework
// event "__juce__invoke" and answered by "__juce__complete". Calls that get no answer
// within 5 s fail and are forgotten; a late answer is ignored.
(function (global) {
  "use strict";

  var TIMEOUT_MS = 5000;
  var TIMEOUT_TEXT = "插件连接超时，请重新打开窗口。";

  // options: { functionName: "tovel", initialisationKey: "tovelListen", timeoutMs, timeoutText }
  function create(options) {
    var juce = global.__JUCE__;
    var data = juce && juce.initialisationData;
    var key = options.initialisationKey;
    var native = !!(data && key && data[key] && juce.backend);
    var functionName = options.functionName || "tovel";
    var timeoutMs = options.timeoutMs || TIMEOUT_MS;
    var timeoutText = options.timeoutText || TIMEOUT_TEXT;
    var nextId = 0;
    var pending = new Map();

    if (native) {
      juce.backend.addEventListener("__juce__complete", function (payload) {
        if (!payload) return;
        var entry = pending.get(payload.promiseId);
        if (!entry) return;
        pending.delete(payload.promiseId);
        clearTimeout(entry.timer);
        var result = payload.result;
        if (result !== null && typeof result === "object" && result.error) entry.reject(new Error(String(result.error)));
        else entry.resolve(result);
      });
    }

    function call(command, callData) {
      if (!native) return Promise.reject(new Error("no native bridge"));
      var id = nextId++;
      return new Promise(function (resolve, reject) {
        var timer = setTimeout(function () {
          pending.delete(id);
          reject(new Error(timeoutText));
        }, timeoutMs);
        pending.set(id, { resolve: resolve, reject: reject, timer: timer });
        juce.backend.emitEvent("__juce__invoke", {
          name: functionName,
          params: [command, callData === undefined ? {} : callData],
          resultId: id,
        });
      });
    }

    function on(eventId, listener) {
      return native ? juce.backend.addEventListener(eventId, listener) : null;
    }

    function off(handle) {
      if (native && handle) juce.backend.removeEventListener(handle);
    }

    return {
      native: native,
      initialisationValue: native ? data[key] : undefined,
      call: call,
      on: on,
      off: off,
    };
  }

  global.TovelBridge = { create: create, TIMEOUT_MS: TIMEOUT_MS, TIMEOUT_TEXT: TIMEOUT_TEXT };
})(window);
