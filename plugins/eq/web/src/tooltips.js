// Tovel EQ page: tooltips: the tip in the chosen tip language, and where it shows: at once,
// centred under the control, none while a dialog is open.

import { tooltip } from "../../../../shell/web/modules/tooltips.js";
import { $, app, clamp, dialogOpen } from "./state.js";
import { T } from "./texts.js";

function tipText(key) {
  var lang = app.ui.tips === "follow" || !app.ui.tips ? (app.ui.language === "en" ? "en" : "zh") : app.ui.tips;
  var plain = key.replace(/^band\d+_/, "band_");
  var d = T.tips[plain] || T.tips[key];
  if (d) return lang === "zh" ? d[0] : d[1];
  if (lang !== "zh" && T.en[key] !== undefined) return T.en[key];
  return key;
}
app.tipText = tipText;
var tips = tooltip({
  node: function () { return $("tooltip"); },
  delayMs: 0,
  text: tipText,
  off: function () { return app.ui.tips === "off" || dialogOpen(); },
  skip: function (el) { return !el.dataset.tip; },
  place: function (tip, r) {
    var s = app.layout.scale;
    var cx = (r.left + r.width / 2 - app.layout.left) / s, bottom = (r.bottom - app.layout.top) / s;
    var w = tip.offsetWidth;
    tip.style.left = clamp(cx - w / 2, 10, 1090 - w) + "px";
    tip.style.top = Math.min(700, bottom + 6) + "px";
  },
  holdOnTarget: true,
  keepOnLeave: true,
  pressCapture: true,
});
export var hideTooltip = tips.hide;
export var wireTooltips = tips.wire;
