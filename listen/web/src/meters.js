// The input and output meters with their peaks, the level strip and the mini console's bars.

import { $, fin, clamp, setText, setClass, setStyle, setLevel } from "./helpers.js";
import { app, role } from "./state.js";
import { cssVar } from "./knobs.js";

var peaks = { input: -100, output: -100 };
var levelHistory = [];
function meterPos(db) { return clamp((db + 60) / 60, 0, 1); }
function dbOf(v) { return fin(v) ? v : -100; }
function dbText(v) { return v <= -99 ? "−∞" : v.toFixed(1); }

var meterNodes = null;
function feedMeters(m) {
  var levels = { input: dbOf(m.input), output: dbOf(m.output) };
  if (!meterNodes) {
    meterNodes = ["input", "output"].map(function (key) {
      var meter = document.querySelector('.meter[data-meter="' + key + '"]');
      return { key: key, fill: meter.querySelector(".meter-fill"), peak: meter.querySelector(".meter-peak"), readout: meter.querySelector(".meter-readout") };
    });
  }
  meterNodes.forEach(function (nodes) {
    var key = nodes.key, v = levels[key];
    peaks[key] = Math.max(peaks[key], v);
    setLevel(nodes.fill, meterPos(v));
    setStyle(nodes.peak, "bottom", (meterPos(peaks[key]) * 100).toFixed(2) + "%");
    setStyle(nodes.peak, "opacity", peaks[key] > -60 ? "0.8" : "0");
    setText(nodes.readout, dbText(peaks[key] > -99 ? peaks[key] : v));
    setClass(nodes.readout, "clipped", peaks[key] > -0.1);
  });
  levelHistory.push(levels);
  if (levelHistory.length > 140) levelHistory.shift();
  drawStrip();
  var mic = dbOf(m.studioMic);
  setLevel($("mic-level-bar"), meterPos(mic));
  setLevel($("io-mic-bar"), meterPos(mic));
  setText($("io-mic-text"), mic <= -99 ? "−∞" : mic.toFixed(1) + " dB");
  setLevel($("mini-in"), meterPos(levels.input));
  setLevel($("mini-out"), meterPos(levels.output));
}

function resetPeaks() {
  peaks.input = -100;
  peaks.output = -100;
  feedMeters({ input: -100, output: -100, studioMic: -100 });
}

// The strip's size is read after a layout (and on a role change), never per frame, where
// reading it would force a layout after every frame's writes.
var stripSize = null;
// The video grid forgets the size on a role change, which moves the strip.
function forgetStripSize() { stripSize = null; }
function drawStrip(measure) {
  var canvas = $("level-strip");
  if (!canvas || app.ui.collapsed) return;
  if (measure || !stripSize) stripSize = { w: canvas.clientWidth, h: canvas.clientHeight, role: role() };
  var w = stripSize.w, h = stripSize.h;
  if (!w || !h) return;
  var ratio = Math.min(2, window.devicePixelRatio || 1);
  var bw = Math.round(w * ratio), bh = Math.round(h * ratio);
  if (canvas.width !== bw || canvas.height !== bh) { canvas.width = bw; canvas.height = bh; }
  var g = canvas.getContext("2d");
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  g.strokeStyle = "rgba(255,255,255,0.08)"; g.lineWidth = 1;
  g.beginPath(); g.moveTo(0, h / 2); g.lineTo(w, h / 2); g.stroke();
  if (levelHistory.length < 2) return;
  var line = function (key, colour, width) {
    g.strokeStyle = colour; g.lineWidth = width;
    g.beginPath();
    levelHistory.forEach(function (p, i) {
      var x = (i / (levelHistory.length - 1)) * w, y = h - meterPos(p[key]) * (h - 6) - 3;
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    });
    g.stroke();
  };
  line("input", cssVar("--muted", "#8a8680"), 1.2);
  line("output", cssVar("--knob-accent", "") || "#386a84", 2);
}

export { feedMeters, resetPeaks, forgetStripSize, drawStrip };
