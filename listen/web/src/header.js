// The header and the main card: role, quality, status, the stream chips and the main action.

import { t, pick } from "./texts.js";
import { $, fin, num, str, shown, setText, setAttr, showEl, setClass, fixed } from "./helpers.js";
import { app, isStandalone, role } from "./state.js";
import { refreshClock } from "./clock.js";

var STATUS_WORDS = ["IDLE", "CONNECTING", "WAITING", "LIVE", "LISTENING", "RECONNECTING", "ERROR"];
function statusWord(s) {
  var word = str(s.status).toUpperCase();
  if (word === "LIVE" && role() === "receive") word = "LISTENING";
  return STATUS_WORDS.indexOf(word) >= 0 ? t(word) : shown(str(s.status), 40);
}
function codecName(codec) {
  return codec === 3 ? "Opus 192k" : codec === 0 ? "ADPCM 384k" : codec === 2 ? t("24-bit Lossless") : "PCM 16-bit";
}

function refreshHeader() {
  var s = app.stream, doc = document.documentElement, box = $("instrument");
  var r = role();
  setAttr(box, "data-role", r);
  setAttr(doc, "data-role", r);
  setAttr(box, "data-quality", fin(app.values.quality) ? Math.round(app.values.quality) : 1);
  setAttr(doc, "data-standalone", isStandalone() ? "true" : "false");
  setAttr(doc, "data-theme", "dark");
  setAttr(doc, "data-finish", "matte");
  fixed("[data-role-value]").forEach(function (b) {
    var on = b.getAttribute("data-role-value") === r;
    setClass(b, "selected", on);
    setAttr(b, "aria-checked", on ? "true" : "false");
  });
  var q = fin(app.values.quality) ? Math.round(app.values.quality) : 1;
  fixed("[data-quality-value]").forEach(function (b) {
    var on = Number(b.getAttribute("data-quality-value")) === q;
    setClass(b, "selected", on);
    setAttr(b, "aria-checked", on ? "true" : "false");
  });
  var status = str(s.status) || "idle";
  [$("status-pill"), $("mini-status")].forEach(function (pill) {
    setText(pill, statusWord(s));
    setAttr(pill, "data-status", status);
  });
  setText($("chip-bitrate"), Math.round(num(s.bitrateKbps, 0)) + " kbps");
  var listeners = String(Math.round(num(s.listeners, 0))) + (num(s.maxListeners, 0) > 0 ? "/" + Math.round(s.maxListeners) : "");
  setText($("chip-listeners"), listeners + " " + t("listeners"));
  setText($("chip-buffer"), Math.round(num(s.rxBufferMs, 0)) + " ms");
  var rate = num(s.rxSampleRate, 0);
  setText($("rx-badge"), rate > 0 ? codecName(s.rxCodec) + " · " + (rate / 1000).toFixed(1) + "kHz" : s.active ? t("WAITING") : "--");
  var tb = $("talkback-badge");
  showEl(tb, s.talkbackActive === true);
  if (s.talkbackActive === true)
    setText(tb, pick("对讲中 · ", "TALKBACK · ", "トークバック · ") + (shown(s.talkbackAuthor, 60) || pick("远端", "Remote", "リモート")));
  var main = $("main-action");
  setClass(main, "active", s.active === true);
  setText(main, t(r === "send" ? (s.active ? "Stop Broadcast" : "Start Broadcast") : s.active ? "Stop Listen" : "Start Listen"));
  setText($("mini-stream"), s.active ? pick("停止", "Stop", "停止") : r === "receive" ? pick("收听", "Listen", "受信") : pick("推流", "Live", "配信"));
  setText($("mini-room"), shown(s.roomId, 40) || "---");
  refreshClock();
}

export { refreshHeader };
