// Push-to-talk key specs: parsing, display, and which keys may be taken globally.

import { app } from "./state.js";

var MODIFIERS = ["Ctrl", "Alt", "Shift", "Meta"];
var MODIFIER_CODES = ["ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "MetaLeft", "MetaRight"];
var PUNCTUATION = { Backquote: "`", Backslash: "\\", BracketLeft: "[", BracketRight: "]", Minus: "-", Equal: "=", Semicolon: ";", Quote: "'", Comma: ",", Period: ".", Slash: "/" };
var DANGEROUS = ["KeyQ", "KeyW", "KeyS", "KeyH", "KeyM", "KeyN", "KeyO", "KeyP"];

function allowedCode(code) {
  return /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || /^F([1-9]|1[0-2])$/.test(code) || code === "Space" || PUNCTUATION.hasOwnProperty(code);
}
function parseKeySpec(spec) {
  var text = (typeof spec === "string" && spec ? spec : "Ctrl+KeyQ").trim();
  if (!text || text === "None") return null;
  var parts = text.split("+").filter(function (p) { return p.length > 0; });
  if (!parts.length) return null;
  var code = parts[parts.length - 1];
  if (!allowedCode(code)) return null;
  var result = { code: code, Ctrl: false, Alt: false, Shift: false, Meta: false };
  for (var i = 0; i < parts.length - 1; i++) {
    if (MODIFIERS.indexOf(parts[i]) < 0) return null;
    result[parts[i]] = true;
  }
  return result;
}
function keyLabel(code) {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (PUNCTUATION.hasOwnProperty(code)) return PUNCTUATION[code];
  return code;
}
function formatKeySpec(spec) {
  var k = parseKeySpec(spec);
  if (!k) return "";
  var parts = [];
  if (k.Ctrl) parts.push("Ctrl");
  if (k.Alt) parts.push("Opt");
  if (k.Shift) parts.push("Shift");
  if (k.Meta) parts.push("Cmd");
  parts.push(keyLabel(k.code));
  return parts.join("+");
}
function specFromEvent(e) {
  if (MODIFIER_CODES.indexOf(e.code) >= 0 || !allowedCode(e.code)) return null;
  var parts = [];
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  if (e.metaKey) parts.push("Meta");
  parts.push(e.code);
  return parts.join("+");
}
function keyMatches(e, spec) {
  var k = parseKeySpec(spec);
  return !!k && e.code === k.code && e.ctrlKey === k.Ctrl && e.altKey === k.Alt && e.shiftKey === k.Shift && e.metaKey === k.Meta;
}
function dangerousSpec(spec) {
  var k = parseKeySpec(spec);
  return !!k && k.Meta && !k.Ctrl && !k.Alt && !k.Shift && DANGEROUS.indexOf(k.code) >= 0;
}
function globalEligible(spec) {
  var k = parseKeySpec(spec);
  return !!k && !dangerousSpec(spec) && (/^F\d+$/.test(k.code) || k.Ctrl || k.Alt || k.Meta);
}
function pttSpec() { return typeof app.ui.pttKey === "string" ? app.ui.pttKey : "Ctrl+KeyQ"; }

export {
  MODIFIER_CODES, parseKeySpec, formatKeySpec, specFromEvent, keyMatches, dangerousSpec, globalEligible,
  pttSpec,
};
