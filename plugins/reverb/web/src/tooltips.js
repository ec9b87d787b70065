// The floating tooltip: the data-tip text of the element under the pointer, after 450 ms.
import { translate } from "./texts.js";

export function createTooltips(element, getLanguage) {
  let timer = 0;
  let current = null;
  const hide = () => {
    clearTimeout(timer);
    timer = 0;
    current = null;
    element.hidden = true;
  };
  const show = (target) => {
    const language = getLanguage();
    element.textContent = translate(target.dataset.tip, language);
    element.hidden = false;
    const r = target.getBoundingClientRect();
    const t = element.getBoundingClientRect();
    let top = r.bottom + 8;
    if (top + t.height > window.innerHeight - 12) top = r.top - 8 - t.height;
    const left = Math.max(8, Math.min(window.innerWidth - t.width - 8, r.left + r.width / 2 - t.width / 2));
    element.style.left = left + "px";
    element.style.top = Math.max(8, top) + "px";
  };
  document.addEventListener("pointerover", (event) => {
    const target = event.target instanceof Element ? event.target.closest("[data-tip]") : null;
    if (target === current) return;
    hide();
    if (!target || getLanguage() === "off" || target.disabled || target.getAttribute("aria-disabled") === "true") return;
    current = target;
    timer = setTimeout(() => show(target), 450);
  });
  document.addEventListener("pointerdown", hide, true);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") hide();
  });
  return { hide };
}
