// Tooltips: shown after a pause over an element with a tip, in the tips' language.

import { t } from "./texts.js";
import { $, clamp, setText, setStyle } from "./helpers.js";
import { app, page } from "./state.js";

var tip = { target: null, timer: 0 };
function hideTooltip() {
  clearTimeout(tip.timer);
  tip.target = null;
  var node = $("tooltip");
  if (node && !node.hidden) node.hidden = true;
}
function onPointerOver(e) {
  var target = e.target.closest ? e.target.closest("[data-tip]") : null;
  if (!target || app.ui.tips === "off" || target === tip.target) return;
  hideTooltip();
  tip.target = target;
  tip.timer = setTimeout(function () { showTooltip(target); }, 550);
}
function onPointerOut(e) {
  if (!tip.target) return;
  if (e.relatedTarget && tip.target.contains(e.relatedTarget)) return;
  if (e.target === tip.target || tip.target.contains(e.target)) hideTooltip();
}
function showTooltip(target) {
  if (!document.body.contains(target) || app.ui.tips === "off" || tip.target !== target) return;
  var node = $("tooltip");
  var host = target.closest("dialog") || $("app");
  if (node.parentNode !== host) host.appendChild(node);
  var lang = app.ui.tips === "follow" ? app.ui.language : app.ui.tips;
  setText(node, t(target.getAttribute("data-tip"), lang));
  node.hidden = false;
  var s = page.scale || 1;
  var hostRect = host.getBoundingClientRect(), r = target.getBoundingClientRect();
  var width = node.offsetWidth, height = node.offsetHeight;
  var left = (r.left - hostRect.left) / s;
  left = clamp(left, 8, Math.max(8, hostRect.width / s - width - 8));
  var bottomLimit = Math.min(hostRect.bottom, window.innerHeight);
  var top = r.bottom + 8 * s + height * s <= bottomLimit ? (r.bottom - hostRect.top) / s + 8 : (r.top - hostRect.top) / s - 8 - height;
  setStyle(node, "left", left + "px");
  setStyle(node, "top", Math.max(4, top) + "px");
}

export { hideTooltip, onPointerOver, onPointerOut };
