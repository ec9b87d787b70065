// The page's elements and dialogs, built once.
import { FAMILIES, GROUPS, SCALES } from "./model.js";
import { helpTopics } from "./text-tables.js";
import { BUILTIN_SOURCES } from "./audio.js";
import { icon } from "./icons.js";
import { h, iconButton } from "./elements.js";

export const app = document.getElementById("app");
export const el = {};
export function build() {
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
