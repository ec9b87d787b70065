// Tovel EQ page: audition: hold a button to hear one band, drag sideways to sweep it.

import { app, bid, clamp, present, val } from "./state.js";
import { begin, end, noop, request } from "./call-road.js";
import { change, set } from "./sync.js";
import { area } from "./geometry.js";
import { refresh } from "./refresh.js";

var audition = { timer: 0, sweep: false, startX: 0, startFreq: 0, pointerId: null };

function startAudition(n, e) {
  stopAudition();
  if (n <= 0 || !present(n)) return;
  var solos = [];
  for (var k = 1; k <= 24; k++) if (present(k) && val(bid(k, "solo")) >= 0.5) solos.push([bid(k, "solo"), 0]);
  if (solos.length) change(solos);
  app.auditionBand = n;
  audition.sweep = false;
  audition.startX = e ? e.clientX : 0;
  audition.startFreq = val(bid(n, "freq"), 1000);
  audition.pointerId = e ? e.pointerId : null;
  var send = function () {
    request("audition", { band: n, active: true }, false).catch(function () { stopAudition(); });
  };
  send();
  audition.timer = setInterval(send, 250);
  refresh();
}
function auditionMove(e) {
  if (app.auditionBand < 0 || audition.pointerId === null || e.pointerId !== audition.pointerId) return;
  var dx = e.clientX - audition.startX;
  if (!audition.sweep && Math.abs(dx) > 2) { audition.sweep = true; begin(); }
  if (audition.sweep) set(bid(app.auditionBand, "freq"), clamp(audition.startFreq * Math.pow(1000, dx / (area.w * app.layout.scale)), 20, 20000));
}
export function stopAudition() {
  if (app.auditionBand < 0) return;
  clearInterval(audition.timer);
  app.auditionBand = -1;
  audition.pointerId = null;
  request("audition", { active: false }, false).catch(noop);
  if (audition.sweep) { audition.sweep = false; end(); }
  refresh();
}
app.stopAudition = stopAudition;

export function bindAuditionButton(button, bandOf) {
  button.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    e.preventDefault();
    try { button.setPointerCapture(e.pointerId); } catch (err) { /* synthetic */ }
    startAudition(bandOf(), e);
  });
  button.addEventListener("pointermove", auditionMove);
  ["pointerup", "pointercancel", "lostpointercapture", "pointerleave"].forEach(function (type) {
    button.addEventListener(type, function (e) {
      if (type === "pointerleave" && audition.pointerId === e.pointerId && button.hasPointerCapture && button.hasPointerCapture(e.pointerId)) return;
      if (app.auditionBand >= 0 && (audition.pointerId === null || audition.pointerId === e.pointerId)) stopAudition();
    });
  });
  button.addEventListener("keydown", function (e) {
    if ((e.key === " " || e.key === "Enter") && !e.repeat) { e.preventDefault(); startAudition(bandOf(), null); }
  });
  button.addEventListener("keyup", function (e) {
    if (e.key === " " || e.key === "Enter") { e.preventDefault(); stopAudition(); }
  });
}
