// The marked texts, labels and tips in the chosen languages.

import { t, tipLanguage } from "./texts.js";
import { setText, setAttr } from "./helpers.js";
import { app } from "./state.js";

var textNodes = null, tipNodes = null, labelNodes = null, appliedLanguage = "";
function applyLanguage() {
  if (!textNodes) {
    textNodes = Array.from(document.querySelectorAll("[data-t]"));
    tipNodes = Array.from(document.querySelectorAll("[data-tip]"));
    labelNodes = Array.from(document.querySelectorAll("[data-label]"));
  }
  // The marked texts change with the two language choices only, not with every frame.
  var applied = app.ui.language + "|" + app.ui.tips + "|" + tipNodes.length;
  if (applied === appliedLanguage) return;
  appliedLanguage = applied;
  textNodes.forEach(function (node) { setText(node, t(node.getAttribute("data-t"))); });
  // Icon-only buttons name themselves in the interface language; their tip stays the description.
  labelNodes.forEach(function (node) { setAttr(node, "aria-label", t(node.getAttribute("data-label"))); });
  var tipLang = tipLanguage();
  tipNodes.forEach(function (node) { applyTip(node, tipLang); });
  setAttr(document.documentElement, "lang", app.ui.language);
}
function applyTip(node, tipLang) {
  var key = node.getAttribute("data-tip");
  var text = t(key, tipLang || tipLanguage());
  setAttr(node, key.indexOf("tip:") === 0 ? "aria-description" : "aria-label", text);
}

export { tipNodes, applyLanguage };
