// Building the controls: the radios, the fixed knobs, the engine's character knobs, the
// top bar's and ducking buttons.
import { notify } from "./call-road.js";
import { setupEcho } from "./echo.js";
import { change, command } from "./gestures.js";
import { makeKnob } from "./knobs.js";
import { redraw, sendUi } from "./redraw.js";
import { $, el, knobs, model } from "./state.js";
import { ENGINES, TOPOLOGIES, lang } from "./texts.js";

// ---- Building and drawing ----------------------------------------------------------

export function segSelect(id, value) {
  $(id).querySelectorAll("button").forEach(function (b) {
    b.setAttribute("aria-checked", String(String(b.dataset.value) === String(value)));
  });
}

function buildSegmented(id, names, param, tipPrefix) {
  var group = $(id);
  names.forEach(function (name, i) {
    var b = el("button", "", name);
    b.setAttribute("role", "radio");
    b.dataset.value = String(i);
    if (tipPrefix) b.dataset.tip = tipPrefix + i;
    b.addEventListener("click", function () {
      if (model.values[param] !== i) change([[param, i]]);
    });
    group.appendChild(b);
  });
}

var CHARACTER = { 0: [["mod_depth", "Mod Amount", "调制量"]], 1: [["tape_drive"], ["tape_wow"]], 2: [["bbd_warmth"]], 3: [["diffusion_amount"]] };
var builtEngine = null;
export var characterKnobs = []; // rebuilt with the engine

export function buildCharacter() {
  var engine = model.values.engine | 0;
  if (builtEngine === engine) return;
  builtEngine = engine;
  var box = $("knobs-character");
  box.replaceChildren();
  characterKnobs = (CHARACTER[engine] || []).map(function (entry) {
    var k = makeKnob(entry[0], 72, box);
    if (entry[1]) {
      k.labelOverride = function () { return lang() === "zh" ? entry[2] : entry[1]; };
      k.dial.dataset.tip = "tip:modern_mod_mix";
    }
    return k;
  });
  knobs.mod_depth.root.hidden = engine === 0;
}

export function buildControls() {
  buildSegmented("engine", ENGINES, "engine", "tip:engine_");
  buildSegmented("topology", TOPOLOGIES, "topology", "tip:topology_");
  buildSegmented("sync-mode", ["SYNC", "BPM", "FREE"], "sync_mode", "tip:sync_");
  [
    ["manual_bpm", 88, "knobs-tempo"], ["feedback", 88, "knobs-feedback"], ["mix", 88, "knobs-mix"],
    ["damp_lowcut", 60, "knobs-damping"], ["damp_highcut", 60, "knobs-damping"],
    ["mod_rate", 60, "knobs-modulation"], ["mod_depth", 60, "knobs-modulation"],
    ["duck_threshold", 60, "knobs-ducking"], ["duck_amount", 60, "knobs-ducking"], ["duck_release", 60, "knobs-ducking"],
    ["output_gain", 60, "knobs-output"],
  ].forEach(function (k) { knobs[k[0]] = makeKnob(k[0], k[1], $(k[2])); });

  $("link").addEventListener("click", function () {
    var on = !(model.values.time_link > 0.5);
    var pairs = [["time_link", on ? 1 : 0]];
    if (on) pairs.push(["time_r", model.values.time_l], ["division_r", model.values.division]);
    change(pairs);
  });
  $("freeze").addEventListener("click", function () { change([["freeze", model.values.freeze > 0.5 ? 0 : 1]]); });
  $("bypass").addEventListener("click", function () { change([["global_bypass", model.values.global_bypass > 0.5 ? 0 : 1]]); });
  $("duck-enable").addEventListener("click", function () { change([["duck_enable", model.values.duck_enable > 0.5 ? 0 : 1]]); });
  $("duck-source").querySelectorAll("button").forEach(function (b) {
    b.addEventListener("click", function () { change([["duck_source", Number(b.dataset.value)]]); });
  });
  var toggleHistory = function () {
    model.ui.history = !model.ui.history;
    redraw();
    sendUi({ history: model.ui.history });
  };
  $("display-toggle").addEventListener("click", toggleHistory);
  $("set-history").addEventListener("click", toggleHistory);
  $("undo").addEventListener("click", function () { command("undo").catch(function () {}); });
  $("redo").addEventListener("click", function () { command("redo").catch(function () {}); });
  $("ab").querySelectorAll("button").forEach(function (b) {
    b.addEventListener("click", function () { command("ab", { slot: b.dataset.slot }).catch(function () {}); });
  });
  $("copy-ab").addEventListener("click", function () {
    command("copyAB").then(function () { notify("Copied to other slot"); }, function () {});
  });
  setupEcho();
}
