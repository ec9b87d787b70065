// A frame (or the "ready" answer) merged into the model.
import { model, state } from "./state.js";
import { render } from "./render.js";

export function merge(frame) {
  if (!frame || typeof frame !== "object" || !frame.params || typeof frame.params !== "object") return;
  if (state.dragId && Object.prototype.hasOwnProperty.call(model.params, state.dragId))
    frame.params[state.dragId] = model.params[state.dragId];
  Object.keys(frame).forEach(function (key) {
    if (key !== "params") model[key] = frame[key];
  });
  Object.keys(frame.params).forEach(function (key) {
    model.params[key] = frame.params[key];
  });
  render();
}
