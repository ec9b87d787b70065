// Tovel EQ page: the output meters, their fall, held peaks and readouts.

import { $, app, clamp, num, setText } from "./state.js";

var meterState = [{ shown: -100, peak: -100, peakAt: 0 }, { shown: -100, peak: -100, peakAt: 0 }];
var lastMeterMs = 0;
function stepMeters(now, raws) {
  var dt = lastMeterMs ? Math.max(0, (now - lastMeterMs) / 1000) : 0;
  lastMeterMs = now;
  for (var i = 0; i < 2; i++) {
    var m = meterState[i], raw = num(raws && raws[i], -100);
    m.shown = Math.max(raw, m.shown - 36 * dt);
    if (raw >= m.peak) { m.peak = raw; m.peakAt = now; }
    else {
      var since = now - m.peakAt;
      if (since > 800) m.peak = Math.max(raw, m.peak - 24 * Math.min(dt, (since - 800) / 1000));
    }
  }
}
function meterText(db) { return db < -90 ? "−∞" : db.toFixed(1); }
export function updateMeters() {
  stepMeters(performance.now(), app.frame && app.frame.meters);
  ["l", "r"].forEach(function (side, i) {
    var m = meterState[i], bar = $("meter-" + side);
    bar.firstElementChild.style.setProperty("--level", clamp((m.shown + 60) / 60, 0, 1).toFixed(4));
    bar.lastElementChild.style.bottom = clamp((m.peak + 60) / 60, 0, 1) * 100 + "%";
    setText($("meter-" + side + "-text"), meterText(m.shown));
  });
}
export function clearPeaks() { meterState.forEach(function (m) { m.peak = -100; }); updateMeters(); }
app.meters = { state: meterState, step: stepMeters, text: meterText, clear: clearPeaks };
