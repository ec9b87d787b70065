// Reading the model's parameters, and changing one (sent at once, rendered before any
// frame confirms it).
import { model } from "./state.js";
import { send } from "./bridge.js";
import { render } from "./render.js";

export function param(id, fallback) {
  var v = model.params[id];
  return typeof v === "number" && isFinite(v) ? v : fallback;
}

export function index(id) {
  return Math.round(param(id, 0));
}

export function change(id, value) {
  if (typeof value !== "number" || !isFinite(value)) return;
  model.params[id] = value;
  send("set", id, value);
  render();
}
