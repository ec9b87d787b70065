// The page's texts are Chinese; English comes from tables keyed by the Chinese text.
import { mainTexts, tooltipTexts, presetWords } from "./text-tables.js";

const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

export function translate(text, language) {
  if (language !== "en" || typeof text !== "string") return text;
  if (has(tooltipTexts, text)) return tooltipTexts[text];
  if (has(mainTexts, text)) return mainTexts[text];
  if (text.endsWith("数值")) {
    const x = text.slice(0, -2);
    if (has(mainTexts, x)) return mainTexts[x] + " value";
  }
  if (text === "声音处理已停止，请重新播放。") return "Audio processing stopped. Please play again.";
  const scale = /^界面缩放 (\d+(?:\.\d+)?)%$/.exec(text);
  if (scale) return "Interface scale " + scale[1] + "%";
  if (text.endsWith("需要有效数值")) {
    const x = text.slice(0, -6);
    return "Enter a valid value for " + (has(mainTexts, x) ? mainTexts[x] : x);
  }
  if (text.startsWith("混响模块启动失败：")) return "Reverb startup failed: " + text.slice(9);
  return text;
}

export function presetDisplayName(preset, language) {
  if (!preset) return "";
  if (language !== "en" || preset.user) return preset.name;
  return preset.name
    .split(" · ")
    .map((part) => (has(presetWords, part) ? presetWords[part] : translate(part, language)))
    .join(" · ");
}

const skipIds = new Set(["preset-name", "preset-list", "style-0", "style-1", "mix-badge", "status", "audio-state", "notification", "tooltip"]);

// Collects every static text node and label once; apply(language) retranslates them.
export function createStaticTextApplier(root) {
  const nodes = [];
  const attributes = [];
  const skipped = (node) => {
    for (let e = node.nodeType === 1 ? node : node.parentElement; e; e = e.parentElement) {
      if (e.id && skipIds.has(e.id)) return true;
      if (e.tagName === "SCRIPT" || e.tagName === "STYLE") return true;
    }
    return false;
  };
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const key = n.nodeValue.trim();
    if (key && has(mainTexts, key) && !skipped(n)) nodes.push({ node: n, text: n.nodeValue, key });
  }
  root.querySelectorAll("[aria-label], [placeholder]").forEach((e) => {
    if (e.classList.contains("icon-button") || e.classList.contains("dial") || e.classList.contains("knob-value")) return;
    for (const name of ["aria-label", "placeholder"]) {
      if (e.hasAttribute(name)) attributes.push({ element: e, name, value: e.getAttribute(name) });
    }
  });
  return (language) => {
    for (const entry of nodes) entry.node.nodeValue = entry.text.replace(entry.key, translate(entry.key, language));
    for (const entry of attributes) entry.element.setAttribute(entry.name, translate(entry.value, language));
  };
}
