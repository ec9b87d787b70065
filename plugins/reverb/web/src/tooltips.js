// The floating tooltip: the data-tip text of the element under the pointer, after 450 ms, below
// it (above where it would leave the window) and centred; none for a disabled control.
import { tooltip } from "../../../../shell/web/modules/tooltips.js";
import { translate } from "./texts.js";

export function createTooltips(element, getLanguage) {
  const tips = tooltip({
    node: () => element,
    delayMs: 450,
    text: (key) => translate(key, getLanguage()),
    off: () => getLanguage() === "off",
    skip: (target) => target.disabled || target.getAttribute("aria-disabled") === "true",
    place: (tip, r) => {
      const t = tip.getBoundingClientRect();
      let top = r.bottom + 8;
      if (top + t.height > window.innerHeight - 12) top = r.top - 8 - t.height;
      const left = Math.max(8, Math.min(window.innerWidth - t.width - 8, r.left + r.width / 2 - t.width / 2));
      tip.style.left = left + "px";
      tip.style.top = Math.max(8, top) + "px";
    },
    holdOnTarget: true,
    keepOnLeave: true,
    pressCapture: true,
    hideOnEscape: true,
  });
  tips.wire();
  return { hide: tips.hide };
}
