// The bridge to the editor (or to the preview's imitation), the one command chain and the
// notification line.
import { callRoad, notice, serialQueue } from "../../../../shell/web/modules/call-road.js";
import { juce, native } from "./state.js";
import { TIMEOUT_TEXT } from "./texts.js";

// ---- Bridge ------------------------------------------------------------------------

export var backend = null;

export function makeBackend() {
  if (native) return juce.backend;
  return window.tovelDelayPreview.backend;
}
export function useBackend(b) { backend = b; }

// A result with an "error" member rejects its call with that text.
var road = callRoad({
  backend: function () { return backend; },
  timeoutText: TIMEOUT_TEXT,
  errorOf: function (result) { return result !== null && typeof result === "object" && result.error !== undefined ? String(result.error) : null; },
});
export var call = road.call;
export var onComplete = road.complete;

// Every command goes through one chain, so the editor sees them in the order made.
export var enqueue = serialQueue(call);

export var notify = notice({ holdMs: 2500 });
