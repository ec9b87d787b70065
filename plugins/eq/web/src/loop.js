// Tovel EQ page: the animation loop: a paint every animation frame, every 16 ms while hidden.

import { app } from "./state.js";
import { drawPlot } from "./plot.js";

export function loop() {
  if (document.hidden || !window.requestAnimationFrame) {
    setTimeout(function () { paintOnce(); loop(); }, 16);
  } else {
    window.requestAnimationFrame(function () { paintOnce(); loop(); });
  }
}
function paintOnce() {
  if (!app.ready) return;
  var t0 = performance.now();
  drawPlot();
  app.lastPaintMs = performance.now() - t0;
  if (app.paintSamples) app.paintSamples.push(app.lastPaintMs);
}
