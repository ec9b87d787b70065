// Frames from the plug-in: its state, the audio-state text, and the meter frames stamped in
// time for the stage and the meters.
import { now, S } from "./state.js";
import { el } from "./layout.js";
import { applyState, queue } from "./editing.js";
import { refreshStatus } from "./display.js";
import { engine, ingestFrame } from "./stage-view.js";

export function onFrame(frame) {
  if (!S.ready || !frame) return;
  if (queue.pending === 0 && !S.gestureStart) applyState(frame);
  if (Number.isFinite(frame.sampleRate)) engine.context.sampleRate = frame.sampleRate;
  el.audioState.textContent = audioStateText(frame, " · DAW");
  const frames = Array.isArray(frame.frames) ? frame.frames : [];
  const time = now();
  let end = time;
  const stamped = [];
  for (let i = frames.length - 1; i >= 0; i--) {
    const f = sanitizeFrame(frames[i]);
    f.time = end;
    end -= f.duration;
    stamped.unshift(f);
  }
  if (stamped.length) {
    S.lastFramesAt = time;
    S.playing = stamped.some((f) => f.dryRms > 0.00003);
    for (const f of stamped) ingestFrame(f);
  } else if (time - S.lastFramesAt > 0.08) {
    S.playing = false;
    ingestFrame(silentFrame(time));
  }
  refreshStatus();
}

const finite = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const four = (a) => [0, 1, 2, 3].map((i) => finite(Array.isArray(a) ? a[i] : 0));
export function sanitizeFrame(f) {
  f = f || {};
  return { dry: four(f.dry), wet: four(f.wet), peaks: four(f.peaks), duration: Math.max(0, finite(f.duration)), dryRms: finite(f.dryRms), wetRms: finite(f.wetRms), peak: finite(f.peak), pan: finite(f.pan), wetPan: finite(f.wetPan), correlation: finite(f.correlation), time: finite(f.time) };
}
const silentFrame = (time) => ({ time, duration: 1 / 30, dry: [0, 0, 0, 0], wet: [0, 0, 0, 0], peaks: [0, 0, 0, 0], dryRms: 0, wetRms: 0, peak: 0, pan: 0, wetPan: 0, correlation: 0 });

export function audioStateText(st, tail) {
  const rate = Number(st.sampleRate) / 1000;
  return rate + " kHz · " + (st.channels === 1 ? "Mono" : "Stereo") + tail;
}
