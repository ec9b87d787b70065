// The I/O routing dialog: the talkback microphone and the remote talkback output.

import { t, pick } from "./texts.js";
import {
  $, isObj, fin, num, str, arr, shown, setText, showEl, setClass, setValueIfIdle, oneDecimalDb,
} from "./helpers.js";
import { app, isStandalone } from "./state.js";
import { fire } from "./call-road.js";
import { openDialog } from "./layout.js";
import { fillSelect } from "./connection.js";
import { tb, autoMode, setReturnLevel } from "./talkback.js";

function sourceChoices() {
  var list = [[0, t("Off")], [1, t("System Default Mic")], [2, t("Specific Interface Channel")]];
  if (!isStandalone()) list.push([3, t("DAW Sidechain (Bus 3-4)")]);
  return list;
}
var ioDevice = "", ioOutDevice = "";
function deviceChoices(devices, wanted, emptyLabel) {
  var list = devices.map(function (d) {
    var name = str(d.name);
    return [name, d.isDefault === true ? shown(name, 120) + " (" + pick("系统默认", "Default", "システム標準") + ")" : shown(name, 120)];
  });
  if (!list.length) list.push(["", emptyLabel]);
  if (wanted && !devices.some(function (d) { return d.name === wanted; }))
    list.push([wanted, shown(wanted, 120) + " " + pick("(已保存 · 离线)", "(Saved · Offline)", "(保存済み・オフライン)")]);
  return list;
}
function channelsOf(devices, name, fallback) {
  var d = devices.filter(function (x) { return x.name === name; })[0];
  var ch = d ? arr(d.channels).filter(function (c) { return typeof c === "string"; }) : [];
  return ch.length ? ch : fallback;
}
function inputChannelChoices(channels, wanted) {
  var list = [];
  if (channels.length >= 2) list.push([-1, pick("Ch 1+2 混合单声道（立体声合并）", "Ch 1+2 Mono Sum", "Ch 1+2 モノラルミックス")]);
  channels.forEach(function (name, i) { list.push([i, "Ch " + (i + 1) + " · " + shown(name, 60)]); });
  if (fin(wanted) && !list.some(function (o) { return o[0] === wanted; }))
    list.push([wanted, "Ch " + (wanted + 1) + " " + pick("(已保存 · 离线)", "(Saved · Offline)", "(保存済み・オフライン)")]);
  return list;
}
function outputChannelChoices(channels, wanted) {
  var list = [];
  for (var i = 0; i + 1 < channels.length; i += 2)
    list.push([-(i + 1), "Ch " + (i + 1) + "-" + (i + 2) + " (" + pick("立体声", "Stereo", "ステレオ") + " · " + shown(channels[i], 40) + " / " + shown(channels[i + 1], 40) + ")"]);
  channels.forEach(function (name, i) { list.push([i, "Ch " + (i + 1) + " (" + pick("单声道", "Mono", "モノラル") + " · " + shown(name, 40) + ")"]); });
  if (fin(wanted) && !list.some(function (o) { return o[0] === wanted; }))
    list.push([wanted, "Ch " + (wanted < 0 ? -wanted : wanted + 1) + " " + pick("(已保存 · 离线)", "(Saved · Offline)", "(保存済み・オフライン)")]);
  return list;
}
function remoteOut() { var o = isObj(app.stream.studioOut) ? app.stream.studioOut : {}; return isObj(o.remoteTbOut) ? o.remoteTbOut : {}; }

function renderIoDialog() {
  var studio = tb(), source = Math.round(num(studio.sourceMode, 0));
  setText($("io-title"), t(isStandalone() ? "Talkback Mic Settings" : "Talkback & Hardware I/O Routing"));
  var micError = str(studio.deviceError);
  showEl($("io-mic-error"), !!micError);
  setText($("io-mic-error"), micError);
  fillSelect($("io-source"), sourceChoices(), source);
  showEl($("io-device-row"), source === 2);
  showEl($("io-channel-row"), source === 2);
  var wanted = str(studio.deviceName) || ioDevice || (app.studioDevices[0] ? str(app.studioDevices[0].name) : "");
  ioDevice = wanted;
  fillSelect($("io-device"), deviceChoices(app.studioDevices, wanted, pick("（未检测到硬件音频输入）", "(No hardware audio input)", "（オーディオ入力デバイス未検出）")), wanted);
  fillSelect($("io-channel"), inputChannelChoices(channelsOf(app.studioDevices, wanted, ["Input 1"]), Math.round(num(studio.channelIndex, 0))), Math.round(num(studio.channelIndex, 0)));
  fillSelect($("io-trigger"), [[0, t("Manual Hold / Hotkey / Lock")], [2, t("Auto-Open on DAW Stop (Remote Only)")]], autoMode() ? 2 : 0);
  showEl($("io-trigger-hint"), autoMode());
  var gain = num(studio.micGainDb, 0);
  setValueIfIdle($("io-gain"), gain);
  if (document.activeElement !== $("io-gain")) setText($("io-gain-text"), oneDecimalDb(gain));
  var out = remoteOut(), mode = Math.round(num(out.mode, 0));
  fillSelect($("io-out-mode"), [[0, t("Host Track / Remote TB Out Only")], [1, t("System Default Output")], [2, t("Specific Interface Output")]], mode);
  showEl($("io-out-device-row"), mode === 2);
  showEl($("io-out-channel-row"), mode === 2);
  var outWanted = str(out.deviceName) || ioOutDevice || (app.studioOutputDevices[0] ? str(app.studioOutputDevices[0].name) : "");
  ioOutDevice = outWanted;
  fillSelect($("io-out-device"), deviceChoices(app.studioOutputDevices, outWanted, pick("（未检测到硬件音频输出）", "(No hardware audio output)", "（オーディオ出力デバイス未検出）")), outWanted);
  var enc = Math.round(num(out.channelEncoding, -1));
  fillSelect($("io-out-channel"), outputChannelChoices(channelsOf(app.studioOutputDevices, outWanted, ["Output 1", "Output 2"]), enc), enc);
  var outError = str(isObj(app.stream.studioOut) ? app.stream.studioOut.deviceError : "");
  var status = $("io-out-status");
  setText(status, outError || (out.active === true ? pick("线上听众直出运行中", "Remote TB Direct Active", "リモートトークバック出力稼働中") : ""));
  setClass(status, "error", !!outError);
}
function renderDevicePickers() { if ($("io-dialog") && $("io-dialog").open) renderIoDialog(); }

function openIoDialog() {
  openDialog("io-dialog", renderIoDialog);
  fire("studioMicRefresh");
  fire("studioMicPreview", { enabled: true });
}
function sendMicSource() {
  var source = Number($("io-source").value);
  var device = $("io-device").value;
  if (source === 2 && !device && app.studioDevices[0]) {
    device = str(app.studioDevices[0].name);
    ioDevice = device;
    fillSelect($("io-device"), deviceChoices(app.studioDevices, device, ""), device);
    fillSelect($("io-channel"), inputChannelChoices(channelsOf(app.studioDevices, device, ["Input 1"])), -1);
  }
  return fire("studioMicConfig", { sourceMode: source, deviceName: device, channelIndex: Number($("io-channel").value) || 0 });
}
function sendOutput() {
  var mode = Number($("io-out-mode").value), device = $("io-out-device").value;
  if (mode === 2 && !device && app.studioOutputDevices[0]) {
    device = str(app.studioOutputDevices[0].name);
    ioOutDevice = device;
    fillSelect($("io-out-channel"), outputChannelChoices(channelsOf(app.studioOutputDevices, device, ["Output 1", "Output 2"])), -1);
  }
  var channel = Number($("io-out-channel").value);
  return fire("studioOutputConfig", { remoteOutMode: mode, remoteOutDevice: device, remoteOutChannel: fin(channel) ? channel : -1 });
}
function bindIoDialog() {
  $("io-btn").addEventListener("click", openIoDialog);
  $("mic-chip").addEventListener("click", openIoDialog);
  $("io-refresh").addEventListener("click", function () { fire("studioMicRefresh"); });
  $("io-source").addEventListener("change", sendMicSource);
  $("io-device").addEventListener("change", function (e) {
    ioDevice = e.target.value;
    fillSelect($("io-channel"), inputChannelChoices(channelsOf(app.studioDevices, ioDevice, ["Input 1"])), $("io-channel").value);
    sendMicSource();
  });
  $("io-channel").addEventListener("change", sendMicSource);
  $("io-trigger").addEventListener("change", function (e) { fire("studioMicConfig", { triggerMode: Number(e.target.value) }); });
  $("io-gain").addEventListener("input", function (e) {
    var v = Number(e.target.value);
    setText($("io-gain-text"), oneDecimalDb(v));
    fire("studioMicConfig", { micGainDb: v });
  });
  $("io-out-mode").addEventListener("change", sendOutput);
  $("io-out-device").addEventListener("change", function (e) {
    ioOutDevice = e.target.value;
    fillSelect($("io-out-channel"), outputChannelChoices(channelsOf(app.studioOutputDevices, ioOutDevice, ["Output 1", "Output 2"])), -1);
    sendOutput();
  });
  $("io-out-channel").addEventListener("change", sendOutput);
  $("io-dialog").addEventListener("close", function () { fire("studioMicPreview", { enabled: false }); });
  ["return-level", "io-return-level"].forEach(function (id) {
    $(id).addEventListener("input", function (e) { setReturnLevel(Number(e.target.value)); });
    $(id).addEventListener("dblclick", function () { setReturnLevel(-12); });
  });
}

export { renderIoDialog, renderDevicePickers, openIoDialog, bindIoDialog };
