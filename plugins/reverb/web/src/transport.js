// The demonstration's transport row: play, sources, a local file, loop, mute and volume.
import { icon } from "./icons.js";
import { h } from "./elements.js";
import { S, t } from "./state.js";
import { el } from "./layout.js";
import { notify } from "./notice.js";
import { refreshStatus } from "./display.js";
import { engine, stage } from "./stage-view.js";

let loadTask = null;
export function refreshTransportLabels() {
  const label = S.playing ? "停止输入，保留尾音" : "播放";
  el.play.dataset.tip = label;
  el.play.setAttribute("aria-label", t(label));
  el.play.querySelector(".label").textContent = t(label);
  el.play.querySelector("svg").replaceWith(icon(S.playing ? "stop" : "play"));
  const muted = engine.muted;
  el.mute.dataset.tip = muted ? "取消静音" : "静音";
  el.mute.setAttribute("aria-label", t(el.mute.dataset.tip));
  el.mute.replaceChildren(icon(muted ? "muted" : "volume"));
}
function runLoadTask(work) {
  if (loadTask) return loadTask;
  S.loading = true;
  for (const e of [el.play, el.source, el.open]) e.disabled = true;
  refreshStatus();
  loadTask = (async () => {
    try {
      await work();
      const rate = engine.context ? engine.context.sampleRate / 1000 : 48;
      el.audioState.textContent = rate.toFixed(1) + " " + (S.language === "zh" ? "千赫兹" : "kHz") + " · " + t("立体声");
    } catch (e) {
      notify(e && e.message ? e.message : "载入失败，请重试");
    } finally {
      S.loading = false;
      loadTask = null;
      for (const e of [el.play, el.source, el.open]) e.disabled = false;
      refreshStatus();
    }
  })();
  return loadTask;
}

export function wireTransport() {
  el.play.addEventListener("click", () => {
    if (S.playing) engine.stop();
    else runLoadTask(() => engine.play());
  });
  el.source.addEventListener("change", () => {
    engine.sourceId = el.source.value;
    if (S.playing) runLoadTask(() => engine.play());
  });
  el.open.addEventListener("click", () => el.file.click());
  el.file.addEventListener("change", () => {
    const file = el.file.files && el.file.files[0];
    if (!file) return;
    runLoadTask(async () => {
      await engine.loadFile(file);
      if (stage) stage.clear();
      let option = el.source.querySelector('option[value="file"]');
      if (!option) el.source.append((option = h("option", { value: "file" })));
      option.textContent = file.name;
      el.source.value = "file";
      await engine.play();
    }).finally(() => (el.file.value = ""));
  });
  el.loop.addEventListener("click", () => {
    engine.setLoop(!engine.loop);
    el.loop.setAttribute("aria-pressed", String(engine.loop));
    el.loop.classList.toggle("active", engine.loop);
  });
  el.mute.addEventListener("click", () => {
    engine.muted = !engine.muted;
    engine.setVolume();
    refreshTransportLabels();
  });
  el.volume.addEventListener("input", () => {
    engine.setVolume(Number(el.volume.value));
    el.volumeText.textContent = Math.round(Number(el.volume.value) * 100) + "%";
  });
}
