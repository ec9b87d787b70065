// Tovel Reverb's studio page: inside the plug-in it drives the editor through the native
// function "tovel"; in a browser it demonstrates itself through its own audio engine.
import { DEF, DEFS, FAMILIES, GROUPS, KEYS, MAIN_ORDER, SCALES, copySnapshot, createBridge, createQueue, findMatchingPreset, isMode, orderedValues, sameState, styleName, validRecord, validSnapshot, valuesText } from "./studio-model.js";
import { factoryPresets } from "./studio-presets.js";
import { helpTopics } from "./studio-texts.js";
import { createStaticTextApplier, createTooltips, presetDisplayName, translate } from "./studio-i18n.js";
import { Knob } from "./studio-knob.js";
import { PlaceholderEngine, DemoEngine, BUILTIN_SOURCES } from "./studio-audio.js";
import { createMeters } from "./studio-meters.js";
import { icon } from "./studio-icons.js";

const STAGE_FAILED = "未能启动三维画面，请使用支持图形加速的浏览器。";
const now = () => performance.now() / 1000;

// ---- storage (a throwing storage is ignored) ----
const storage = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
      return true;
    } catch (e) {
      return false;
    }
  },
};

// ---- elements, always built from text nodes ----
function h(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else e.setAttribute(k, v === true ? "" : String(v));
  }
  // Lists of pairs (the help topics) nest two deep.
  for (const c of children.flat(Infinity)) if (c !== null && c !== undefined) e.append(typeof c === "string" ? document.createTextNode(c) : c);
  return e;
}
const iconButton = (id, name, tip) => h("button", { id, class: "icon-button", type: "button", "data-tip": tip, "aria-label": tip }, icon(name));

// ---- page state ----
const first = factoryPresets[0];
const bridge = createBridge();
const S = {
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
const snapshot = () => copySnapshot(S);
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

const root = document.documentElement;
if (S.native) root.classList.add("native-plugin", "native-loading");
const t = (text) => translate(text, S.language);

// ---- the page's elements ----
const app = document.getElementById("app");
const el = {};
function build() {
  el.presetName = h("span", { id: "preset-name" });
  el.modified = h("span", { class: "modified", text: "·", hidden: true });
  el.undo = iconButton("undo", "undo", "撤销");
  el.redo = iconButton("redo", "redo", "重做");
  el.slotA = h("button", { type: "button", role: "radio", class: "slot", "data-slot": "A", "data-tip": "前后对比" }, "A");
  el.slotB = h("button", { type: "button", role: "radio", class: "slot", "data-slot": "B", "data-tip": "前后对比" }, "B");
  el.copy = h("button", { type: "button", id: "copy-slot", class: "button", "data-tip": "复制到 B" }, "复制到 B");
  el.bypass = h("button", { type: "button", id: "bypass", class: "button bypass", "aria-pressed": "false", "data-tip": "旁通" }, "BYP");
  el.settingsButton = iconButton("settings-open", "settings", "设置");
  const top = h(
    "header",
    { class: "top-bar" },
    h("div", { class: "brand" }, h("span", { class: "brand-mark" }, "Tovel"), h("span", { class: "brand-product" }, "Reverb")),
    h(
      "div",
      { class: "preset-control" },
      iconButton("preset-prev", "previous", "上一个预设"),
      h("button", { type: "button", id: "preset-open", class: "preset-button", "data-tip": "预设：浏览并加载混响预设" }, el.presetName, el.modified),
      iconButton("preset-next", "next", "下一个预设"),
      iconButton("preset-save", "save", "保存预设")
    ),
    h("div", { class: "tools" }, el.undo, el.redo, h("div", { class: "segmented", role: "radiogroup", "aria-label": "前后对比" }, el.slotA, el.slotB), el.copy, el.bypass, el.settingsButton)
  );

  el.families = FAMILIES.map((f, i) => h("button", { type: "button", role: "radio", class: "family", "data-family": i, "data-tip": f.name + "：选择" + f.name + "混响空间" }, f.name));
  el.styles = [0, 1].map((i) => h("button", { type: "button", role: "radio", id: "style-" + i, class: "style", "data-style": i }));
  el.mixBadge = h("span", { id: "mix-badge", class: "mix-badge" });
  el.visualsToggle = h("button", { type: "button", id: "visuals-toggle", class: "button", "aria-pressed": "true", "data-tip": "显示图像" }, "显示图像");
  const modeBar = h(
    "nav",
    { class: "mode-bar" },
    h("div", { class: "segmented families", role: "radiogroup", "aria-label": "混响空间" }, el.families),
    h("div", { class: "segmented styles", role: "radiogroup", "aria-label": "混响类型" }, el.styles),
    el.mixBadge,
    h("span", { class: "spacer" }),
    el.visualsToggle
  );

  el.status = h("span", { id: "status" });
  el.statusDot = h("span", { class: "status-dot" });
  el.stageBox = h("div", { class: "stage", id: "stage" });
  el.views = ["dry", "wet", "overlay"].map((v, i) => h("button", { type: "button", role: "radio", class: "view", "data-view": v, "data-tip": ["干：只显示输入信号", "湿：只显示经过 MIX 的湿信号", "混合：同时显示干、湿信号，不改变声音比例"][i] }, ["干", "湿", "混合"][i]));
  el.focus = h("button", { type: "button", id: "focus", class: "button", "data-tip": "专注声场" }, "专注声场");
  el.legendDry = h("span", { class: "legend dry" }, "输入");
  el.legendWet = h("span", { class: "legend wet" }, "湿");
  el.meters = h("div", { class: "meters", id: "meters" });
  const sound = h(
    "section",
    { class: "sound" },
    h(
      "div",
      { class: "stage-wrap" },
      el.stageBox,
      h("div", { class: "stage-caption" }, el.statusDot, el.status),
      h("div", { class: "stage-tools" }, h("div", { class: "segmented", role: "radiogroup", "aria-label": "观察信号" }, el.views), el.focus),
      h("div", { class: "stage-legend" }, el.legendDry, el.legendWet, h("span", { class: "band b0" }, "低频"), h("span", { class: "band b1" }, "中频"), h("span", { class: "band b2" }, "高频"))
    )
  );
  el.sound = sound;

  el.knobsMain = h("div", { class: "knob-row main", "aria-label": "空间主参数" });
  el.groups = GROUPS.map((g) => h("div", { class: "knob-group" }, h("div", { class: "group-title" }, g), h("div", { class: "knob-row" })));
  el.controls = h("section", { class: "controls" }, el.knobsMain, h("div", { class: "details", "aria-label": "声音细节" }, el.groups));

  el.audioState = h("span", { id: "audio-state" }, "就绪");
  el.play = h("button", { type: "button", id: "play", class: "button play", "data-tip": "播放" }, icon("play"), h("span", { class: "label" }, "播放"));
  el.source = h("select", { id: "source", "aria-label": "试听素材", "data-tip": "试听素材" }, BUILTIN_SOURCES.map((s) => h("option", { value: s.id }, s.label)));
  el.file = h("input", { type: "file", id: "file-input", accept: "audio/*,.wav,.mp3,.m4a,.flac,.aiff", hidden: true });
  el.open = h("button", { type: "button", id: "open-file", class: "button", "data-tip": "打开本地音频" }, icon("open"), "打开本地音频");
  el.loop = h("button", { type: "button", id: "loop", class: "button active", "aria-pressed": "true", "data-tip": "循环播放" }, icon("loop"), "循环播放");
  el.mute = h("button", { type: "button", id: "mute", class: "icon-button", "data-tip": "静音", "aria-label": "静音" }, icon("volume"));
  el.volume = h("input", { type: "range", id: "volume", min: 0, max: 1, step: 0.01, value: 0.55, "aria-label": "监听" });
  el.volumeText = h("span", { id: "volume-text" }, "55%");
  el.transport = h("footer", { class: "transport" }, el.play, el.source, el.open, el.file, el.loop, el.mute, h("span", {}, "监听"), el.volume, el.volumeText, h("span", { class: "spacer" }), el.audioState);

  el.instrument = h("main", { class: "instrument", id: "instrument" }, top, modeBar, h("div", { class: "body" }, sound, el.controls, el.meters), el.transport);
  el.notification = h("div", { id: "notification", class: "notification", role: "status", hidden: true });
  el.tooltip = h("div", { id: "tooltip", class: "tooltip", role: "tooltip", hidden: true });
  app.append(el.instrument);
  buildDialogs();
  document.body.append(el.presetsDialog, el.saveDialog, el.settingsDialog, el.helpDialog, el.aboutDialog, el.tooltip, el.notification);
  for (const d of [el.presetsDialog, el.saveDialog, el.settingsDialog, el.helpDialog, el.aboutDialog]) d.classList.add("viewport-dialog");
}

function dialog(id, title, closeText, ...body) {
  return h("dialog", { id, class: "dialog", "aria-label": title }, h("div", { class: "dialog-head" }, h("span", { class: "dialog-title" }, title), h("button", { type: "button", class: "icon-button dialog-close", "data-tip": closeText, "aria-label": closeText }, icon("close"))), h("div", { class: "dialog-body" }, ...body));
}

function radioGroup(name, options, label) {
  return h("div", { class: "segmented", role: "radiogroup", "aria-label": label, "data-group": name }, options.map(([value, text]) => h("button", { type: "button", role: "radio", "data-value": value }, text)));
}

function buildDialogs() {
  el.search = h("input", { type: "search", id: "preset-search", placeholder: "搜索预设", "aria-label": "搜索预设" });
  el.filters = radioGroup("filter", [["all", "全部"], ["0", "大厅"], ["1", "板式"], ["2", "房间"], ["3", "回声室"], ["user", "我的"]], "全部");
  el.presetList = h("ul", { id: "preset-list", class: "preset-list", role: "listbox" });
  el.presetsDialog = dialog("presets-dialog", "预设", "关闭预设", h("div", { class: "search" }, icon("search"), el.search), el.filters, el.presetList);

  el.saveName = h("input", { type: "text", id: "save-name", maxlength: 60, "aria-label": "名称" });
  el.saveError = h("div", { id: "save-error", class: "error-line" });
  el.saveForm = h("form", { id: "save-form" }, h("label", {}, h("span", {}, "名称"), el.saveName), el.saveError, h("div", { class: "dialog-foot" }, h("button", { type: "submit", class: "button primary", id: "save-submit" }, "保存预设")));
  el.saveDialog = dialog("save-dialog", "保存预设", "取消保存", el.saveForm);

  el.scaleNote = h("div", { class: "muted", id: "scale-note", hidden: true }, "增大窗口后可使用更高的缩放档位。");
  el.visualsSwitch = h("button", { type: "button", role: "switch", id: "visuals-switch", class: "switch", "aria-checked": "true", "aria-label": "声场显示" });
  el.settingsDialog = dialog(
    "settings-dialog",
    "设置",
    "关闭设置",
    h("div", { class: "setting" }, h("div", { class: "setting-title" }, "外观"), radioGroup("theme", [["light", "浅色"], ["dark", "深色"]], "外观")),
    h("div", { class: "setting" }, h("div", { class: "setting-title" }, "声场显示"), el.visualsSwitch, h("div", { class: "muted" }, "关闭动态图像，声音处理与电平表继续运行。")),
    h("div", { class: "setting" }, h("div", { class: "setting-title" }, "界面语言"), radioGroup("language", [["en", "English"], ["zh", "中文"]], "界面语言")),
    h("div", { class: "setting" }, h("div", { class: "setting-title" }, "窗口 · 界面缩放"), radioGroup("scale", SCALES.map((s) => [String(s), Math.round(s * 100) + "%"]), "窗口 · 界面缩放"), h("button", { type: "button", class: "button", id: "scale-reset" }, "恢复 100% 大小"), el.scaleNote),
    h("div", { class: "setting" }, h("div", { class: "setting-title" }, "悬停操作提示"), radioGroup("tips", [["auto", "跟随界面"], ["zh", "中文提示"], ["en", "英文提示"], ["off", "关闭提示"]], "悬停操作提示")),
    h("div", { class: "setting links" }, h("button", { type: "button", class: "button", id: "open-help" }, "操作帮助"), h("button", { type: "button", class: "button", id: "open-about" }, "关于 Tovel Audio"))
  );
  el.helpDialog = dialog("help-dialog", "操作帮助", "关闭帮助", h("dl", { class: "help" }, helpTopics.map(([title, text]) => [h("dt", {}, title), h("dd", {}, text)])), h("button", { type: "button", class: "button back" }, "返回设置"));
  el.build = h("div", { class: "muted", id: "about-build" });
  el.aboutDialog = dialog("about-dialog", "关于 Tovel Audio", "关闭关于", h("p", {}, "Tovel Audio · Reverb"), h("p", {}, "大厅、板式、房间、回声室。四类空间，八种风格。"), el.build, h("button", { type: "button", class: "button back" }, "返回设置"));
}

// ---- notifications ----
let notificationTimer = 0;
function notify(text) {
  el.notification.textContent = t(text);
  el.notification.hidden = false;
  clearTimeout(notificationTimer);
  notificationTimer = setTimeout(() => (el.notification.hidden = true), 3500);
}

// ---- bridge, queue, state ----
const queue = createQueue((name, data) => bridge.call(name, data), {
  onAnswer(answer, last) {
    if (answer && typeof answer === "object" && answer.values && last && !S.gestureStart) applyState(answer);
  },
  onError(e) {
    notify(e.message);
  },
});

function applyState(st) {
  if (!st || !st.values || typeof st.values !== "object" || !isMode(st.mode)) return;
  const values = {};
  for (const k of KEYS) values[k] = Number.isFinite(st.values[k]) ? st.values[k] : S.values[k];
  if (sameState(values, st.mode, st.bypass, S)) return;
  S.values = orderedValues(values);
  S.mode = st.mode;
  S.bypass = !!st.bypass;
  recognise();
  engine.setParameters();
  refresh();
}

function recognise() {
  const match = findMatchingPreset([S.factory, S.user], S.values, S.mode);
  if (match) {
    S.presetId = match.id;
    S.presetName = match.name;
    S.presetValues = valuesText(S.values);
  } else {
    S.presetId = "";
    S.presetValues = "";
    S.presetName = styleName(S.mode);
  }
}

function sendUi() {
  if (!S.native || !S.ready) return;
  bridge.call("ui", uiState()).catch((e) => notify(e.message));
}
let uiScheduled = false;
function scheduleUi() {
  if (uiScheduled) return;
  uiScheduled = true;
  setTimeout(() => {
    uiScheduled = false;
    sendUi();
  }, 0);
}

function uiState() {
  return {
    snapshot: snapshot(),
    slots: { A: S.slots.A, B: S.slots.B },
    slot: S.slot,
    history: S.history.slice(-100),
    future: S.future.slice(-100),
    theme: S.theme,
    language: S.language,
    tooltipLanguage: S.tooltipLanguage,
    uiScale: S.scale,
    visualsEnabled: S.visuals,
    view: S.view,
  };
}

// ---- gestures ----
function openGesture() {
  if (S.gestureStart) return;
  S.gestureStart = snapshot();
  if (S.ready) queue.command("begin", {});
}

function changeValue(key, value) {
  S.values[key] = value;
  engine.setParameters();
  if (S.ready) queue.patch({ values: { [key]: value } });
  if (S.gestureStart) {
    knobs[key].update();
    refreshModified();
    if (key === "mix") refreshMixBadge();
  } else refresh();
}

function closeGesture(closingPatch) {
  if (!S.gestureStart) return;
  if (JSON.stringify(S.gestureStart) !== JSON.stringify(snapshot())) {
    S.history.push(S.gestureStart);
    if (S.history.length > 100) S.history.shift();
    S.future = [];
  }
  S.gestureStart = null;
  refresh();
  if (S.ready) {
    if (closingPatch) queue.patch(closingPatch);
    queue.command("end", {});
  }
  sendUi();
}

function setMode(mode) {
  openGesture();
  S.mode = mode;
  S.presetId = "";
  S.presetValues = "";
  S.presetName = styleName(mode);
  engine.setParameters();
  closeGesture({ mode });
}

function loadPreset(preset) {
  openGesture();
  S.values = orderedValues(preset.values);
  S.mode = preset.mode;
  S.presetId = preset.id;
  S.presetName = preset.name;
  S.presetValues = valuesText(S.values);
  engine.setParameters();
  closeGesture({ values: orderedValues(S.values), mode: S.mode, bypass: S.bypass });
}

function stepPreset(step) {
  const list = S.factory.concat(S.user);
  if (!list.length) return;
  const found = list.findIndex((p) => p.id === S.presetId);
  const i = found < 0 ? 0 : found;
  loadPreset(list[(i + step + list.length) % list.length]);
}

function toggleBypass() {
  openGesture();
  S.bypass = !S.bypass;
  engine.setParameters();
  closeGesture({ bypass: S.bypass });
}

function applySnapshot(s) {
  S.values = orderedValues(s.values);
  S.mode = s.mode;
  S.bypass = !!s.bypass;
  S.presetId = s.presetId || "";
  S.presetName = s.presetName || styleName(s.mode);
  S.presetValues = s.presetValues || "";
  engine.setParameters();
  refresh();
  if (S.ready) queue.command("apply", snapshot());
}

function undo() {
  if (!S.history.length) return;
  S.future.push(snapshot());
  applySnapshot(S.history.pop());
}
function redo() {
  if (!S.future.length) return;
  S.history.push(snapshot());
  applySnapshot(S.future.pop());
}

function chooseSlot(slot) {
  if (slot === S.slot) return;
  S.slots[S.slot] = snapshot();
  S.slot = slot;
  applySnapshot(S.slots[slot]);
  S.history = [];
  S.future = [];
  refreshSlots();
  refresh();
}
const otherSlot = () => (S.slot === "A" ? "B" : "A");
function copySlot() {
  const other = otherSlot();
  S.slots[other] = snapshot();
  notify("已复制到 " + other);
}

// ---- display ----
const currentPreset = () => S.factory.concat(S.user).find((p) => p.id === S.presetId);

function refreshModified() {
  el.modified.hidden = S.presetValues === valuesText(S.values);
}
function refreshMixBadge() {
  const mix = S.values.mix;
  el.mixBadge.textContent = t(mix === 100 ? "纯湿" : mix === 0 ? "干声" : "插入");
}
function refreshSlots() {
  for (const b of [el.slotA, el.slotB]) b.setAttribute("aria-checked", String(b.dataset.slot === S.slot));
  const label = "复制到 " + otherSlot();
  el.copy.dataset.tip = label;
  el.copy.textContent = t(label);
  el.copy.setAttribute("aria-label", t(label));
}

function refresh() {
  const family = Math.floor(S.mode / 2);
  el.instrument.dataset.family = family;
  root.dataset.family = family;
  el.families.forEach((b, i) => b.setAttribute("aria-checked", String(i === family)));
  el.styles.forEach((b, i) => {
    const name = FAMILIES[family].styles[i];
    b.textContent = t(name);
    b.dataset.tip = name + "：选择当前空间的" + name + "风格";
    b.setAttribute("aria-checked", String(i === S.mode % 2));
  });
  const preset = currentPreset();
  el.presetName.textContent = preset ? presetDisplayName(preset, S.language) : t(S.presetName);
  refreshModified();
  refreshMixBadge();
  el.undo.disabled = S.history.length === 0;
  el.redo.disabled = S.future.length === 0;
  el.bypass.setAttribute("aria-pressed", String(S.bypass));
  el.instrument.classList.toggle("bypassed", S.bypass);
  for (const k of KEYS) knobs[k].update();
  refreshStatus();
}

function refreshStatus() {
  const wetLive = S.lastWet > 0.00003;
  let text = "静候声音";
  if (S.loading) text = "正在载入";
  else if (S.bypass) text = "旁通";
  else if (S.playing) text = "播放中";
  else if (wetLive) text = "尾音";
  el.status.textContent = t(text);
  el.status.dataset.state = text;
  el.statusDot.classList.toggle("live", S.playing || wetLive);
}

// ---- knobs ----
const knobs = {};
function createKnobs() {
  const hooks = { get: (k) => S.values[k], change: changeValue, open: openGesture, close: () => closeGesture(null) };
  for (const key of MAIN_ORDER) knobs[key] = new Knob(DEF[key], el.knobsMain, hooks);
  for (const def of DEFS) if (def.group !== "main") knobs[def.key] = new Knob(def, el.groups[GROUPS.indexOf(def.group)].querySelector(".knob-row"), hooks);
}

// ---- engine and stage ----
let engine = new PlaceholderEngine();
let stage = null;
const stageValues = new Proxy({}, { get: (_, k) => (k === "mix" && S.bypass ? 0 : S.values[k]) });
const clock = () => (engine.context && Number.isFinite(engine.context.currentTime) && !(engine instanceof PlaceholderEngine) ? engine.context.currentTime : now());

function themeAppearance() {
  return { exposure: 1.4, saturation: 1.4, pearl: 0.025, surface: S.theme === "light" ? "water" : "dust" };
}

async function createStageView() {
  try {
    const { createStage } = await import("./studio-stage.js");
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

function ingestFrame(frame) {
  S.lastWet = Number.isFinite(frame.wetRms) ? frame.wetRms : 0;
  if (stage) stage.ingest(frame);
  meters.take(frame);
}

// ---- frames from the plug-in ----
function onFrame(frame) {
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
function sanitizeFrame(f) {
  f = f || {};
  return { dry: four(f.dry), wet: four(f.wet), peaks: four(f.peaks), duration: Math.max(0, finite(f.duration)), dryRms: finite(f.dryRms), wetRms: finite(f.wetRms), peak: finite(f.peak), pan: finite(f.pan), wetPan: finite(f.wetPan), correlation: finite(f.correlation), time: finite(f.time) };
}
const silentFrame = (time) => ({ time, duration: 1 / 30, dry: [0, 0, 0, 0], wet: [0, 0, 0, 0], peaks: [0, 0, 0, 0], dryRms: 0, wetRms: 0, peak: 0, pan: 0, wetPan: 0, correlation: 0 });

function audioStateText(st, tail) {
  const rate = Number(st.sampleRate) / 1000;
  return rate + " kHz · " + (st.channels === 1 ? "Mono" : "Stereo") + tail;
}

// ---- "initialize" ----
function presetListsFrom(list) {
  if (!Array.isArray(list)) return;
  const valid = list.filter(validRecord).map((p) => ({ id: p.id, name: p.name, mode: p.mode, values: orderedValues(p.values), user: p.user === true }));
  S.factory = valid.filter((p) => !p.user);
  S.user = valid.filter((p) => p.user);
}

function onInitialized(answer) {
  answer = answer || {};
  presetListsFrom(answer.presets);
  const ui = answer.ui && typeof answer.ui === "object" && !Array.isArray(answer.ui) ? answer.ui : {};
  if (validSnapshot(ui.snapshot)) {
    S.presetId = ui.snapshot.presetId || "";
    S.presetName = ui.snapshot.presetName || "";
    S.presetValues = ui.snapshot.presetValues || "";
  }
  if (answer.values && isMode(answer.mode)) {
    const values = {};
    for (const k of KEYS) values[k] = Number.isFinite(answer.values[k]) ? answer.values[k] : S.values[k];
    if (!sameState(values, answer.mode, answer.bypass, S)) {
      S.values = orderedValues(values);
      S.mode = answer.mode;
      S.bypass = !!answer.bypass;
      recognise();
    }
  }
  const slots = ui.slots && typeof ui.slots === "object" ? ui.slots : {};
  for (const s of ["A", "B"]) S.slots[s] = validSnapshot(slots[s]) ? copySnapshot(slots[s]) : snapshot();
  S.slot = ui.slot === "B" ? "B" : "A";
  S.history = (Array.isArray(ui.history) ? ui.history.filter(validSnapshot).map(copySnapshot) : []).slice(-100);
  S.future = (Array.isArray(ui.future) ? ui.future.filter(validSnapshot).map(copySnapshot) : []).slice(-100);
  setTheme(ui.theme === "dark" ? "dark" : "light");
  setVisuals(typeof ui.visualsEnabled === "boolean" ? ui.visualsEnabled : true, false);
  if (["auto", "zh", "en", "off"].includes(ui.tooltipLanguage)) setTooltipLanguage(ui.tooltipLanguage);
  if (ui.language === "zh" || ui.language === "en") setLanguage(ui.language);
  if (SCALES.includes(ui.uiScale)) setUiScale(ui.uiScale, true);
  if (["dry", "wet", "overlay"].includes(ui.view)) setView(ui.view);
  el.audioState.textContent = audioStateText(answer, " · Pro Tools / DAW");
  el.build.textContent = "AAX · AU · VST3 · " + String(answer.build || "");
  refreshSlots();
  S.ready = true;
  root.classList.remove("native-loading");
  engine.setParameters();
  refresh();
  sendUi();
  studio.nativeReady = true;
}

// ---- settings ----
function setTheme(theme) {
  S.theme = theme === "dark" ? "dark" : "light";
  root.dataset.theme = S.theme;
  if (stage) stage.setAppearance(themeAppearance());
  selectRadio("theme", S.theme);
  storage.set("tovel-studio-theme", S.theme);
  requestAnimationFrame(() => Object.values(knobs).forEach((k) => k.draw()));
}

function setVisuals(flag, fromUser) {
  S.visuals = !!flag;
  if (stage) stage.setEnabled(S.visuals);
  el.visualsSwitch.setAttribute("aria-checked", String(S.visuals));
  el.visualsToggle.setAttribute("aria-pressed", String(S.visuals));
  for (const e of [el.stageBox, el.instrument, root]) e.classList.toggle("visuals-off", !S.visuals);
  if (!S.visuals) setFocused(false);
  storage.set("tovel-studio-visuals", S.visuals ? "on" : "off");
  if (fromUser) setUiScale(S.scale, true);
}

const scaleLimit = () => (S.native ? 1.5 : Math.max(1, window.innerWidth / 320));
function setUiScale(request, tellPlugin) {
  if (!SCALES.includes(request)) return;
  const limit = scaleLimit();
  const applied = SCALES.filter((s) => s <= request && s <= limit).pop() || SCALES[0];
  S.scale = applied;
  applyZoom();
  el.settingsDialog.querySelectorAll('[data-group="scale"] [data-value]').forEach((b) => (b.disabled = Number(b.dataset.value) > limit));
  el.scaleNote.hidden = !(limit < 1.5);
  selectRadio("scale", String(applied));
  storage.set("tovel-studio-scale", String(applied));
  if (S.native && tellPlugin) {
    bridge.call("resize", { scale: applied, visualsEnabled: S.visuals }).catch(() => {});
    sendUi();
  }
  requestAnimationFrame(() => {
    Object.values(knobs).forEach((k) => k.draw());
    if (stage) stage.resize();
    if (el.settingsDialog.open) placeSettings();
  });
}
function applyZoom() {
  let zoom = S.scale;
  if (S.native) zoom = Math.min(window.innerWidth / 1100, window.innerHeight / (S.visuals ? 700 : 422));
  if (!(zoom > 0)) zoom = S.scale;
  app.style.zoom = String(zoom);
}

function setTooltipLanguage(value) {
  if (!["auto", "zh", "en", "off"].includes(value)) return;
  S.tooltipLanguage = value;
  tooltips.hide();
  selectRadio("tips", value);
  storage.set("tovel-studio-tooltip-language", value);
}

let applyStaticTexts = () => {};
function setLanguage(language) {
  S.language = language === "zh" ? "zh" : "en";
  root.lang = S.language === "zh" ? "zh-CN" : "en";
  document.title = S.language === "zh" ? "Tovel · 混响" : "Tovel Audio · Reverb";
  applyStaticTexts(S.language);
  document.querySelectorAll(".icon-button[data-tip]").forEach((b) => b.setAttribute("aria-label", t(b.dataset.tip)));
  Object.values(knobs).forEach((k) => k.setLanguage(S.language));
  if (stage) stage.canvas.setAttribute("aria-label", t("三维生命声场"));
  refreshSlots();
  refreshTransportLabels();
  storage.set("tovel-studio-language", S.language);
  el.notification.hidden = true;
  tooltips.hide();
  selectRadio("language", S.language);
  refresh();
  if (el.presetsDialog.open) renderPresetList();
  if (el.settingsDialog.open) placeSettings();
}

function setView(view) {
  if (!["dry", "wet", "overlay"].includes(view)) return;
  S.view = view;
  if (stage) stage.setView(view);
  el.views.forEach((b) => b.setAttribute("aria-checked", String(b.dataset.view === view)));
  el.legendDry.hidden = view === "wet";
  el.legendWet.hidden = view === "dry";
}

function setFocused(on) {
  el.instrument.classList.toggle("focused", on);
  const label = on ? "返回完整界面" : "专注声场";
  el.focus.dataset.tip = label;
  el.focus.textContent = t(label);
  if (stage) requestAnimationFrame(() => stage.resize());
}

function selectRadio(group, value) {
  document.querySelectorAll('[data-group="' + group + '"] [data-value]').forEach((b) => b.setAttribute("aria-checked", String(b.dataset.value === value)));
}

function placeSettings() {
  const d = el.settingsDialog;
  const b = el.settingsButton.getBoundingClientRect();
  const r = d.getBoundingClientRect();
  d.style.margin = "0";
  d.style.left = Math.max(8, Math.min(window.innerWidth - r.width - 8, b.right - r.width)) + "px";
  d.style.top = Math.max(8, Math.min(window.innerHeight - r.height - 8, b.bottom + 12)) + "px";
}

function openDialog(d) {
  for (const other of [el.presetsDialog, el.saveDialog, el.settingsDialog, el.helpDialog, el.aboutDialog]) if (other !== d && other.open) other.close();
  tooltips.hide();
  if (!d.open) d.showModal();
  if (d === el.settingsDialog) placeSettings();
}

// ---- presets dialog ----
let filter = "all";
function renderPresetList() {
  const query = el.search.value.trim().toLowerCase();
  const list = S.factory.concat(S.user).filter((p) => {
    if (filter === "user" && !p.user) return false;
    if (filter !== "all" && filter !== "user" && String(Math.floor(p.mode / 2)) !== filter) return false;
    if (!query) return true;
    return p.name.toLowerCase().includes(query) || presetDisplayName(p, "en").toLowerCase().includes(query);
  });
  el.presetList.replaceChildren();
  if (!list.length) {
    el.presetList.append(h("li", { class: "empty" }, t("没有匹配的预设")));
    return;
  }
  for (const p of list) {
    const v = p.values;
    const detail = v.mix === 100 ? v.decay.toFixed(2) + " " + t("秒") + " · " + t("纯湿") : v.decay + " " + t("秒") + " · " + t("插入") + " " + v.mix + "%";
    const item = h("li", { role: "option", class: "preset-row", "data-id": p.id, "aria-selected": String(p.id === S.presetId) }, h("span", { class: "check" }, p.id === S.presetId ? icon("check") : null), h("span", { class: "name" }, presetDisplayName(p, S.language)), h("span", { class: "detail" }, detail));
    item.addEventListener("click", () => {
      loadPreset(p);
      el.presetsDialog.close();
    });
    el.presetList.append(item);
  }
}

// ---- saving ----
async function submitSave(event) {
  event.preventDefault();
  const name = el.saveName.value.trim();
  if (!name) {
    el.saveName.focus();
    return;
  }
  el.saveError.textContent = "";
  if (S.native) {
    await queue.drained();
    try {
      const answer = await bridge.call("savePreset", { name });
      presetListsFrom(answer && answer.presets);
      S.presetId = String(answer.id);
      S.presetName = String(answer.name);
      S.presetValues = valuesText(S.values);
      el.saveDialog.close();
      refresh();
      sendUi();
      notify("预设已保存");
    } catch (e) {
      el.saveError.textContent = e.message;
    }
    return;
  }
  try {
    if (S.user.length >= 100) throw new Error("我的预设已达到 100 个");
    const record = { id: crypto.randomUUID ? crypto.randomUUID() : String(Date.now()) + Math.random(), name, mode: S.mode, values: orderedValues(S.values), user: true };
    const list = S.user.concat([record]);
    if (!storage.set("tovel-studio-presets", JSON.stringify(list))) throw new Error("保存失败");
    S.user = list;
    S.presetId = record.id;
    S.presetName = record.name;
    S.presetValues = valuesText(S.values);
    el.saveDialog.close();
    refresh();
    notify("已保存到此浏览器的我的预设");
  } catch (e) {
    el.saveError.textContent = t(e && e.message ? e.message : "保存失败");
  }
}

// ---- transport (demonstration) ----
let loadTask = null;
function refreshTransportLabels() {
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

function wireTransport() {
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

// ---- wiring ----
function wire() {
  document.getElementById("preset-prev").addEventListener("click", () => stepPreset(-1));
  document.getElementById("preset-next").addEventListener("click", () => stepPreset(1));
  document.getElementById("preset-open").addEventListener("click", () => {
    renderPresetList();
    openDialog(el.presetsDialog);
    el.search.focus();
  });
  document.getElementById("preset-save").addEventListener("click", () => {
    const preset = currentPreset();
    el.saveName.value = preset ? presetDisplayName(preset, S.language) : t(S.presetName);
    el.saveError.textContent = "";
    openDialog(el.saveDialog);
    el.saveName.select();
  });
  el.saveForm.addEventListener("submit", submitSave);
  el.search.addEventListener("input", renderPresetList);
  el.filters.addEventListener("click", (e) => {
    const b = e.target.closest("[data-value]");
    if (!b) return;
    filter = b.dataset.value;
    selectRadio("filter", filter);
    renderPresetList();
  });
  selectRadio("filter", "all");
  el.undo.addEventListener("click", undo);
  el.redo.addEventListener("click", redo);
  el.slotA.addEventListener("click", () => chooseSlot("A"));
  el.slotB.addEventListener("click", () => chooseSlot("B"));
  el.copy.addEventListener("click", copySlot);
  el.bypass.addEventListener("click", toggleBypass);
  el.families.forEach((b, i) => b.addEventListener("click", () => setMode(i * 2)));
  el.styles.forEach((b, i) => b.addEventListener("click", () => setMode(Math.floor(S.mode / 2) * 2 + i)));
  el.visualsToggle.addEventListener("click", () => setVisuals(!S.visuals, true));
  el.visualsSwitch.addEventListener("click", () => setVisuals(!S.visuals, true));
  el.views.forEach((b) => b.addEventListener("click", () => setView(b.dataset.view)));
  el.focus.addEventListener("click", () => setFocused(!el.instrument.classList.contains("focused")));
  el.settingsButton.addEventListener("click", () => openDialog(el.settingsDialog));
  el.settingsDialog.addEventListener("click", (e) => {
    const b = e.target.closest("[data-group] [data-value]");
    if (!b || b.disabled) return;
    const group = b.closest("[data-group]").dataset.group;
    if (group === "theme") setTheme(b.dataset.value);
    else if (group === "language") setLanguage(b.dataset.value);
    else if (group === "scale") setUiScale(Number(b.dataset.value), true);
    else if (group === "tips") setTooltipLanguage(b.dataset.value);
  });
  document.getElementById("scale-reset").addEventListener("click", () => setUiScale(1, true));
  document.getElementById("open-help").addEventListener("click", () => openDialog(el.helpDialog));
  document.getElementById("open-about").addEventListener("click", () => openDialog(el.aboutDialog));
  for (const d of [el.presetsDialog, el.saveDialog, el.settingsDialog, el.helpDialog, el.aboutDialog]) {
    d.querySelector(".dialog-close").addEventListener("click", () => d.close());
    d.addEventListener("click", (e) => {
      if (e.target !== d) return;
      const r = d.getBoundingClientRect();
      if (e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom) d.close();
    });
    const back = d.querySelector(".back");
    if (back) back.addEventListener("click", () => openDialog(el.settingsDialog));
  }
  app.addEventListener("invalid-value", (e) => notify(e.detail));
  document.addEventListener("keydown", (e) => {
    if (!(e.metaKey || e.ctrlKey) || e.altKey) return;
    const target = e.target;
    if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.tagName === "SELECT" || target.isContentEditable)) return;
    if (document.querySelector("dialog[open]")) return;
    const key = e.key.toLowerCase();
    if (key === "z") {
      e.preventDefault();
      if (e.shiftKey) redo();
      else undo();
    } else if (key === "y" && !e.shiftKey) {
      e.preventDefault();
      redo();
    }
  });
  el.meters.addEventListener("click", (e) => {
    const side = e.target.closest("[data-side]");
    if (side) meters.resetReadout(side.dataset.side);
  });
  window.addEventListener("resize", () => setUiScale(S.scale, false));
}

// ---- start-up ----
let meters;
let tooltips;
const studio = {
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

async function start() {
  build();
  root.dataset.theme = S.theme;
  createKnobs();
  tooltips = createTooltips(el.tooltip, () => (S.tooltipLanguage === "auto" ? S.language : S.tooltipLanguage));
  meters = createMeters(el.meters);
  applyStaticTexts = createStaticTextApplier(document.body);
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
