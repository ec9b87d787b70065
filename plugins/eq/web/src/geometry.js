// Tovel EQ page: the plot's axes and the band colours.

import { PLOT_H, PLOT_W, STOPS } from "./constants.js";
import { app, bid, clamp, val } from "./state.js";

export var area = { x: 36, y: 22, w: PLOT_W - 76, h: PLOT_H - 50 };
export function xOf(f) { return area.x + (Math.log(f / 20) / Math.log(1000)) * area.w; }
export function fOf(x) { return 20 * Math.pow(1000, (x - area.x) / area.w); }
export function yOf(db, R) { return area.y + area.h * (0.5 - db / (2 * R)); }
function hex(c) { return [parseInt(c.slice(1, 3), 16), parseInt(c.slice(3, 5), 16), parseInt(c.slice(5, 7), 16)]; }
var STOP_RGB = STOPS.map(hex);
export function light() { return app.ui.theme !== "dark"; }
function stopColour(i) {
  var c = STOP_RGB[i], m = light() ? 0.78 : 1;
  return "rgb(" + Math.round(c[0] * m) + "," + Math.round(c[1] * m) + "," + Math.round(c[2] * m) + ")";
}
function colourAt(f, alpha) {
  var pos = clamp(Math.log(f / 20) / Math.log(1000), 0, 1) * 9, i = Math.min(8, Math.floor(pos)), u = pos - i;
  var a = STOP_RGB[i], b = STOP_RGB[i + 1], m = light() ? 0.78 : 1;
  var rgb = [0, 1, 2].map(function (k) { return Math.round((a[k] + (b[k] - a[k]) * u) * m); });
  return alpha === undefined ? "rgb(" + rgb.join(",") + ")" : "rgba(" + rgb.join(",") + "," + alpha + ")";
}
export function bandColour(n, alpha) { return colourAt(val(bid(n, "freq"), 1000), alpha); }
export function gradient(ctx, alpha) {
  var g = ctx.createLinearGradient(area.x, 0, area.x + area.w, 0);
  for (var i = 0; i < 10; i++) {
    var c = stopColour(i);
    g.addColorStop(i / 9, alpha === undefined ? c : c.replace("rgb(", "rgba(").replace(")", "," + alpha + ")"));
  }
  return g;
}
app.colourAt = colourAt;
