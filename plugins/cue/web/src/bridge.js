// The framework's page-side backend, used directly: calls go out as "__juce__invoke"
// events, and only the answer to "ready" is awaited.
import { score, state } from "./state.js";
import { notice } from "./notice.js";
import { merge } from "./frames.js";

var backend = window.__JUCE__ && window.__JUCE__.backend;
export var hasBridge = !!(backend && typeof backend.emitEvent === "function" && typeof backend.addEventListener === "function");

var nextResultId = 0;

// One call of the native function; only "ready" waits for its answer.
export function send(command) {
  if (!hasBridge) return -1;
  var id = nextResultId++;
  var params = Array.prototype.slice.call(arguments);
  backend.emitEvent("__juce__invoke", { name: "cue", params: params, resultId: id });
  return id;
}

export function connect() {
  if (!hasBridge) return;
  backend.addEventListener("__juce__complete", function (p) {
    if (state.connected || !p || p.promiseId !== state.readyId) return;
    var r = p.result;
    if (r && typeof r === "object" && r.params) {
      state.connected = true;
      clearTimeout(state.readyTimer);
      merge(r);
    }
  });
  backend.addEventListener("tovelFrame", merge);
  backend.addEventListener("cuePlan", function (rows) {
    if (score) score.receive(rows);
  });
  backend.addEventListener("cueImport", function (payload) {
    if (score) score.imported(payload);
  });
  backend.addEventListener("cuePlanError", function () {
    notice("编排未保存，请检查区间与重复预告");
  });
  backend.addEventListener("cuePreferencesError", function () {
    notice("界面大小未能保存");
  });
  state.readyId = send("ready");
  state.readyTimer = setTimeout(function () {
    if (!state.connected) notice("插件连接超时，请重新打开界面");
  }, 4000);
}
