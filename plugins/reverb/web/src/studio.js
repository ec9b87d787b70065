// Tovel Reverb's studio page: inside the plug-in it drives the editor through the native
// function "tovel"; in a browser it demonstrates itself through its own audio engine.
import { bridge, root, S } from "./state.js";
import { build, el } from "./layout.js";
import { notify } from "./notice.js";
import { scheduleUi } from "./editing.js";
import { createKnobs, refreshSlots } from "./display.js";
import { createEngine, createMeterView, createStageView } from "./stage-view.js";
import { onFrame } from "./frames.js";
import { onInitialized } from "./initialize.js";
import { collectStaticTexts, createTooltipView, selectRadio, setLanguage, setTheme, setTooltipLanguage, setUiScale, setView, setVisuals } from "./settings.js";
import { wireTransport } from "./transport.js";
import { wire } from "./wiring.js";
import { studio } from "./handle.js";

async function start() {
  build();
  root.dataset.theme = S.theme;
  createKnobs();
  createTooltipView();
  createMeterView();
  collectStaticTexts();
  createEngine();
  await createStageView();
  wire();
  wireTransport();
  setView(S.view);
  setVisuals(S.visuals, false);
  setUiScale(S.scale, false);
  selectRadio("theme", S.theme);
  setTooltipLanguage(S.tooltipLanguage);
  refreshSlots();
  setLanguage(S.language);
  setTheme(S.theme);
  window.__tovelStudio = studio;
  if (S.native) {
    el.transport.replaceChildren(el.audioState);
    bridge.on("tovelFrame", onFrame);
    document.addEventListener("change", scheduleUi, true);
    document.addEventListener("click", scheduleUi, true);
    bridge.call("initialize", {}).then(onInitialized, (e) => {
      root.classList.remove("native-loading");
      notify(e.message);
    });
  }
}

start();
