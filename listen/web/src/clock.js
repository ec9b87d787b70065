// The clock: timecode, bar and beat, and its three display modes.

import { $, fin, str, pad2, shown, setText, setAttr } from "./helpers.js";
import { app } from "./state.js";
import { preference } from "./call-road.js";

function timecode(ms) {
  ms = fin(ms) ? Math.max(0, ms) : 0;
  var secs = Math.floor(ms / 1000);
  return pad2(Math.floor(secs / 60)) + ":" + pad2(secs % 60) + "." + Math.floor((ms % 1000) / 100);
}
function barBeatParts(s) {
  if (s.barBeatValid !== true) return { bar: "--", beat: "-" };
  if (fin(s.hostBar) && fin(s.hostBeat) && s.hostBar >= 1 && s.hostBeat >= 1)
    return { bar: String(Math.floor(s.hostBar)), beat: String(Math.floor(s.hostBeat)) };
  var text = str(s.barBeatText).trim();
  var m = /(\d+)\s*[|.:\/]\s*(\d+)/.exec(text);
  if (m) return { bar: m[1], beat: m[2] };
  return { bar: text, beat: "" };
}
function clockMode() {
  var mode = app.ui.clockDisplay;
  return mode === "bar" || mode === "time" || mode === "both" ? mode : "both";
}
function clockText(s) {
  var tc = timecode(s.playheadMs), text = str(s.barBeatText), valid = s.barBeatValid === true;
  var mode = clockMode();
  if (mode === "bar") return valid && text ? text : tc;
  if (mode === "time") return tc;
  return valid ? text + " · " + tc : tc;
}
function cycleClock() {
  var order = ["both", "bar", "time"];
  preference("clockDisplay", order[(order.indexOf(clockMode()) + 1) % 3]);
}
function refreshClock() {
  var s = app.stream, parts = barBeatParts(s), tc = timecode(s.playheadMs);
  setText($("clock-chip"), clockText(s));
  [["rt-bar", "rt-beat", "rt-time", "receive-transport"], ["mini-bar", "mini-beat", "mini-time", "mini-clock"]].forEach(function (ids) {
    setText($(ids[0]), shown(parts.bar, 40));
    setText($(ids[1]), parts.beat || "-");
    setText($(ids[2]), tc);
    var box = $(ids[3]);
    setAttr(box, "data-mode", clockMode());
    setAttr(box, "data-playing", s.isPlaying === true ? "true" : "false");
    setAttr(box, "data-valid", s.barBeatValid === true ? "true" : "false");
  });
}

export { timecode, barBeatParts, cycleClock, refreshClock };
