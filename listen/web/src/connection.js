// The relay, room and key fields, the main action, copying the listen link, and the room
// security dialog with the expiry countdown and the status line.

import { t, pick } from "./texts.js";
import {
  $, isObj, num, str, copy, noop, pad2, shown, setText, setAttr, showEl, setClass, make, fixed,
  setValueIfIdle,
} from "./helpers.js";
import { DEFAULT_RELAY, app, role } from "./state.js";
import { native, send, fire, showNotice } from "./call-road.js";

function isJoinLink(text) { return text.indexOf("://") >= 0 || text.indexOf("room=") >= 0; }

// While a save of the fields is on its way, frames still carry the old room: they must not
// write it back into a field the next save would read.
var configInFlight = 0;
function trackConfig(call) {
  configInFlight += 1;
  var done = function () { configInFlight -= 1; };
  call.then(done, done);
  return call;
}

function refreshConnection() {
  var s = app.stream;
  if (!app.configDirty && configInFlight === 0) {
    setValueIfIdle($("room-field"), str(s.roomId));
    var key = $("key-field");
    if (document.activeElement !== key && key.value !== str(s.roomKey)) key.value = str(s.roomKey);
    setValueIfIdle($("relay-field"), str(s.relayUrl));
  }
  setClass($("room-field"), "conflict", s.roomConflict === true);
  setAttr($("relay-field"), "placeholder", DEFAULT_RELAY);
  fixed("[data-share]").forEach(function (b) {
    var on = app.stream[b.getAttribute("data-share")] !== false;
    if (b.getAttribute("data-share") !== "allowTalkback") on = app.stream[b.getAttribute("data-share")] === true;
    setClass(b, "pressed", on);
    setAttr(b, "aria-pressed", on ? "true" : "false");
  });
}

function saveStreamConfig(silent) {
  app.configDirty = false;
  return trackConfig(send("streamConfig", {
    relayUrl: $("relay-field").value.trim() || DEFAULT_RELAY,
    roomId: $("room-field").value.trim(),
    roomKey: $("key-field").value,
  })).then(function (r) {
    if (!silent) showNotice(t("Config saved"));
    return r;
  });
}
function parseLink(withNotice) {
  app.configDirty = false;
  return trackConfig(send("parseJoinLink", { link: $("room-field").value.trim() })).then(function (r) {
    if (withNotice) showNotice(t("Link recognized and room applied"));
    return r;
  });
}

function mainAction() {
  var steps = Promise.resolve();
  if (isJoinLink($("room-field").value.trim())) steps = parseLink(false).catch(noop);
  return steps
    .then(function () { if (app.configDirty) return saveStreamConfig(true).catch(noop); })
    .then(function () { return fire("streamToggle", { active: !app.stream.active }); });
}

function copyText(text) {
  if (native) return send("copyClipboard", { text: text }).then(function () { showNotice(t("Link copied to clipboard")); }, noop);
  var fallback = function () {
    var area = make("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    try { document.execCommand("copy"); } catch (e) { /* nothing more to try */ }
    area.remove();
  };
  var done = function () { showNotice(t("Link copied to clipboard")); };
  if (navigator.clipboard && navigator.clipboard.writeText)
    return navigator.clipboard.writeText(text).then(done, function () { fallback(); done(); });
  fallback();
  done();
  return Promise.resolve();
}
function copyLink(linkOf) {
  var before = app.configDirty ? saveStreamConfig(true).catch(noop) : Promise.resolve();
  return before.then(function () {
    var url = linkOf ? linkOf() : str(app.stream.listenUrl);
    if (url) return copyText(url);
  });
}

var MAX_CHOICES = [0, 1, 2, 4, 8, 16];
var EXPIRE_CHOICES = [0, 30, 60, 180, 720, 1440];
var secDraft = { e2eeEnabled: false, watermarkEnabled: false, maxListeners: 0, expireMinutes: 0 };

function setSecDraft(draft) { secDraft = draft; }
function securityOf(s) {
  var sec = isObj(s.security) ? s.security : {};
  return {
    e2eeEnabled: sec.e2eeEnabled === true,
    watermarkEnabled: sec.watermarkEnabled === true,
    maxListeners: Math.round(num(sec.maxListeners, 0)),
    expireMinutes: Math.round(num(sec.expireMinutes, 0)),
  };
}
function fillSelect(select, options, selected) {
  var signature = JSON.stringify(options);
  if (select.getAttribute("data-signature") !== signature) {
    select.replaceChildren.apply(select, options.map(function (o) {
      var option = make("option", "", o[1]);
      option.value = String(o[0]);
      return option;
    }));
    select.setAttribute("data-signature", signature);
  }
  if (document.activeElement !== select && selected !== undefined && select.value !== String(selected)) select.value = String(selected);
}
function expireLabel(m) {
  if (m === 0) return t("Never");
  if (m < 60) return pick(m + " 分钟", m + " min", m + " 分");
  return pick(m / 60 + " 小时", m / 60 + (m === 60 ? " hour" : " hours"), m / 60 + " 時間");
}
function renderSecurityDialog() {
  setText($("sec-e2ee"), pick("端到端加密 (E2EE)", "End-to-End Encryption (E2EE)", "エンドツーエンド暗号化 (E2EE)"));
  setClass($("sec-e2ee"), "pressed", secDraft.e2eeEnabled);
  setClass($("sec-watermark"), "pressed", secDraft.watermarkEnabled);
  fillSelect($("sec-max"), MAX_CHOICES.map(function (n) { return [n, n === 0 ? t("Unlimited") : String(n)]; }), secDraft.maxListeners);
  fillSelect($("sec-expire"), EXPIRE_CHOICES.map(function (m) { return [m, expireLabel(m)]; }), secDraft.expireMinutes);
}
function sendSecurity() { return fire("securityOptions", copy(secDraft)); }

function refreshSecurity() {
  var s = app.stream, sec = securityOf(s);
  // The closed dialog is rendered when it opens.
  if ($("security-dialog").open) renderSecurityDialog();
  else secDraft = sec;
  setClass($("security-btn"), "armed", sec.e2eeEnabled || sec.watermarkEnabled || sec.maxListeners > 0 || sec.expireMinutes > 0);
  var pill = $("e2ee-pill");
  var showPill = s.e2eeActive === true || s.e2eeLocked === true || sec.e2eeEnabled;
  showEl(pill, showPill);
  setText(pill, t(s.e2eeLocked === true ? "E2EE LOCKED" : "E2EE"));
  setClass(pill, "locked", s.e2eeLocked === true);
  setClass(pill, "armed", s.e2eeLocked !== true);
  refreshExpiry();
}
function expiryText(remaining) {
  var h = Math.floor(remaining / 3600), m = Math.floor((remaining % 3600) / 60), sec = remaining % 60;
  return h > 0 ? h + ":" + pad2(m) + ":" + pad2(sec) : pad2(Math.floor(remaining / 60)) + ":" + pad2(sec);
}
function refreshExpiry() {
  var pill = $("expiry-pill"), at = num(app.stream.expiresAtUnix, 0);
  showEl(pill, at > 0);
  if (!(at > 0)) return;
  var remaining = Math.max(0, Math.floor(at - Date.now() / 1000));
  setText(pill, expiryText(remaining));
  setClass(pill, "locked", remaining === 0);
  setClass(pill, "armed", remaining > 0);
}

function refreshStatusLine() {
  var s = app.stream, line = $("status-line"), text = "", kind = "";
  if (role() === "receive" && s.sameProcessLoop === true) {
    text = pick("检测到本机正在向同一房间推流：为防止对讲回灌，已自动静音本接收轨。可在「设置」中开启本机自环测试。",
      "Same-machine loopback detected: output auto-muted to avoid feedback. Allow local loopback test in Settings.",
      "同一マシンで同じルームへ配信中のため、ハウリング防止のため出力を消音しました。設定からループバックテストを有効にできます。");
    kind = "error";
  } else if (str(s.error) && (s.active === true || s.roomConflict === true)) {
    text = shown(s.error, 300);
    kind = "error";
  } else if (str(s.relayNotice) && s.active === true) {
    text = shown(s.relayNotice, 300);
    kind = s.relaySupportsTalkback === false ? "error" : "info";
  }
  showEl(line, !!text);
  setText(line, text);
  setAttr(line, "data-kind", kind || null);
}

export {
  isJoinLink, refreshConnection, saveStreamConfig, parseLink, mainAction, copyLink, secDraft, setSecDraft,
  securityOf, fillSelect, renderSecurityDialog, sendSecurity, refreshSecurity, expiryText, refreshExpiry,
  refreshStatusLine,
};
