// Page side of the editor bridge, as the classic script tovel-bridge-client.js that pages load
// before their own: window.TovelBridge.create(options) gives the page its bridge. One call is
// [command, data] sent as the framework event "__juce__invoke" and answered by
// "__juce__complete". Calls that get no answer within 5 s fail and are forgotten; a late answer
// is ignored. An answer carrying an error rejects with that text; without the native bridge
// every call fails.
import { nativeBridge } from "../modules/call-road.js";

var TIMEOUT_MS = 5000;
var TIMEOUT_TEXT = "插件连接超时，请重新打开窗口。";

// options: { functionName: "tovel", initialisationKey: "tovelListen", timeoutMs, timeoutText }
function create(options) {
  return nativeBridge({
    initialisationKey: options.initialisationKey,
    functionName: options.functionName || "tovel",
    timeoutMs: options.timeoutMs || TIMEOUT_MS,
    timeoutText: options.timeoutText || TIMEOUT_TEXT,
    errorOf: function (result) {
      return result !== null && typeof result === "object" && result.error ? String(result.error) : null;
    },
    offline: function () { return Promise.reject(new Error("no native bridge")); },
  });
}

window.TovelBridge = { create: create, TIMEOUT_MS: TIMEOUT_MS, TIMEOUT_TEXT: TIMEOUT_TEXT };
