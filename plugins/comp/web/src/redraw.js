// Applying a state from an answer or a frame, and redrawing what it changed.
import { ENGINES, ZH, lang, tip, tr } from "./texts.js";
import { $, app, num } from "./state.js";
import { knobs, redrawKnobs } from "./knobs.js";
import { buildControls } from "./layout.js";
import { applyHistoryShown, clearHistory, scheduleGraph } from "./meters.js";
import { updateAnalysis } from "./analysis.js";

// ---- Applying a state ---------------------------------------------------------------
var lastKey = "";
// The next state redraws whatever it holds.
export function forgetLastState() { lastKey = ""; }
export function applyState(s) {
  if (!s || typeof s !== "object") return;
  if (s.values && typeof s.values === "object") app.values = Object.assign({}, app.values, s.values);
  if (s.ui && typeof s.ui === "object") overlayUi(s.ui);
  app.state = s;
  var key = JSON.stringify([s.values, s.ui, s.preset, s.dirty, s.canUndo, s.canRedo, s.ab]);
  if (key !== lastKey) {
    lastKey = key;
    redraw();
  }
  updateAnalysis();
}
app.applyState = applyState;
// Stored values that are ill-typed read as their defaults.
function overlayUi(ui) {
  var d = { language: "en", theme: "light", history: true, historySpan: 6000, levelRange: 60, grRange: 12, tips: "follow" };
  var ok = {
    language: function (v) { return v === "en" || v === "zh"; },
    theme: function (v) { return v === "light" || v === "dark"; },
    history: function (v) { return typeof v === "boolean"; },
    historySpan: function (v) { return v === 6000 || v === 10000 || v === 2000; },
    levelRange: function (v) { return v === 60 || v === 30; },
    grRange: function (v) { return v === 6 || v === 12 || v === 24; },
    tips: function (v) { return v === "follow" || v === "zh" || v === "en" || v === "off" || v === "auto"; },
  };
  Object.keys(d).forEach(function (k) { app.ui[k] = ok[k](ui[k]) ? ui[k] : (Object.prototype.hasOwnProperty.call(ui, k) ? d[k] : app.ui[k]); });
  app.ui.scale = num(ui.scale) ? ui.scale : 1;
  var layers = { input: true, output: true, gr: true };
  if (ui.layers && typeof ui.layers === "object") ["input", "output", "gr"].forEach(function (k) { if (typeof ui.layers[k] === "boolean") layers[k] = ui.layers[k]; });
  app.ui.layers = layers;
}

var lastHistoryShown = null, lastLang = null;
export function redraw() {
  var mode = Math.round(num(app.values.mode) ? app.values.mode : 1);
  var rebuild = mode !== app.mode || lastLang !== lang() || Object.keys(knobs).length === 0;
  if (mode !== app.mode) clearHistory();
  app.mode = mode;
  lastLang = lang();
  document.documentElement.dataset.theme = app.ui.theme;
  document.documentElement.lang = lang() === "zh" ? "zh" : "en";
  if (rebuild) buildControls();
  translate();
  if (lastHistoryShown !== app.ui.history) {
    lastHistoryShown = app.ui.history;
    applyHistoryShown();
  }
  document.querySelectorAll("#engine button").forEach(function (b) { b.setAttribute("aria-checked", String(Number(b.dataset.mode) === app.mode)); b.classList.toggle("active", Number(b.dataset.mode) === app.mode); });
  document.querySelectorAll("#ab button").forEach(function (b) { b.classList.toggle("active", b.dataset.slot === (app.state.ab || "A")); });
  $("bypass").setAttribute("aria-pressed", String(app.values.global_bypass > 0.5));
  $("undo").disabled = !app.state.canUndo;
  $("redo").disabled = !app.state.canRedo;
  $("preset-name").textContent = app.state.preset || tr("Default Settings");
  $("dirty-dot").hidden = !app.state.dirty;
  $("display-toggle").setAttribute("aria-checked", String(app.ui.history));
  $("history-switch").setAttribute("aria-checked", String(app.ui.history));
  document.querySelectorAll("[data-pref]").forEach(function (seg) {
    var key = seg.dataset.pref, cur = app.ui[key];
    seg.querySelectorAll("button").forEach(function (b) {
      var v = key === "scale" ? Number(b.dataset.value) : b.dataset.value;
      b.classList.toggle("active", key === "scale" ? Math.abs(v - (app.ui.scale || 1)) < 0.001 : v === cur);
    });
  });
  $("level-range").textContent = app.ui.levelRange === 30 ? "IN/OUT ×2" : "IN/OUT ×1";
  $("gr-range").textContent = "GR " + app.ui.grRange + " dB";
  $("span").textContent = tr(app.ui.historySpan === 10000 ? "Last 10 s" : app.ui.historySpan === 2000 ? "Last 2 s" : "Last 6 s");
  document.querySelectorAll("[data-layer]").forEach(function (box) { box.checked = app.ui.layers[box.dataset.layer] !== false; });
  redrawKnobs();
  scheduleGraph();
}
export function updateButtons() {
  document.querySelectorAll(".quick-value").forEach(function (b) {
    b.classList.toggle("active", Math.abs(app.values[b.dataset.id] - Number(b.dataset.value)) < 0.005);
  });
  document.querySelectorAll(".segmented[data-id]").forEach(function (seg) {
    seg.querySelectorAll("button").forEach(function (b) { b.classList.toggle("active", Math.round(app.values[seg.dataset.id]) === Number(b.dataset.value)); });
  });
  var link = $("fet-link");
  if (link) link.setAttribute("aria-pressed", String(app.values.in_out_link > 0.5));
  var st = $("smooth-text");
  if (st) st.textContent = tr(app.values.vox_smooth > 0.5 ? "12 ms · smoother gain transitions" : "Zero latency");
  var auto = $("vca-auto");
  if (auto) {
    if (app.values.vca_release < 1200) app.lastManualRelease = app.values.vca_release;
    auto.setAttribute("aria-pressed", String(app.values.vca_release >= 1200));
  }
}
function translate() {
  document.querySelectorAll("[data-text]").forEach(function (n) {
    // The markup's own text is the English one; keys such as "analysis:how" only name it.
    if (n.dataset.en === undefined) n.dataset.en = n.textContent;
    n.textContent = lang() === "zh" && ZH[n.dataset.text] ? ZH[n.dataset.text] : n.dataset.en;
  });
  document.querySelectorAll("[data-placeholder]").forEach(function (n) { n.placeholder = tr(n.dataset.placeholder); });
  document.querySelectorAll("[data-tip]").forEach(function (n) {
    var t = tip(n.dataset.tip);
    if (t !== null) n.setAttribute("aria-description", t);
  });
  $("analysis-engine").textContent = ENGINES[app.mode] || "VCA";
}
