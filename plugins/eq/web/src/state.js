// Tovel EQ page: the one application object (window.tovelEqPage, read by the tests and the editor)
// and the small readers of its values that every module uses.

import { native } from "./bridge.js";

export var app = (window.tovelEqPage = {
  native: native,
  values: {}, schema: {}, ui: {}, preset: "", dirty: false, ab: "A", canUndo: false, canRedo: false, presets: [],
  linearLegacyMask: 0, linearQuality: 0, pendingQuality: null, frame: null, selected: -1, pendingEdits: 0, gesture: false,
  pendingSetValues: new Map(), sending: false, auditionBand: -1, ioMode: "in", clipboard: null, ready: false,
  layout: { scale: 1, left: 0, top: 0 },
});

export function $(id) { return document.getElementById(id); }
export function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
export function num(v, fallback) { return typeof v === "number" && isFinite(v) ? v : fallback; }
export function two(n) { return (n < 10 ? "0" : "") + n; }
export function bid(n, field) { return "band" + n + "_" + field; }
export function val(id, fallback) { return num(app.values[id], fallback === undefined ? 0 : fallback); }
export function present(n) { return val(bid(n, "present")) >= 0.5; }
export function isCut(n) { return val(bid(n, "type")) >= 3; }
export function bandCount() { var c = 0; for (var n = 1; n <= 24; n++) if (present(n)) c++; return c; }
export function dialogOpen() { return !!document.querySelector("dialog[open]"); }
export function setText(el, text) { if (el.textContent !== text) el.textContent = text; }
