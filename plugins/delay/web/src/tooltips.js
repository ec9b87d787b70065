// Tooltips: 300 ms after the pointer enters a control, below it and centred, kept inside the
// window; they stay while the pointer is inside and hide when it leaves.
import { tooltip } from "../../../../shell/web/modules/tooltips.js";
import { $, model } from "./state.js";
import { tipText } from "./texts.js";

export function setupTooltips() {
  tooltip({
    node: function () { return $("tooltip"); },
    delayMs: 300,
    text: tipText,
    off: function () { return model.ui.tips === "off"; },
    place: function (tip, r) {
      var left = r.left + r.width / 2 - tip.offsetWidth / 2;
      left = Math.max(10, Math.min(left, window.innerWidth - 220));
      var top = Math.min(r.bottom + 6, window.innerHeight - tip.offsetHeight - 8);
      tip.style.left = left + "px";
      tip.style.top = top + "px";
    },
    holdOnTarget: true,
    pressCapture: true,
  }).wire();
}
