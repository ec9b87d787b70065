// The standalone application's audio output dialog.

import { $, isObj, fin, num, str, arr, clamp, shown, setText, showEl } from "./helpers.js";
import { send, fire } from "./call-road.js";
import { openDialog } from "./layout.js";
import { fillSelect } from "./connection.js";

var audioState = {};
function renderAudio(stateObj) {
  audioState = isObj(stateObj) ? stateObj : {};
  var a = audioState;
  var outputs = arr(a.outputDevices).filter(function (n) { return typeof n === "string"; });
  fillSelect($("audio-output"), outputs.map(function (n) { return [n, shown(n, 120)]; }), str(a.outputDeviceName));
  var names = arr(a.outputChannelNames);
  showEl($("audio-pair-row"), names.length > 2);
  var pairs = [];
  for (var i = 0; i < Math.ceil(names.length / 2); i++) {
    var first = typeof names[2 * i] === "string" ? names[2 * i] : String(2 * i + 1);
    var second = names[2 * i + 1];
    pairs.push([i, typeof second === "string" ? first + " + " + second : first]);
  }
  var pair = clamp(Math.round(num(a.activeOutputPair, 0)), 0, Math.max(0, pairs.length - 1));
  fillSelect($("audio-pair"), pairs, pair);
  var rates = arr(a.sampleRates).filter(fin);
  if (!rates.length) rates = [44100, 48000, 88200, 96000];
  // With no device open the application reports a rate and a size of 0: the defaults stand
  // for them, else both choices would show blank.
  var rateNow = num(a.sampleRate, 0) > 0 ? a.sampleRate : 48000;
  var sizeNow = num(a.bufferSize, 0) > 0 ? a.bufferSize : 512;
  fillSelect($("audio-rate"), rates.map(function (r) {
    var k = r / 1000;
    return [Math.round(r), (Math.round(r) % 1000 === 0 ? String(Math.round(k)) : k.toFixed(1)) + " kHz"];
  }), Math.round(rateNow));
  var sizes = arr(a.bufferSizes).filter(fin);
  if (!sizes.length) sizes = [128, 256, 512, 1024];
  var rate = Math.max(8000, rateNow);
  fillSelect($("audio-buffer"), sizes.map(function (n) { return [n, n + " samples (" + (n / rate * 1000).toFixed(1) + " ms)"]; }), Math.round(sizeNow));
  var error = str(a.error).trim();
  showEl($("audio-error"), !!error);
  setText($("audio-error"), error);
}
function audioCall(command, data) {
  return send(command, data).then(renderAudio, function (e) {
    showEl($("audio-error"), true);
    setText($("audio-error"), e.message);
  });
}
function bindAudioDialog() {
  $("audio-device-btn").addEventListener("click", function () {
    openDialog("audio-dialog", function () { renderAudio(audioState); });
    audioCall("getStandaloneAudio");
  });
  $("audio-output").addEventListener("change", function (e) { audioCall("setStandaloneAudio", { outputDeviceName: e.target.value }); });
  $("audio-pair").addEventListener("change", function (e) { audioCall("setStandaloneAudio", { outputPairIndex: Number(e.target.value) }); });
  $("audio-rate").addEventListener("change", function (e) { audioCall("setStandaloneAudio", { sampleRate: Number(e.target.value) }); });
  $("audio-buffer").addEventListener("change", function (e) { audioCall("setStandaloneAudio", { bufferSize: Number(e.target.value) }); });
  $("audio-refresh").addEventListener("click", function () { audioCall("getStandaloneAudio"); });
  $("audio-test").addEventListener("click", function () { fire("playStandaloneTestSound"); });
}

export { bindAudioDialog };
