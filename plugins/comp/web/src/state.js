// The page's one application object (window.__tovelComp) and small helpers.

// ---- Application state ---------------------------------------------------------
export var app = {
  values: {}, schema: {},
  ui: { language: "en", theme: "light", history: true, historySpan: 6000, levelRange: 60, grRange: 12, layers: { input: true, output: true, gr: true }, tips: "follow" },
  state: {}, presets: [], mode: 1, scale: 1, native: false, ready: false,
  history: [], frozen: false, requestStatus: null, lastManualRelease: 150,
};
window.__tovelComp = app;

export function $(id) { return document.getElementById(id); }

export function num(v) { return typeof v === "number" && isFinite(v); }
export function copy(o) { return JSON.parse(JSON.stringify(o)); }
