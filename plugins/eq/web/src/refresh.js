// Tovel EQ page: redrawing the whole page from the application state.

import { $, app, bandCount, bid, clamp, present, setText, val } from "./state.js";
import { t } from "./texts.js";
import { updateMeters } from "./meters.js";
import { drawPlot, pianoOn } from "./plot.js";
import { knobs } from "./knobs.js";
import { updateDynamics, updateDynamicsMeters } from "./dynamics.js";
import { glyph, pickerChoices, updateToolbar } from "./toolbar.js";
import { renderBandList } from "./band-list.js";
import { ioTab, renderHelp, renderPresetList, renderSettings } from "./settings.js";

function pressed(id, on) { $(id).setAttribute("aria-pressed", String(!!on)); }

export function refresh() {
  if (!app.ready) return;
  var root = document.documentElement;
  root.setAttribute("data-theme", app.ui.theme === "dark" ? "dark" : "light");
  root.setAttribute("lang", app.ui.language === "en" ? "en" : "zh");
  document.querySelectorAll("[data-text]").forEach(function (el) { setText(el, t(el.dataset.text)); });
  document.querySelectorAll("[data-label]").forEach(function (el) { el.setAttribute("aria-label", t(el.dataset.label)); });
  setText($("preset-name"), app.preset);
  $("dirty-dot").hidden = !app.dirty;
  $("undo").disabled = !app.canUndo;
  $("redo").disabled = !app.canRedo;
  pressed("ab-a", app.ab === "A");
  pressed("ab-b", app.ab === "B");
  pressed("auto-gain", val("auto_gain") >= 0.5);
  pressed("phase", val("phase_invert") >= 0.5);
  pressed("bypass", val("global_bypass") >= 0.5);
  var character = clamp(val("character_mode") | 0, 0, 2);
  $("box").setAttribute("data-character", ["clean", "tube", "discrete"][character]);
  Array.prototype.forEach.call($("characters").children, function (b) { b.setAttribute("aria-pressed", String(Number(b.dataset.character) === character)); });
  pressed("spectrum-toggle", app.ui.spectrum);
  pressed("peaks-toggle", app.ui.spectrumGrab);
  var range = app.ui.range;
  setText($("range-button"), range === "auto" ? "Auto" : "±" + (Number(range) || 12) + " dB");
  var count = bandCount();
  $("add-band").disabled = count >= 24;
  pressed("piano-toggle", pianoOn());

  var n = app.selected;
  ["kr-type", "kr-placement"].forEach(function (id) {
    var b = $(id), field = b.dataset.field, has = n > 0 && present(n);
    b.disabled = !has;
    var i = has ? clamp(val(bid(n, field)) | 0, 0, 4) : 0;
    var caption = field === "type" ? t("滤波类型") : t("声道位置");
    var name = has ? pickerChoices(field)[i] : "—";
    // rewritten only on a change: replacing the children under the pointer would eat its click
    var sig = [field === "type" && has ? i : -1, caption, name].join("|");
    if (b._sig === sig) return;
    b._sig = sig;
    b.innerHTML = (field === "type" && has ? glyph(i) : "") + '<span class="picker-caption"></span><span class="picker-value"></span>';
    b.querySelector(".picker-caption").textContent = caption;
    b.querySelector(".picker-value").textContent = name;
  });

  // input/output section
  var linked = !!app.ui.outputLink;
  if (linked && (app.ioMode === "outL" || app.ioMode === "outR")) app.ioMode = "out";
  if (!linked && app.ioMode === "out") app.ioMode = "outL";
  var tabs = linked ? ["IN", "OUT"] : ["IN", "L", "R"];
  var tabEl = $("io-tabs");
  if (tabEl._sig !== tabs.join()) {
    tabEl._sig = tabs.join();
    tabEl.textContent = "";
    tabs.forEach(function (name) {
      var b = document.createElement("button");
      b.type = "button";
      b.textContent = name;
      b.dataset.tab = name;
      b.addEventListener("click", function () { ioTab(name); });
      tabEl.appendChild(b);
    });
  }
  var active = { in: "IN", out: "OUT", outL: "L", outR: "R" }[app.ioMode];
  Array.prototype.forEach.call(tabEl.children, function (b) { b.setAttribute("aria-pressed", String(b.dataset.tab === active)); });
  pressed("io-link", linked);
  document.querySelector('[data-knob="input"]').hidden = app.ioMode !== "in";
  document.querySelector('[data-knob="outputL"]').hidden = !(app.ioMode === "out" || app.ioMode === "outL");
  document.querySelector('[data-knob="outputR"]').hidden = app.ioMode !== "outR";

  knobs.forEach(function (k) { k.update(); });
  updateDynamics();
  updateDynamicsMeters();
  updateToolbar();
  updateMeters();
  renderSettings();
  renderBandList();
  if ($("presets-dialog").open) renderPresetList();
  if ($("help-dialog").open) renderHelp();
  drawPlot();
}
app.refresh = refresh;
