// Tovel EQ page: the header (presets, A/B), the input/output tabs, the settings and help dialogs,
// the preset list and the placing of dialogs.

import { $, app, num, setText, val } from "./state.js";
import { t, T } from "./texts.js";
import { command, noop, request } from "./call-road.js";
import { dropHeld, hold, postSmoother, preSmoother } from "./spectrum.js";
import { endFocus } from "./peaks.js";
import { closePopup } from "./toolbar.js";
import { hideTooltip } from "./tooltips.js";
import { refresh } from "./refresh.js";
import { fit } from "./fit.js";

export function stepPreset(delta) {
  var list = app.presets || [];
  if (!list.length) return;
  var i = list.findIndex(function (p) { return p.name === app.preset; });
  var next = i < 0 ? (delta > 0 ? 0 : list.length - 1) : (i + delta + list.length) % list.length;
  command("loadPreset", { id: list[next].id });
}

export function preference(key, value) {
  hideTooltip();
  app.ui[key] = value;
  refresh();
  var p = request("ui", (function () { var o = {}; o[key] = value; return o; })(), true);
  p.then(function () { if (key === "scale") fit(); }, noop);
  return p;
}

export function analyserPreference(key, value) {
  endFocus();
  if (key === "spectrumPre" || key === "spectrumPost" || key === "spectrumResolution") dropHeld();
  return preference(key, value);
}

export function setHold(on) {
  hold.on = on;
  if (on) { hold.post = postSmoother.values.slice(); hold.pre = preSmoother.values.slice(); }
  else dropHeld();
  $("an-hold").setAttribute("aria-pressed", String(on));
}

export function bindHoldButton() {
  var b = $("an-hold"), pressAt = 0, before = false, pressed = false;
  b.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    pressed = true;
    pressAt = performance.now();
    before = hold.on;
    setHold(true);
  });
  b.addEventListener("pointerup", function () {
    if (!pressed) return;
    pressed = false;
    setHold(performance.now() - pressAt < 250 ? !before : before);
  });
  b.addEventListener("pointercancel", function () { if (pressed) { pressed = false; setHold(before); } });
  b.addEventListener("click", function (e) { if (e.detail === 0) setHold(!hold.on); });
  window.addEventListener("blur", function () { if (pressed) { pressed = false; setHold(before); } });
}

function linearLatencyText() {
  if (val("eq_mode") < 0.5) return t("关闭");
  var f = app.frame || {}, q = app.linearQuality;
  var lat = Array.isArray(f.linearLatencies) && typeof f.linearLatencies[q] === "number" ? f.linearLatencies[q] : num(f.latency, 0);
  var rate = num(f.sampleRate, 48000) || 48000;
  return t("当前延迟") + " " + lat + " samples · " + ((lat / rate) * 1000).toFixed(1) + " ms";
}

export function chooseQuality(q) {
  app.pendingQuality = q;
  app.linearQuality = q;
  refresh();
  command("linearQuality", { quality: q }).then(function (answer) {
    if (!answer) { app.pendingQuality = null; return; }
    app.linearQuality = q;
    if (answer.linearQuality === q) app.pendingQuality = null;
    refresh();
  });
}

function setIoMode(mode) { app.ioMode = mode; refresh(); }
export function ioTab(tab) {
  var showsOutput = app.ioMode !== "in";
  if (tab === "IN") setIoMode(showsOutput ? "in" : app.ui.outputLink ? "out" : "outL");
  else if (tab === "OUT") setIoMode(app.ioMode === "out" ? "in" : "out");
  else setIoMode(tab === "L" ? "outL" : "outR");
}

function segmented(container, options, current, onPick) {
  var sig = JSON.stringify([options.map(function (o) { return o[1]; }), app.ui.language]);
  if (container._sig !== sig) {
    container._sig = sig;
    container.textContent = "";
    options.forEach(function (o) {
      var b = document.createElement("button");
      b.type = "button";
      b.dataset.value = JSON.stringify(o[0]);
      b.textContent = t(o[1]);
      b.addEventListener("click", function () { onPick(o[0]); });
      container.appendChild(b);
    });
  }
  Array.prototype.forEach.call(container.children, function (b) { b.setAttribute("aria-pressed", String(b.dataset.value === JSON.stringify(current))); });
}

function fillSelect(sel, options, current) {
  var sig = JSON.stringify([options, app.ui.language]);
  if (sel._sig !== sig) {
    sel._sig = sig;
    sel.textContent = "";
    options.forEach(function (o) {
      var opt = document.createElement("option");
      opt.value = JSON.stringify(o[0]);
      opt.textContent = t(o[1]);
      sel.appendChild(opt);
    });
  }
  sel.value = JSON.stringify(current);
}

export function renderSettings() {
  $("linear-enable").checked = val("eq_mode") >= 0.5;
  fillSelect($("linear-quality"), [[0, "日常"], [1, "高精度"], [2, "极限"]], app.linearQuality);
  setText($("linear-note"), linearLatencyText());
  segmented($("set-theme"), [["light", "浅色"], ["dark", "深色"]], app.ui.theme === "dark" ? "dark" : "light", function (v) { preference("theme", v); });
  segmented($("set-language"), [["en", "English"], ["zh", "中文"]], app.ui.language === "en" ? "en" : "zh", function (v) { preference("language", v); });
  var sc = num(Number(app.ui.scale), 1), scales = [0.85, 1, 1.15, 1.25, 1.5];
  segmented($("set-scale"), scales.map(function (s) { return [s, Math.round(s * 100) + " %"]; }), scales.find(function (s) { return Math.abs(s - sc) < 0.005; }) || null, function (v) { preference("scale", v); });
  segmented($("set-tips"), [["follow", "跟随界面"], ["zh", "中文提示"], ["en", "英文提示"], ["off", "关闭提示"]], app.ui.tips || "follow", function (v) { preference("tips", v); });
  $("an-pre").setAttribute("aria-pressed", String(!!app.ui.spectrumPre));
  $("an-post").setAttribute("aria-pressed", String(!!app.ui.spectrumPost));
  $("an-grab").setAttribute("aria-pressed", String(!!app.ui.spectrumGrab));
  $("an-hold").setAttribute("aria-pressed", String(hold.on));
  fillSelect($("an-range"), [[60, "60 dB"], [90, "90 dB"], [120, "120 dB"]], num(Number(app.ui.spectrumRange), 90));
  fillSelect($("an-resolution"), [[0, "低 · 2048"], [1, "中 · 4096"], [2, "高 · 8192"], [3, "最高 · 16384"]], num(Number(app.ui.spectrumResolution), 2));
  fillSelect($("an-speed"), [[0, "快"], [1, "中"], [2, "慢"]], num(Number(app.ui.spectrumSpeed), 1));
  fillSelect($("an-tilt"), [[0, "0 dB/oct"], [1.5, "1.5 dB/oct"], [3, "3 dB/oct"], [4.5, "4.5 dB/oct"], [6, "6 dB/oct"]], num(Number(app.ui.spectrumTilt), 0));
}

export function renderHelp() {
  var body = $("help-body"), lang = app.ui.language === "en" ? "en" : "zh", sections = T.help[lang];
  if (body._lang === lang && body.childNodes.length) return;
  body._lang = lang;
  body.textContent = "";
  sections.forEach(function (s) {
    var h = document.createElement("h3");
    h.textContent = s[0];
    var p = document.createElement("p");
    p.textContent = s[1];
    body.appendChild(h);
    body.appendChild(p);
  });
}

export function renderPresetList() {
  var list = $("preset-list"), q = $("preset-search").value.toLowerCase();
  // rebuilt only when something shown changed: a rebuild under the pointer would eat its click
  var sig = JSON.stringify([q, app.preset, app.presets]);
  if (list._sig === sig) return;
  list._sig = sig;
  list.textContent = "";
  (app.presets || []).forEach(function (p) {
    if (q && String(p.name).toLowerCase().indexOf(q) < 0) return;
    var b = document.createElement("button");
    b.type = "button";
    b.className = "preset-item";
    b.textContent = p.name; // user preset names are shown as text
    if (p.name === app.preset) b.setAttribute("aria-current", "true");
    b.addEventListener("click", function () {
      $("presets-dialog").close();
      command("loadPreset", { id: p.id });
    });
    list.appendChild(b);
  });
}

export function openDialog(id) {
  hideTooltip();
  closePopup(false);
  var d = $(id);
  if (id === "presets-dialog") { $("preset-search").value = ""; $("preset-list")._sig = null; renderPresetList(); }
  if (id === "help-dialog") renderHelp();
  if (id === "save-dialog") { $("save-name").value = ""; setText($("save-error"), ""); }
  if (id === "bands-dialog") $("band-rows")._sig = null;
  if (!d.open) d.showModal();
  placeDialog(d);
  refresh();
}
export function placeDialog(d) {
  d.style.transform = "translate(-50%, -50%) scale(" + app.layout.scale + ")";
}
