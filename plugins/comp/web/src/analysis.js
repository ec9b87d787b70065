// The listening assistant's panel: status, progress, result, and its commands.
import { ENGINES, lang, seconds, tr } from "./texts.js";
import { $, app, num } from "./state.js";
import { callShowing } from "./call-road.js";
import { applyState } from "./redraw.js";

// Analysis panel.
function status() {
  var l = app.state.listen || {};
  return app.requestStatus || l.status || "idle";
}
var BUSY = ["starting", "waiting", "capturing", "analysing", "cancelling", "applying", "restoring"];
export function updateAnalysis() {
  var l = app.state.listen || {}, st = status(), busy = BUSY.indexOf(st) >= 0;
  var b = $("analyze"), text;
  var secs = num(l.seconds) ? l.seconds : 0;
  if (st === "starting") text = tr("Starting…");
  else if (st === "waiting") text = tr("Waiting for input");
  else if (st === "capturing") text = seconds(Math.max(0, 5 - secs).toFixed(1));
  else if (st === "analysing") text = tr("ANALYZE") + "…";
  else if (st === "applied") text = tr("ANALYZE") + " ✓";
  else text = tr("ANALYZE");
  b.textContent = text;
  b.classList.toggle("active", busy || st === "applied");
  $("analysis-progress").hidden = !busy;
  $("analysis-progress").classList.toggle("indeterminate", busy && st !== "capturing" && st !== "waiting");
  $("analysis-bar").style.width = st === "capturing" ? (Math.max(0, Math.min(1, l.progress || 0)) * 100).toFixed(1) + "%" : "0%";
  var pt = $("analysis-progress-text");
  pt.hidden = !busy;
  if (st === "starting") pt.textContent = tr("Starting…");
  else if (st === "waiting") pt.textContent = tr("Play audio in your DAW. Capture begins when input arrives.");
  else if (st === "capturing") pt.textContent = tr("Capturing") + " · " + secs.toFixed(1) + " / 5.0 s";
  else if (st === "cancelling") pt.textContent = tr("Cancelling…");
  else pt.textContent = tr("Measuring target compression…");
  $("listen-start").hidden = busy;
  $("listen-start").disabled = !app.native;
  $("listen-reuse").hidden = busy;
  $("listen-reuse").disabled = !app.native || !l.hasCapture;
  $("listen-stop").hidden = st !== "capturing";
  $("listen-stop").disabled = secs < 1;
  $("listen-cancel").hidden = !busy;
  $("listen-cancel").disabled = !!app.requestStatus || st === "cancelling";
  $("listen-apply").hidden = busy || !l.ready || !!l.applied;
  $("listen-restore").hidden = busy || !l.canRestore;
  $("target").disabled = busy;
  var res = $("analysis-result"), show = ["ready", "applied", "review", "error"].indexOf(st) >= 0;
  res.hidden = !show;
  if (show) {
    if (l.ready) {
      $("analysis-result-line").textContent = tr(l.applied ? "Applied" : "Ready to apply") + " · " + (ENGINES[l.mode] || "") + " · GR " + (num(l.gr) ? l.gr.toFixed(1) : "0.0") + " dB · Δ " + (num(l.level) ? l.level.toFixed(1) : "0.0") + " dB";
      $("analysis-result-note").textContent = l.applied ? "" : tr("Parameters changed during measurement; your settings were preserved.");
    } else {
      $("analysis-result-line").textContent = lang() === "zh" ? String(l.message || "") : "Try another passage";
      $("analysis-result-note").textContent = "";
    }
  }
  $("analysis-preview").hidden = app.native;
}
export function analysisError(text) {
  var e = $("analysis-error");
  e.textContent = text || "";
  e.hidden = !text;
}
export function listenCommand(command, data, pageStatus) {
  if (app.requestStatus) return Promise.resolve();
  analysisError("");
  app.requestStatus = pageStatus;
  updateAnalysis();
  return callShowing(command, data).then(function (s) {
    app.requestStatus = null;
    applyState(s);
  }, function (e) {
    app.requestStatus = null;
    analysisError(e.message);
    updateAnalysis();
  });
}
export function startAnalysis(reuse) {
  if (!app.native || app.requestStatus) return;
  var st = (app.state.listen || {}).status;
  if (["waiting", "capturing", "analysing", "cancelling"].indexOf(st) >= 0) return;
  var text = $("target").value.trim(), v = /^[-+]?(\d+\.?\d*|\.\d+)$/.test(text) ? parseFloat(text) : NaN;
  if (!isFinite(v) || v < 0.5 || v > 24) {
    analysisError(lang() === "zh" ? "目标必须在 0.5 至 24 dB 之间。" : "Target must be between 0.5 and 24 dB.");
    return;
  }
  listenCommand("listenStart", { target: v, reuse: !!reuse }, "starting");
}
