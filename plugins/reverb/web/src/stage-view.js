// Where the meter frames go: the sound engine (a silent stand-in inside the plug-in, the
// demonstration's own in a browser), the 3-D stage and the meters.
import { DemoEngine, PlaceholderEngine } from "./audio.js";
import { createMeters } from "./meters.js";
import { now, S, t } from "./state.js";
import { el } from "./layout.js";
import { notify } from "./notice.js";
import { refreshStatus } from "./display.js";
import { sanitizeFrame } from "./frames.js";
import { refreshTransportLabels } from "./transport.js";

const STAGE_FAILED = "未能启动三维画面，请使用支持图形加速的浏览器。";
export let engine = new PlaceholderEngine();
export let stage = null;
const stageValues = new Proxy({}, { get: (_, k) => (k === "mix" && S.bypass ? 0 : S.values[k]) });
const clock = () => (engine.context && Number.isFinite(engine.context.currentTime) && !(engine instanceof PlaceholderEngine) ? engine.context.currentTime : now());

export function themeAppearance() {
  return { exposure: 1.4, saturation: 1.4, pearl: 0.025, surface: S.theme === "light" ? "water" : "dust" };
}

export async function createStageView() {
  try {
    const { createStage } = await import("./stage.js");
    stage = await createStage(el.stageBox, {
      values: stageValues,
      getTime: clock,
      onFrame(report) {
        if (report && "error" in report) {
          if (report.error) notify(report.error);
          return;
        }
        refreshStatus();
      },
      options: Object.assign({ transparent: true }, themeAppearance()),
    });
    stage.canvas.setAttribute("aria-label", t("三维生命声场"));
  } catch (e) {
    stage = null;
    el.stageBox.classList.add("no-stage");
    notify(STAGE_FAILED);
  }
}

export function ingestFrame(frame) {
  S.lastWet = Number.isFinite(frame.wetRms) ? frame.wetRms : 0;
  if (stage) stage.ingest(frame);
  meters.take(frame);
}

export let meters;
export function createMeterView() {
  meters = createMeters(el.meters);
}

// Inside the plug-in a silent stand-in; in a browser the demonstration's own engine.
export function createEngine() {
  if (S.native) engine = new PlaceholderEngine();
  else {
    engine = new DemoEngine({
      parameters: S.values,
      state: () => ({ mode: S.mode, bypass: S.bypass }),
      onMetrics: (frame) => {
        S.playing = engine.playing;
        ingestFrame(sanitizeFrame(frame));
      },
      onState: (playing) => {
        S.playing = playing;
        refreshTransportLabels();
        refreshStatus();
      },
      onError: (text) => notify(text),
    });
  }
}
