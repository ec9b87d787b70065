// The page state (the sound, the preset identity, undo, A/B, the settings), first read from
// the browser storage; the running mode, fixed at load.
import { copySnapshot, orderedValues, SCALES, validRecord, valuesText } from "./model.js";
import { createBridge } from "./call-road.js";
import { factoryPresets } from "./factory-presets.js";
import { translate } from "./texts.js";
import { storage } from "./storage.js";

export const now = () => performance.now() / 1000;
const first = factoryPresets[0];
export const bridge = createBridge();
export const S = {
  values: orderedValues(first.values),
  mode: first.mode,
  bypass: false,
  presetId: first.id,
  presetName: first.name,
  presetValues: valuesText(first.values),
  gestureStart: null,
  history: [],
  future: [],
  slots: {},
  slot: "A",
  theme: "light",
  language: "en",
  tooltipLanguage: "auto",
  scale: 1,
  visuals: true,
  view: "overlay",
  native: bridge.native,
  ready: false,
  loading: false,
  playing: false,
  factory: factoryPresets.map((p) => ({ ...p, values: orderedValues(p.values), user: false })),
  user: [],
  lastWet: 0,
  lastFramesAt: 0,
};
export const snapshot = () => copySnapshot(S);
S.slots = { A: snapshot(), B: snapshot() };

// Start-up reads of the browser storage.
{
  try {
    const stored = JSON.parse(storage.get("tovel-studio-presets") || "[]");
    if (Array.isArray(stored)) S.user = stored.filter(validRecord).slice(0, 100).map((p) => ({ id: p.id, name: p.name, mode: p.mode, values: orderedValues(p.values), user: true }));
  } catch (e) {
    S.user = [];
  }
  S.theme = storage.get("tovel-studio-theme") === "dark" ? "dark" : "light";
  S.visuals = storage.get("tovel-studio-visuals") !== "off";
  const scale = Number(storage.get("tovel-studio-scale"));
  if (SCALES.includes(scale)) S.scale = scale;
  S.language = storage.get("tovel-studio-language") === "zh" ? "zh" : "en";
  const tips = storage.get("tovel-studio-tooltip-language");
  if (["auto", "zh", "en", "off"].includes(tips)) S.tooltipLanguage = tips;
  else if (storage.get("tovel-studio-tips") === "off") S.tooltipLanguage = "off";
}

export const root = document.documentElement;
if (S.native) root.classList.add("native-plugin", "native-loading");
export const t = (text) => translate(text, S.language);
