// Element lookup and the small helpers every part of the page shares.
export var $ = function (id) {
  return document.getElementById(id);
};
export var all = function (selector, root) {
  return Array.prototype.slice.call((root || document).querySelectorAll(selector));
};
export var clamp = function (v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
};

export function fillSelect(el, options, values) {
  options.forEach(function (text, i) {
    var o = document.createElement("option");
    o.value = String(values ? values[i] : i);
    o.textContent = text;
    el.appendChild(o);
  });
}
