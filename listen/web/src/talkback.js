// Talkback: the push-to-talk and latch buttons, the remote return, the hotkey and its capture.

import { t, pick } from "./texts.js";
import {
  $, isObj, num, clamp, shown, setText, showEl, setClass, make, fixed, setValueIfIdle, oneDecimalDb,
} from "./helpers.js";
import { app } from "./state.js";
import { native, fire, preference, showNotice } from "./call-road.js";
import { anyDialogOpen } from "./layout.js";
import {
  MODIFIER_CODES, parseKeySpec, formatKeySpec, specFromEvent, keyMatches, dangerousSpec, globalEligible,
  pttSpec,
} from "./ptt-keys.js";
import { renderIoDialog, openIoDialog } from "./routing.js";

var ptt = { held: false, wasLatched: false, latchedDuringHold: false, code: "" };
function tb() { return isObj(app.stream.studioTb) ? app.stream.studioTb : {}; }
function autoMode() { return tb().triggerMode === 2; }

function pttPress(pressed) {
  if (pressed && num(tb().sourceMode, 0) === 0) { openIoDialog(); return; }
  if (pressed === ptt.held) return;
  ptt.held = pressed;
  var studio = tb();
  if (pressed) {
    ptt.wasLatched = studio.latched === true;
    ptt.latchedDuringHold = false;
    fire("studioMicPtt", { pressed: true });
    return;
  }
  ptt.code = "";
  if (ptt.wasLatched && !ptt.latchedDuringHold) {
    studio.latched = false;
    studio.pttPressed = false;
    refreshTalkback();
    fire("studioMicLatch", { latched: false });
  } else {
    fire("studioMicPtt", { pressed: false });
  }
}
function pressLatch() {
  var studio = tb();
  if (num(studio.sourceMode, 0) === 0) { openIoDialog(); return; }
  var next = studio.latched !== true;
  if (ptt.held && next) ptt.latchedDuringHold = true;
  if (!next) { ptt.held = false; ptt.code = ""; }
  studio.latched = next;
  if (!next) studio.pttPressed = false;
  refreshTalkback();
  fire("studioMicLatch", { latched: next });
}
function pressAutoMute() {
  var studio = tb();
  studio.transportAutoMuted = studio.transportAutoMuted !== true;
  refreshTalkback();
  fire("studioMicTransportMute", { muted: studio.transportAutoMuted });
}
function bindPttButton(button) {
  button.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    try { button.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
    pttPress(true);
  });
  var up = function () { if (ptt.held) pttPress(false); };
  button.addEventListener("pointerup", up);
  button.addEventListener("pointercancel", up);
  button.addEventListener("lostpointercapture", up);
}

function refreshTalkback() {
  var studio = tb(), spec = pttSpec();
  var formatted = formatKeySpec(spec);
  var suffix = formatted ? " (" + formatted + ")" : "";
  var auto = autoMode();
  var live = studio.transmitting === true || (auto && studio.transportAutoOpen === true);
  var held = studio.pttPressed === true || studio.latched === true;
  var label;
  if (!auto) label = held ? t("Speaking…") : pick("按住对线上讲", "Hold to Talk", "長押しでトーク") + suffix;
  else if (studio.pttPressed === true) label = t("Override Live…");
  else if (studio.transportAutoMuted === true) label = pick("已临时闭麦", "Auto-Muted", "一時ミュート") + suffix;
  else if (studio.transportAutoOpen === true) label = t("Auto-Open Live");
  else if (studio.hostTransportRunning === true) label = pick("播录自动闭麦", "Playback Muted", "再生中ミュート") + suffix;
  else label = t("Auto-Open Armed");
  var button = $("ptt-btn"), mini = $("mini-ptt");
  setText(button, label);
  setText(mini, live ? pick("通话中…", "LIVE…", "通話中…") : pick("对讲", "Talk", "通話") + suffix);
  [button, mini].forEach(function (b) {
    setClass(b, "transmitting", live);
    setClass(b, "pressed", held);
  });
  var latch = $("latch-btn");
  showEl(latch, !auto);
  setText(latch, t(studio.latched === true ? "Locked" : "Lock"));
  setClass(latch, "pressed", studio.latched === true);
  var autoMute = $("automute-btn");
  showEl(autoMute, auto);
  setText(autoMute, t(studio.transportAutoMuted === true ? "Resume Auto" : "Mute Auto-Open"));
  setClass(autoMute, "pressed", studio.transportAutoMuted === true);
  var miniLatch = $("mini-latch");
  setText(miniLatch, auto ? t(studio.transportAutoMuted === true ? "Resume Auto" : "Mute Auto-Open") : t(studio.latched === true ? "Locked" : "Lock"));
  setText($("mic-chip"), shown(studio.summary, 60) || t("Mic Setup"));
  var gain = num(app.stream.talkbackGain, -12);
  [["return-level", "return-level-text"], ["io-return-level", "io-return-text"]].forEach(function (ids) {
    setValueIfIdle($(ids[0]), gain);
    if (document.activeElement !== $(ids[0])) setText($(ids[1]), oneDecimalDb(gain));
  });
  refreshHotkeyStatus();
  if ($("io-dialog").open) renderIoDialog();
}

function setReturnLevel(value) {
  var v = clamp(Math.round(value * 2) / 2, -24, 12);
  ["return-level", "io-return-level"].forEach(function (id) { $(id).value = String(v); });
  ["return-level-text", "io-return-text"].forEach(function (id) { setText($(id), oneDecimalDb(v)); });
  app.stream.talkbackGain = v;
  fire("talkbackOptions", { talkbackGain: v });
}
function toggleReturn() { fire("talkbackOptions", { localTalkback: !(app.stream.localTalkback !== false) }); }

// Key capture in the settings dialog.
var capturing = false;
function setCapturing(value) { capturing = value; }
function stopCapture() {
  if (!capturing) return;
  capturing = false;
  refreshHotkeyStatus();
}
var PRESET_KEYS = ["Ctrl+KeyQ", "Alt+Space", "Ctrl+KeyT", "F8", "F9", "F10", "F11", "F12"];
function buildPttPresets() {
  var row = $("ptt-presets");
  row.replaceChildren.apply(row, PRESET_KEYS.map(function (spec) {
    var b = make("button", "chip-toggle", formatKeySpec(spec));
    b.type = "button";
    b.setAttribute("data-ptt-preset", spec);
    return b;
  }));
}
function refreshHotkeyStatus() {
  var spec = pttSpec(), s = app.stream;
  setText($("ptt-capture"), capturing ? pick("请按下快捷键… (Esc 取消)", "Press a key… (Esc cancel)", "キーを押してください… (Esc取消)")
    : formatKeySpec(spec) || pick("已禁用", "Disabled", "無効"));
  setClass($("ptt-capture"), "capturing", capturing);
  fixed("[data-ptt-preset]").forEach(function (b) { setClass(b, "selected", b.getAttribute("data-ptt-preset") === spec); });
  var globalOn = app.ui.globalPttEnabled !== false;
  setClass($("global-ptt"), "pressed", globalOn);
  var text, warn = true;
  if (!globalOn || spec === "None") text = pick("后台全局热键已关闭（仅插件窗口聚焦时生效）", "Global hotkey off (focused window only)", "共通ホットキーOFF");
  else if (s.globalPttRegistered === true) { text = pick("✓ 已启用后台全局热键（关闭插件窗口可用）", "✓ Global hotkey active (works when closed)", "✓ バックグラウンド共通キー有効"); warn = false; }
  else if (!globalEligible(spec)) text = pick("仅窗口聚焦时生效（后台全局需组合键或 F1-F12）", "Window focus only (modifier or F1-F12 required)", "フォーカス時のみ有効");
  else text = pick("当前快捷键已被系统或其他插件占用，请换用 Ctrl+Q / Opt+Space", "Hotkey unavailable or occupied; try Ctrl+Q / Opt+Space", "このキーは使用できません");
  var status = $("ptt-status");
  setText(status, text);
  setClass(status, "warning", warn);
}

function onCaptureKey(e) {
  e.preventDefault();
  e.stopPropagation();
  if (e.key === "Escape" || e.code === "Escape") { stopCapture(); return; }
  var spec = specFromEvent(e);
  if (!spec) return;
  if (dangerousSpec(spec)) {
    showNotice(pick("不能绑定系统高危快捷键（如 Cmd+Q/W/S），请改用 Ctrl+Q 或 Opt+Space", "Cannot bind system shortcut (Cmd+Q/W/S). Try Ctrl+Q or Opt+Space.", "システムショートカットは割り当てできません"));
    return;
  }
  capturing = false;
  preference("pttKey", spec);
}

function typingTarget(node) {
  if (!node || !node.tagName) return false;
  var tag = node.tagName.toLowerCase();
  return tag === "textarea" || tag === "select" || (tag === "input" && ["range", "button", "checkbox", "radio"].indexOf(node.type) < 0);
}
function onKeyDown(e) {
  if (capturing) { onCaptureKey(e); return; }
  if (e.repeat || anyDialogOpen() || typingTarget(document.activeElement)) return;
  if (!keyMatches(e, pttSpec())) return;
  e.preventDefault();
  if (native && app.stream.globalPttRegistered === true) return;
  ptt.code = e.code;
  pttPress(true);
}
function onKeyUp(e) {
  if (capturing) return;
  if (native && app.stream.globalPttRegistered === true) return;
  if (!ptt.held || !ptt.code) return;
  var k = parseKeySpec(pttSpec());
  if (e.code === ptt.code || (k && e.code === k.code) || MODIFIER_CODES.indexOf(e.code) >= 0) pttPress(false);
}

export {
  ptt, tb, autoMode, pttPress, pressLatch, pressAutoMute, bindPttButton, refreshTalkback, setReturnLevel,
  toggleReturn, capturing, setCapturing, stopCapture, buildPttPresets, refreshHotkeyStatus, onKeyDown,
  onKeyUp,
};
