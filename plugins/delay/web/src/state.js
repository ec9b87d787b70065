// Where the page runs, its model, the gesture state, the page object (window.tovelDelayPage)
// and small helpers.
export var juce = window.__JUCE__;
export var native = !!(juce && juce.backend && juce.initialisationData && juce.initialisationData.tovelDelay &&
  juce.initialisationData.tovelDelay[0]);

export var model = {
  values: {},
  schema: {},
  presets: [],
  ui: { theme: "light", language: "en", scale: 1, tips: "follow", history: true },
  bpm: 120,
  preset: "",
  dirty: false,
  canUndo: false,
  canRedo: false,
  ab: "A",
};
export var gesture = { active: false, counter: 0, pending: new Map(), flushing: null };
export var knobs = {}; // the fixed knobs by parameter ID
export var page = (window.tovelDelayPage = { model: model, frames: 0, ready: false });

export function el(tag, className, text) {
  var node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}
export function $(id) { return document.getElementById(id); }
