// Every control's handler, wired once after the first state.
import { seconds } from "./texts.js";
import { $, app, num } from "./state.js";
import { call, callShowing, notify } from "./call-road.js";
import { endGesture, oneGesture } from "./gestures.js";
import { knobs } from "./knobs.js";
import { clearHistory, clearPeaks, scheduleGraph } from "./meters.js";
import { closeMenus, fitWindow, openDialog, setPref } from "./dialogs.js";
import { analysisError, listenCommand, startAnalysis, updateAnalysis } from "./analysis.js";
import { fillPresetList, stepPreset } from "./presets.js";
import { fillManual } from "./manual.js";
import { hideTip, wireTips } from "./tooltips.js";

// ---- Wiring -------------------------------------------------------------------------
export function wire() {
  document.querySelectorAll("#engine button").forEach(function (b) {
    b.addEventListener("click", function () { oneGesture("mode", Number(b.dataset.mode)); });
  });
  $("bypass").addEventListener("click", function () { oneGesture("global_bypass", app.values.global_bypass > 0.5 ? 0 : 1); });
  $("undo").addEventListener("click", function () { callShowing("undo").catch(function () {}); });
  $("redo").addEventListener("click", function () { callShowing("redo").catch(function () {}); });
  document.querySelectorAll("#ab button").forEach(function (b) {
    b.addEventListener("click", function () { callShowing("ab", { slot: b.dataset.slot }).catch(function () {}); });
  });
  $("copy-ab").addEventListener("click", function () { callShowing("copyAB").catch(function () {}); });
  $("display-toggle").addEventListener("click", function () { setPref("history", !app.ui.history); });
  $("history-switch").addEventListener("click", function () { setPref("history", !app.ui.history); });
  $("freeze").addEventListener("click", function () { app.frozen = !app.frozen; if (!app.frozen) clearHistory(); $("freeze").setAttribute("aria-pressed", String(app.frozen)); scheduleGraph(); });
  $("span").addEventListener("click", function () { setPref("historySpan", app.ui.historySpan === 6000 ? 10000 : app.ui.historySpan === 10000 ? 2000 : 6000); });
  $("clear-peaks").addEventListener("click", clearPeaks);
  document.querySelectorAll("[data-layer]").forEach(function (box) {
    box.addEventListener("change", function () {
      var layers = Object.assign({}, app.ui.layers);
      layers[box.dataset.layer] = box.checked;
      setPref("layers", layers);
    });
  });
  document.querySelectorAll(".range-menu").forEach(function (menu) {
    var button = menu.querySelector("button"), list = menu.querySelector(".menu"), key = menu.dataset.key;
    var options = Array.prototype.slice.call(list.querySelectorAll("li"));
    function focusOn(i) { options.forEach(function (o, j) { o.classList.toggle("focused", j === i); }); list.dataset.focus = String(i); }
    button.addEventListener("click", function () {
      var wasHidden = list.hidden;
      closeMenus();
      list.hidden = !wasHidden;
      if (!list.hidden) focusOn(Math.max(0, options.findIndex(function (o) { return Number(o.dataset.value) === app.ui[key]; })));
    });
    button.addEventListener("keydown", function (ev) {
      if (list.hidden) return;
      var i = Number(list.dataset.focus || 0);
      if (ev.key === "ArrowDown") focusOn(Math.min(options.length - 1, i + 1));
      else if (ev.key === "ArrowUp") focusOn(Math.max(0, i - 1));
      else if (ev.key === "Home") focusOn(0);
      else if (ev.key === "End") focusOn(options.length - 1);
      else if (ev.key === "Escape") list.hidden = true;
      else if (ev.key === "Enter") { setPref(key, Number(options[i].dataset.value)); list.hidden = true; }
      else return;
      ev.preventDefault();
    });
    options.forEach(function (o) { o.addEventListener("click", function () { setPref(key, Number(o.dataset.value)); list.hidden = true; }); });
  });
  $("analyze").addEventListener("click", function () {
    var l = app.state.listen || {};
    $("target").value = (num(l.target) ? l.target : 4).toFixed(1);
    analysisError("");
    openDialog("analysis-dialog");
    updateAnalysis();
  });
  $("listen-start").addEventListener("click", function () { startAnalysis(false); });
  $("listen-reuse").addEventListener("click", function () { startAnalysis(true); });
  $("target").addEventListener("keydown", function (ev) { if (ev.key === "Enter") { ev.preventDefault(); startAnalysis(false); } });
  $("listen-stop").addEventListener("click", function () { listenCommand("listenStop", {}, "analysing"); });
  $("listen-cancel").addEventListener("click", function () { listenCommand("listenCancel", {}, "cancelling"); });
  $("listen-apply").addEventListener("click", function () { listenCommand("listenApply", {}, "applying"); });
  $("listen-restore").addEventListener("click", function () { listenCommand("listenRestore", {}, "restoring"); });
  $("preset-open").addEventListener("click", function () { $("preset-search").value = ""; fillPresetList(); openDialog("preset-dialog"); $("preset-search").focus(); });
  $("preset-search").addEventListener("input", fillPresetList);
  $("preset-prev").addEventListener("click", function () { stepPreset(-1); });
  $("preset-next").addEventListener("click", function () { stepPreset(1); });
  $("preset-save").addEventListener("click", function () {
    var n = $("save-name");
    n.value = app.state.preset || "";
    $("save-error").hidden = true;
    openDialog("save-dialog");
    n.focus();
    n.select();
  });
  $("save-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    call("savePreset", { name: $("save-name").value }).then(function () { $("save-dialog").close(); }, function (e) {
      $("save-error").textContent = e.message;
      $("save-error").hidden = false;
      notify(e.message, true);
    });
  });
  $("open-settings").addEventListener("click", function () { openDialog("settings-dialog"); });
  document.querySelectorAll("[data-pref]").forEach(function (seg) {
    seg.querySelectorAll("button").forEach(function (b) {
      b.addEventListener("click", function () { setPref(seg.dataset.pref, seg.dataset.pref === "scale" ? Number(b.dataset.value) : b.dataset.value); });
    });
  });
  $("reset-size").addEventListener("click", function () { setPref("scale", 1); });
  $("open-manual").addEventListener("click", function () { fillManual(); openDialog("manual-dialog"); });
  $("manual-back").addEventListener("click", function () { openDialog("settings-dialog"); });
  document.querySelectorAll("dialog").forEach(function (d) {
    d.querySelectorAll("[data-close]").forEach(function (b) { b.addEventListener("click", function () { d.close(); }); });
    d.addEventListener("click", function (ev) {
      var r = d.getBoundingClientRect();
      if (ev.target === d && (ev.clientX < r.left || ev.clientX > r.right || ev.clientY < r.top || ev.clientY > r.bottom)) d.close();
    });
    d.addEventListener("close", hideTip);
  });
  document.addEventListener("keydown", function (ev) {
    if (!(ev.ctrlKey || ev.metaKey) || ev.altKey) return;
    if (document.querySelector("dialog[open]")) return;
    var t = ev.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA")) return;
    var k = ev.key.toLowerCase();
    if (k === "z") { callShowing(ev.shiftKey ? "redo" : "undo").catch(function () {}); ev.preventDefault(); }
    else if (k === "y" && !ev.shiftKey) { callShowing("redo").catch(function () {}); ev.preventDefault(); }
  });
  window.addEventListener("blur", function () { Object.keys(knobs).forEach(function (k) { knobs[k].cancelDrag(); }); endGesture(); });
  window.addEventListener("pagehide", function () { endGesture(); });
  window.addEventListener("resize", function () { fitWindow(); scheduleGraph(); });
  $("graph").addEventListener("pointermove", function (ev) {
    var h = $("graph-hover");
    if (!app.history.length) { h.hidden = true; return; }
    var r = ev.currentTarget.getBoundingClientRect(), now = app.history[app.history.length - 1].time;
    var t = now - (1 - (ev.clientX - r.left) / r.width) * app.ui.historySpan, best = app.history[0];
    app.history.forEach(function (p) { if (Math.abs(p.time - t) < Math.abs(best.time - t)) best = p; });
    h.textContent = seconds((-(now - best.time) / 1000).toFixed(2)) + " · IN " + best.raw.input.toFixed(1) + " dBFS · OUT " + best.raw.output.toFixed(1) + " dBFS · GR " + (-best.raw.gr).toFixed(1) + " dB";
    h.hidden = false;
  });
  $("graph").addEventListener("pointerleave", function () { $("graph-hover").hidden = true; });
  wireTips();
}
