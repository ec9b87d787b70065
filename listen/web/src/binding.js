// Binding every control to its call, preference or dialog.

import { t } from "./texts.js";
import { $, num, copy, noop } from "./helpers.js";
import { DEFAULT_RELAY, WEBSITE, app } from "./state.js";
import { native, send, fire, change, preference, showNotice } from "./call-road.js";
import { closeAllDialogs, openDialog, bindDialogs } from "./layout.js";
import { resetPeaks } from "./meters.js";
import { cycleClock } from "./clock.js";
import {
  isJoinLink, saveStreamConfig, parseLink, mainAction, copyLink, secDraft, setSecDraft, securityOf,
  renderSecurityDialog, sendSecurity,
} from "./connection.js";
import { openSettings } from "./settings.js";
import { bindAudioDialog } from "./audio-device.js";
import {
  ptt, autoMode, pttPress, pressLatch, pressAutoMute, bindPttButton, toggleReturn, capturing, setCapturing,
  stopCapture, refreshHotkeyStatus, onKeyDown, onKeyUp,
} from "./talkback.js";
import { bindIoDialog } from "./routing.js";
import { bindVideo } from "./video.js";
import { cancelReply, sendNote } from "./notes.js";
import { setQrMode, qrLink, renderQrDialog, openQr } from "./qr.js";
import { hideTooltip, onPointerOver, onPointerOut } from "./tooltips.js";
import { guide, renderGuide, openGuide, finishGuide, renderManual } from "./guide.js";

function on(id, type, handler) { $(id).addEventListener(type, handler); }

function bindAll() {
  bindDialogs();
  on("brand", "click", openWebsite);
  on("mini-brand", "click", openWebsite);
  Array.from(document.querySelectorAll("[data-role-value]")).forEach(function (b) {
    b.addEventListener("click", function () {
      app.configDirty = false;
      fire("setRole", { role: b.getAttribute("data-role-value") });
    });
  });
  Array.from(document.querySelectorAll("[data-quality-value]")).forEach(function (b) {
    b.addEventListener("click", function () { change("quality", Number(b.getAttribute("data-quality-value"))); });
  });
  on("collapse-btn", "click", function () { setCollapsed(true); });
  on("expand-btn", "click", function () { setCollapsed(false); });
  on("meters", "click", resetPeaks);
  ["clock-chip", "receive-transport"].forEach(function (id) {
    on(id, "click", cycleClock);
    on(id, "keydown", function (e) { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); cycleClock(); } });
  });
  on("mini-clock", "click", cycleClock);
  on("settings-btn", "click", openSettings);

  ["room-field", "key-field", "relay-field"].forEach(function (id) {
    on(id, "input", function () { app.configDirty = true; });
    on(id, "blur", function () {
      if (!app.configDirty) return;
      if (id === "room-field" && isJoinLink($("room-field").value.trim())) parseLink(false).catch(noop);
      else saveStreamConfig(true).catch(noop);
    });
    on(id, "keydown", function (e) {
      if (e.key !== "Enter") return;
      e.preventDefault();
      if (id === "room-field" && isJoinLink($("room-field").value.trim())) parseLink(true).catch(noop);
      else saveStreamConfig(false).catch(noop);
    });
  });
  on("room-field", "paste", function () {
    setTimeout(function () {
      if (!isJoinLink($("room-field").value.trim())) return;
      parseLink(true).catch(noop);
    }, 20);
  });
  on("main-action", "click", mainAction);
  on("mini-stream", "click", function () { $("main-action").click(); });
  on("new-room", "click", function () { app.configDirty = false; fire("newRoom"); });
  on("copy-link", "click", function () { copyLink(); });
  on("qr-btn", "click", openQr);
  on("qr-copy", "click", function () { copyLink(qrLink); });
  Array.from(document.querySelectorAll("[data-qr-mode]")).forEach(function (b) {
    b.addEventListener("click", function () { setQrMode(b.getAttribute("data-qr-mode")); renderQrDialog(); });
  });

  on("security-btn", "click", function () {
    openDialog("security-dialog", function () { setSecDraft(securityOf(app.stream)); renderSecurityDialog(); });
  });
  on("sec-e2ee", "click", function () { secDraft.e2eeEnabled = !secDraft.e2eeEnabled; renderSecurityDialog(); sendSecurity(); });
  on("sec-watermark", "click", function () { secDraft.watermarkEnabled = !secDraft.watermarkEnabled; renderSecurityDialog(); sendSecurity(); });
  on("sec-max", "change", function (e) { secDraft.maxListeners = Number(e.target.value); sendSecurity(); });
  on("sec-expire", "change", function (e) { secDraft.expireMinutes = Number(e.target.value); sendSecurity(); });
  on("sec-apply", "click", function () {
    send("securityOptions", copy(secDraft)).then(function () {
      $("security-dialog").close();
      showNotice(t("Security settings saved"));
    }, noop);
  });

  Array.from(document.querySelectorAll("[data-share]")).forEach(function (b) {
    b.addEventListener("click", function () {
      var key = b.getAttribute("data-share"), data = {};
      var current = key === "allowTalkback" ? app.stream[key] !== false : app.stream[key] === true;
      data[key] = !current;
      fire("talkbackOptions", data);
    });
  });
  on("local-mute", "click", function () { change("local_mute", num(app.values.local_mute, 0) > 0.5 ? 0 : 1); });
  ["set-return", "return-toggle", "mini-return"].forEach(function (id) { on(id, "click", toggleReturn); });
  on("loopback-toggle", "click", function () { fire("allowSameMachineLoop", { allow: app.stream.allowSameMachineLoopback !== true }); });
  Array.from(document.querySelectorAll("button[data-language]")).forEach(function (b) {
    b.addEventListener("click", function () { hideTooltip(); preference("language", b.getAttribute("data-language")); });
  });
  Array.from(document.querySelectorAll("[data-tips]")).forEach(function (b) {
    b.addEventListener("click", function () { hideTooltip(); preference("tips", b.getAttribute("data-tips")); });
  });
  on("scale-choice", "click", function (e) {
    var b = e.target.closest("[data-scale]");
    if (b) { hideTooltip(); preference("scale", Number(b.getAttribute("data-scale"))); }
  });
  on("scale-reset", "click", function () { hideTooltip(); preference("scale", 0.65); });
  on("relay-reset", "click", function () {
    $("relay-field").value = DEFAULT_RELAY;
    saveStreamConfig(true).then(function () { showNotice(t("Default server restored")); }, noop);
  });
  on("clear-notes", "click", function () { fire("clearComments"); });
  on("open-guide", "click", openGuide);
  on("open-manual", "click", function () { openDialog("manual-dialog", renderManual); });
  on("open-about", "click", function () { openDialog("about-dialog"); });
  on("settings-dialog", "close", stopCapture);

  on("guide-skip", "click", finishGuide);
  on("guide-prev", "click", function () { if (guide.step > 0) { guide.step -= 1; renderGuide(false); } });
  on("guide-next", "click", function () {
    if (guide.step >= 2) { finishGuide(); return; }
    guide.step += 1;
    renderGuide(false);
  });
  on("guide-dialog", "close", function () { if (app.ui.onboardingDone !== true) preference("onboardingDone", true); });

  bindPttButton($("ptt-btn"));
  bindPttButton($("mini-ptt"));
  $("latch-btn").addEventListener("pointerdown", function (e) { if (e.button === 0) pressLatch(); });
  $("automute-btn").addEventListener("click", pressAutoMute);
  $("mini-latch").addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    if (autoMode()) pressAutoMute(); else pressLatch();
  });
  on("ptt-capture", "click", function () {
    setCapturing(!capturing);
    refreshHotkeyStatus();
  });
  on("ptt-reset", "click", function () { stopCapture(); preference("pttKey", "Ctrl+KeyQ"); });
  on("ptt-disable", "click", function () {
    stopCapture();
    if (ptt.held) pttPress(false);
    preference("pttKey", "None");
  });
  on("ptt-presets", "click", function (e) {
    var b = e.target.closest("[data-ptt-preset]");
    if (b) { stopCapture(); preference("pttKey", b.getAttribute("data-ptt-preset")); }
  });
  on("global-ptt", "click", function () { preference("globalPttEnabled", app.ui.globalPttEnabled === false); });
  window.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("keyup", onKeyUp, true);
  window.addEventListener("blur", function () { if (ptt.held && ptt.code) pttPress(false); });

  bindIoDialog();
  bindVideo();
  bindAudioDialog();
  on("note-send", "click", sendNote);
  on("note-text", "keydown", function (e) { if (e.key === "Enter") { e.preventDefault(); sendNote(); } });
  on("reply-cancel", "click", cancelReply);

  document.addEventListener("pointerover", onPointerOver);
  document.addEventListener("pointerout", onPointerOut);
  document.addEventListener("pointerdown", hideTooltip, true);

  var titleBar = $("title-bar");
  titleBar.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || e.clientX < 76 || e.detail > 1) return;
    fire("startWindowDrag");
  });
  titleBar.addEventListener("dblclick", function (e) { if (e.clientX >= 76) fire("minimizeWindow"); });
}

function openWebsite() {
  if (native) fire("openWebsite");
  else window.open(WEBSITE, "_blank", "noopener");
}
function setCollapsed(collapsed) {
  if (collapsed) {
    closeAllDialogs();
    hideTooltip();
  }
  preference("collapsed", collapsed);
}

export { bindAll };
