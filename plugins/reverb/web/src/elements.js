// Elements, always built from text nodes.
import { icon } from "./icons.js";

export function h(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else e.setAttribute(k, v === true ? "" : String(v));
  }
  // Lists of pairs (the help topics) nest two deep.
  for (const c of children.flat(Infinity)) if (c !== null && c !== undefined) e.append(typeof c === "string" ? document.createTextNode(c) : c);
  return e;
}
export const iconButton = (id, name, tip) => h("button", { id, class: "icon-button", type: "button", "data-tip": tip, "aria-label": tip }, icon(name));
