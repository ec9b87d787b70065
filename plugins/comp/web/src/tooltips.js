// Tooltips: 550 ms after the pointer comes over a control, below it when it fits, else above.
import { tooltip } from "../../../../shell/web/modules/tooltips.js";
import { tip } from "./texts.js";
import { $, app } from "./state.js";

var tips = tooltip({
  node: function () { return $("tooltip"); },
  delayMs: 550,
  text: tip,
  off: function () { return app.ui.tips === "off"; },
  place: function (tip, r) {
    var below = r.bottom + 6 + tip.offsetHeight < window.innerHeight;
    tip.style.left = Math.max(4, Math.min(window.innerWidth - tip.offsetWidth - 4, r.left)) + "px";
    tip.style.top = (below ? r.bottom + 6 : r.top - tip.offsetHeight - 6) + "px";
  },
  hideOnBlur: true,
});
export var hideTip = tips.hide;
export var wireTips = tips.wire;
