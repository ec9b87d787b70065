// The page's handle, published as window.__tovelStudio: the tests and the bench read it.
import { S, snapshot } from "./state.js";
import { loadPreset } from "./editing.js";
import { engine, stage } from "./stage-view.js";
import { setLanguage, setTheme, setUiScale } from "./settings.js";

export const studio = {
  get audio() {
    return engine;
  },
  get scene() {
    return stage;
  },
  get parameters() {
    return S.values;
  },
  snapshot,
  loadPreset: (p) => loadPreset(typeof p === "string" ? S.factory.concat(S.user).find((x) => x.id === p) : p),
  get presets() {
    return S.factory;
  },
  setTheme,
  setUiScale: (s) => setUiScale(s, true),
  setLanguage,
  nativeReady: false,
};
