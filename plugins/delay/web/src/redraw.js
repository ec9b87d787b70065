// Applying a state from an answer or a frame, redrawing, theme and language.
import { enqueue, notify } from "./call-road.js";
import { buildCharacter, characterKnobs, segSelect } from "./controls.js";
import { drawEcho } from "./echo.js";
import { drawKnob } from "./knobs.js";
import { renderManual } from "./manual.js";
import { $, gesture, knobs, model, page } from "./state.js";
import { ENGINES, lang, t, tipText } from "./texts.js";

var lastPacket = "";

// ---- State -------------------------------------------------------------------------

export function applyState(s) {
  if (!s || typeof s !== "object") return;
  if (s.values) Object.assign(model.values, s.values);
  if (Array.isArray(s.presets)) model.presets = s.presets;
  if (s.ui && typeof s.ui === "object") Object.assign(model.ui, s.ui);
  if (typeof s.preset === "string") model.preset = s.preset;
  if (typeof s.dirty === "boolean") model.dirty = s.dirty;
  if (s.ab === "A" || s.ab === "B") model.ab = s.ab;
  if (typeof s.canUndo === "boolean") model.canUndo = s.canUndo;
  if (typeof s.canRedo === "boolean") model.canRedo = s.canRedo;
  applyTheme();
  redraw();
}

export function onFrame(packet) {
  page.frames++;
  if (!packet || typeof packet !== "object") return;
  if (packet.values && !gesture.active) {
    var key = JSON.stringify([packet.values, packet.ui, packet.preset, packet.dirty, packet.ab, packet.canUndo, packet.canRedo]);
    if (key !== lastPacket) {
      lastPacket = key;
      applyState(packet);
    }
  }
  var m = packet.meter;
  if (m) {
    var gr = Math.max(0, Number(m.duckGr) || 0);
    $("gr-fill").style.width = Math.min(100, (gr / 24) * 100) + "%";
    $("gr-value").textContent = gr.toFixed(1) + " dB";
    var bpm = Number(m.bpm);
    if (isFinite(bpm) && bpm > 0 && Math.abs(bpm - model.bpm) > 0.05) {
      model.bpm = bpm;
      redraw();
    }
  }
}

export function redraw() {
  var v = model.values;
  if (!page.ready) return;
  buildCharacter();
  document.documentElement.dataset.engine = String(v.engine | 0);
  segSelect("engine", v.engine);
  segSelect("topology", v.topology);
  segSelect("duck-source", v.duck_source);
  $("character-title").textContent = ENGINES[v.engine | 0] || "";
  var tempo = knobs.manual_bpm;
  tempo.disabled = v.sync_mode !== 1;
  tempo.dimmed = v.sync_mode === 2;
  var duckOff = !(v.duck_enable > 0.5);
  ["duck_threshold", "duck_amount", "duck_release"].forEach(function (id) { knobs[id].dimmed = duckOff; });
  Object.keys(knobs).forEach(function (k) { drawKnob(knobs[k]); });
  characterKnobs.forEach(drawKnob);
  drawEcho();
  $("freeze").classList.toggle("active", v.freeze > 0.5);
  $("bypass").classList.toggle("active", v.global_bypass > 0.5);
  $("freeze").setAttribute("aria-pressed", String(v.freeze > 0.5));
  $("bypass").setAttribute("aria-pressed", String(v.global_bypass > 0.5));
  $("duck-enable").setAttribute("aria-checked", String(!duckOff));
  document.querySelector(".ducking-body").classList.toggle("off", duckOff);
  $("display-toggle").setAttribute("aria-checked", String(!!model.ui.history));
  $("set-history").setAttribute("aria-checked", String(!!model.ui.history));
  $("preset-name").textContent = model.preset;
  $("dirty-dot").hidden = !model.dirty;
  $("ab").querySelectorAll("button").forEach(function (b) { b.setAttribute("aria-checked", String(b.dataset.slot === model.ab)); });
  $("undo").disabled = !model.canUndo;
  $("redo").disabled = !model.canRedo;
  segSelect("set-theme", model.ui.theme === "dark" ? "dark" : "light");
  segSelect("set-language", lang());
  var scale = Number(model.ui.scale);
  $("set-scale").querySelectorAll("button").forEach(function (b) {
    b.setAttribute("aria-checked", String(Math.abs(Number(b.dataset.value) - scale) < 0.005));
  });
  $("set-tips").value = ["follow", "zh", "en", "off"].indexOf(model.ui.tips) >= 0 ? model.ui.tips : "follow";
  page.redraws = (page.redraws || 0) + 1;
}

export function applyTheme() {
  document.documentElement.dataset.theme = model.ui.theme === "dark" ? "dark" : "light";
}

export function applyLanguage() {
  document.documentElement.lang = lang() === "zh" ? "zh-CN" : "en";
  document.querySelectorAll("[data-text]").forEach(function (node) { node.textContent = t(node.dataset.text); });
  $("preset-search").placeholder = lang() === "zh" ? "搜索预设" : "Search presets";
  document.querySelectorAll("button[data-tip]").forEach(function (b) { b.setAttribute("aria-label", tipText(b.dataset.tip)); });
  renderManual();
  redraw();
}

export function sendUi(part) {
  return enqueue("ui", part).then(applyState, function (e) { notify(e.message, true); });
}
