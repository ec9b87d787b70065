// Tovel EQ page: the selected band's dynamics section and its gain-reduction meter.

import { $, app, bid, clamp, isCut, num, present, setText, val } from "./state.js";
import { t } from "./texts.js";
import { begin, end } from "./call-road.js";
import { set } from "./sync.js";
import { isLegacy, shownReduction } from "./response.js";

export function dynamicsOn(n) { return n > 0 && val(bid(n, "dynamic")) >= 0.5 && !isLegacy(n); }

export function updateDynamics() {
  var n = app.selected, has = n > 0 && present(n), cut = has && isCut(n), on = has && dynamicsOn(n) && !cut;
  var power = $("dyn-power");
  power.setAttribute("aria-pressed", String(on));
  power.disabled = !has || cut;
  var auto = has && val(bid(n, "dyn_auto"), 1) >= 0.5, up = has && val(bid(n, "dyn_upward")) >= 0.5;
  [["dyn-auto", auto], ["dyn-manual", !auto], ["dyn-down", !up], ["dyn-up", up]].forEach(function (p) {
    var b = $(p[0]);
    b.setAttribute("aria-pressed", String(has && p[1]));
    b.disabled = !on;
  });
  var sc = $("dyn-sc");
  sc.setAttribute("aria-pressed", String(on && val(bid(n, "dyn_ext")) >= 0.5));
  sc.disabled = !has || cut;
  $("dynamics").classList.toggle("paused", cut);
  $("dynamics").classList.toggle("disabled", !has);
  var status = "";
  if (has) {
    if (cut) status = "切除滤波器不支持动态";
    else if (isLegacy(n) && val(bid(n, "dynamic")) >= 0.5) status = "旧工程动态暂停，点击开关启用";
    else if (!on) status = "已关闭";
  }
  $("dyn-status").dataset.key = status;
  setText($("dyn-status"), status ? t(status) : "");
}

var dynText = { shown: 0, at: 0, last: 0, band: -1, det: -120, detAt: 0 };
export function updateDynamicsMeters() {
  var n = app.selected, f = app.frame || {}, now = performance.now();
  var active = n > 0 && present(n) && !isLegacy(n) && val(bid(n, "enabled")) >= 0.5 && val(bid(n, "dynamic")) >= 0.5 && !isCut(n) && val("global_bypass") < 0.5 && app.auditionBand < 0;
  var key = String(n);
  var red = active ? (shownReduction[n] !== undefined ? shownReduction[n] : num((f.dynamicReduction || {})[key], 0)) : 0;
  var gr = $("dyn-gr");
  gr.firstElementChild.style.width = clamp(Math.abs(red) / 24, 0, 1) * 100 + "%";
  gr.lastElementChild.style.left = clamp(val(bid(n, "dyn_range"), 6) / 24, 0, 1) * 100 + "%";
  var dt = dynText.at ? Math.min(0.25, (now - dynText.at) / 1000) : 0;
  dynText.at = now;
  var target = Math.abs(red), tau = target > dynText.shown ? 0.08 : 0.45;
  dynText.shown += (target - dynText.shown) * (1 - Math.exp(-dt / tau));
  if (!active) dynText.shown = 0;
  if (!active || n !== dynText.band || now - dynText.last >= 100) {
    dynText.last = now;
    dynText.band = n;
    setText($("dyn-gr-text"), dynText.shown < 0.05 ? "" : (red < 0 ? "+" : "−") + dynText.shown.toFixed(1) + " dB");
  }
  var level = active ? num((f.dynamicDetector || {})[key], -120) : -120;
  var det = $("dyn-det");
  det.firstElementChild.style.width = clamp((level + 90) / 96, 0, 1) * 100 + "%";
  var auto = n > 0 && val(bid(n, "dyn_auto"), 1) >= 0.5;
  var thr = auto ? num((f.dynamicThreshold || {})[key], -24) : val(bid(n, "dyn_threshold"), -24);
  det.lastElementChild.style.left = clamp((thr + 90) / 96, 0, 1) * 100 + "%";
  det.lastElementChild.hidden = auto;
  var ddt = dynText.detAt ? (now - dynText.detAt) / 1000 : 0;
  dynText.detAt = now;
  dynText.det = level >= dynText.det ? level : Math.max(level, dynText.det - 18 * ddt);
  setText($("dyn-det-text"), dynText.det <= -90 ? "−∞" : dynText.det.toFixed(1));
}

export function scToggle() {
  var n = app.selected;
  if (n <= 0 || isCut(n)) return;
  var next = val(bid(n, "dyn_ext")) < 0.5, legacy = isLegacy(n);
  begin();
  if (legacy) app.linearLegacyMask &= ~(1 << (n - 1));
  if (next && (val(bid(n, "dynamic")) < 0.5 || legacy)) set(bid(n, "dynamic"), 1);
  set(bid(n, "dyn_ext"), next ? 1 : 0);
  end();
}
