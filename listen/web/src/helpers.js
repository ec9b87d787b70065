// Small helpers of every panel: type guards, and writes that touch the document only when
// the value differs (frames come 30 times a second).

function $(id) { return document.getElementById(id); }
function isObj(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }
function fin(v) { return typeof v === "number" && isFinite(v); }
function num(v, d) { return fin(v) ? v : d; }
function str(v) { return typeof v === "string" ? v : ""; }
function arr(v) { return Array.isArray(v) ? v : []; }
function copy(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }
function noop() {}
function pad2(n) { return (n < 10 ? "0" : "") + n; }
function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }
// Remote names can be very long; the page shows a bounded piece of them.
function shown(text, max) { text = str(text); return text.length > (max || 200) ? text.slice(0, max || 200) : text; }

function setText(node, text) {
  text = String(text);
  if (node && node.textContent !== text) node.textContent = text;
}
function setAttr(node, name, value) {
  if (!node) return;
  if (value === null || value === false || value === undefined) {
    if (node.hasAttribute(name)) node.removeAttribute(name);
    return;
  }
  value = value === true ? "" : String(value);
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}
function showEl(node, on) { if (node && node.hidden === !!on) node.hidden = !on; }
function setClass(node, name, on) { if (node && node.classList.contains(name) !== !!on) node.classList.toggle(name, !!on); }
function setStyle(node, name, value) { if (node && node.style[name] !== value) node.style[name] = value; }
// A meter's fill covers its whole bar and carries the colour scale; the level reveals its part.
function setLevel(node, fraction) {
  var value = fraction.toFixed(4);
  if (node && node.style.getPropertyValue("--level") !== value) node.style.setProperty("--level", value);
}
function make(tag, className, text) {
  var node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}
// Controls that stay for the page's whole life (its markup's, and the scale and key choices
// built at start-up), looked up once: a frame would otherwise search the whole document for
// each group.
var fixedNodes = {};
function fixed(selector) {
  return fixedNodes[selector] || (fixedNodes[selector] = Array.from(document.querySelectorAll(selector)));
}
function setValueIfIdle(field, value) {
  if (document.activeElement === field) return;
  value = String(value);
  if (field.value !== value) field.value = value;
}
function oneDecimalDb(v) { return (v >= 0 ? "+" : "") + v.toFixed(1) + " dB"; }

export {
  $, isObj, fin, num, str, arr, copy, noop, pad2, clamp, shown, setText, setAttr, showEl, setClass,
  setStyle, setLevel, make, fixed, setValueIfIdle, oneDecimalDb,
};
