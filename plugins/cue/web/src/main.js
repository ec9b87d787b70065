// Tovel Cue's page: reads everything it shows from the editor's frames and changes the
// plug-in only through the native function "cue". Without the bridge (a plain browser) it
// shows its defaults, sends nothing and keeps plan edits to itself.
// The bundle is a classic script: this keeps it as strict as its modules.
"use strict";
import { $ } from "./dom.js";
import { SETTINGS_ICON } from "./choices.js";
import { model, score, setScore, state } from "./state.js";
import { connect, hasBridge, send } from "./bridge.js";
import { notice } from "./notice.js";
import { change } from "./params.js";
import { scaleCanvas } from "./scaling.js";
import { refreshSummary, render } from "./render.js";
import { buildPads } from "./pads.js";
import { buildTicks } from "./pendulum.js";
import { backToMain, showPanel } from "./panels.js";
import { setupScore } from "./score.js";
import { wire } from "./wiring.js";

function start() {
  scaleCanvas();
  buildTicks();
  buildPads();
  wire();
  setScore(setupScore({
    $: $,
    model: model,
    send: send,
    hasBridge: hasBridge,
    notice: notice,
    change: change,
    backToMain: backToMain,
    refreshSummary: refreshSummary,
    openScore: function () {
      showPanel("scorePanel");
    },
    panel: function () {
      return state.panel;
    },
  }));
  $("settingsIcon").setAttribute("d", SETTINGS_ICON);
  render();
  connect();
  document.documentElement.classList.remove("native-loading");
}

// What the page tests read; nothing here changes the page.
window.tovelCuePage = {
  model: model,
  get panel() {
    return state.panel;
  },
  get connected() {
    return state.connected;
  },
  get hasBridge() {
    return hasBridge;
  },
  active: function () {
    return score ? score.activeRows() : [];
  },
};

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
