// The listener page: connection to the relay, decoding, and the interface around the player.
import { MEDIA_LABEL, AUTH_LABEL } from "./e2ee-labels.js";
import { decodeKvx1, deriveMediaKey, deriveAuthToken, parseLink, linkValues, PageSequencer } from "./kvx.js";
import { initAudioEngine } from "./player.js";

// Implementer's links for the brand and the footer.
const BRAND_URL = "https://tovel.audio/";
const DOWNLOAD_URL = "https://tovel.audio/download";

const TEXT = {
  zh: {
    start: "点击开始监听", stop: "断开监听", ready: "准备就绪", connecting: "正在连接…", buffering: "正在缓冲…",
    playing: "正在实时收听", paused: "宿主暂停 / 待机中", offline: "等待混音师开启推流…", error: "连接异常",
    bar_label: "小节 / 拍", tc_label: "时间码", room: "房间号", pwd: "访问密码", buf: "缓冲",
    buf_auto: "跟随混音师", buf_low: "300 ms 低延迟", buf_std: "600 ms 标准", buf_high: "1500 ms 稳定",
    mono: "单声道检查", vol: "音量", wx_hint: "微信内置浏览器可能无法持续播放，请点击右上角在浏览器中打开。",
    footer_prefix: "需要对讲与视频？请使用", footer_link: "Tovel Listen 桌面版",
    need_room: "请输入房间号 / Room ID", bad_room: "房间号为 3 到 32 位字母、数字、_ 或 -", generic_error: "连接异常",
    e4003: "房间密码错误，请重新输入", e4004: "房间审听有效期已结束，请联系混音师重新开放", e4005: "房间听众席位已满（已达人数上限）",
    locked: "端到端加密：请输入正确的访问密码以解密声音",
    e2ee_on: "E2EE 已加密", e2ee_locked: "需密码解密", exp: "剩余 ",
    opus_fail: "当前浏览器无法在网页中解码 Opus，请让混音师将音质切换为 16-bit PCM，或使用桌面版。",
    opus_insecure: "Opus 解码需要安全（TLS）网页，请让混音师将音质切换为 16-bit PCM，或使用桌面版。",
  },
  en: {
    start: "Tap to Start Listening", stop: "Disconnect", ready: "Ready", connecting: "Connecting…", buffering: "Buffering…",
    playing: "Live Audio", paused: "Host Paused / Waiting", offline: "Waiting for Producer…", error: "Connection Error",
    bar_label: "Bar / Beat", tc_label: "Timecode", room: "Room ID", pwd: "Password", buf: "Buffer",
    buf_auto: "Follow producer", buf_low: "300 ms low latency", buf_std: "600 ms standard", buf_high: "1500 ms stable",
    mono: "Mono check", vol: "Volume", wx_hint: "The in-app browser may stop playback; open this page in your browser from the menu.",
    footer_prefix: "Need talkback and video? Use", footer_link: "Tovel Listen for desktop",
    need_room: "Please enter Room ID", bad_room: "Room ID: 3 to 32 letters, digits, _ or -", generic_error: "Connection Error",
    e4003: "Incorrect room password", e4004: "Room link has expired", e4005: "Room listener limit reached",
    locked: "E2EE locked: enter room password to decrypt",
    e2ee_on: "E2EE", e2ee_locked: "E2EE Locked", exp: "Exp ",
    opus_fail: "This browser cannot decode Opus in the page. Ask the producer to switch the quality to 16-bit PCM, or use the desktop app.",
    opus_insecure: "Opus decoding needs a secure (TLS) page. Ask the producer to switch the quality to 16-bit PCM, or use the desktop app.",
  },
};
const BUFFER_MODES = ["0", "300", "600", "1500"];

const $ = (id) => document.getElementById(id);
const ui = {
  brand: $("brand"), lang: $("langBtn"), badge: $("statusBadge"), statusText: $("statusText"), e2ee: $("e2eeTag"),
  expiry: $("expiryTag"), codec: $("codecReadout"), buf: $("bufReadout"), bar: $("barReadout"), beat: $("beatReadout"),
  tc: $("tcReadout"), room: $("roomInput"), pwd: $("pwdInput"), wx: $("wxHint"), listen: $("listenBtn"),
  error: $("errorBox"), meterL: $("meterL"), meterR: $("meterR"), mono: $("monoBtn"), vol: $("volSlider"),
  volText: $("volReadout"), bufSel: $("bufSelect"), footer: $("footerLink"), watermark: $("watermark"),
};

const store = {
  get(k) { try { return localStorage.getItem(k); } catch { return null; } },
  set(k, v) { try { localStorage.setItem(k, v); } catch { /* storage unavailable */ } },
};

let lang = store.get("tovel_listen_lang") === "en" ? "en" : "zh";
const t = (k) => TEXT[lang][k] ?? k;

const S = {
  active: false, gen: 0, ws: null, wsConnected: false, producerLive: false, hostPaused: false, hasError: false,
  enginePlaying: false, lastPacketAt: 0, reconnectTimer: 0, watchdogTimer: 0, badgeTimer: 0, watermarkTimer: 0,
  mediaKey: null, roomE2ee: false, roomWatermark: false, roomExpiresAt: 0, locked: false, e2eeHint: false,
  cleanRun: 0, verified: false,
  hostTargetMs: 600, lastPlayhead: -1, codecLabel: "",
  opusDecoder: null, opusFailed: false, opusTs: 0, opusRate: 0,
};

let ctx = null;
let engine = null;
let enginePromise = null;
let silentAudio = null;
let wakeLock = null;
let lastStatusText = "", lastStatusState = "";
// The error box's text as a key and a suffix, so that a change of language writes it again; null
// for a text that came as it is (the relay's own message, an exception).
let errorKeyed = null;
let lastBufText = "";
let lastMeterPaint = 0;
const sequencer = new PageSequencer((l, r, rate) => engine && engine.push(l, r, rate));

// ---- Interface --------------------------------------------------------------------------
function applyLanguage() {
  document.documentElement.lang = lang === "zh" ? "zh-CN" : "en";
  ui.lang.textContent = lang === "zh" ? "EN" : "中文";
  for (const el of document.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  ui.listen.textContent = S.active ? t("stop") : t("start");
  if (errorKeyed && !ui.error.hidden) ui.error.textContent = t(errorKeyed.key) + errorKeyed.suffix;
  lastStatusText = "";
  // The error state keeps its badge, in the new language.
  if (S.active && S.hasError) setStatus("error", t("error"));
  else refreshStatusBadge();
  updateSecurityBadges();
}

function setStatus(state, text) {
  if (state !== lastStatusState) {
    ui.badge.className = "badge " + state;
    lastStatusState = state;
  }
  if (text !== lastStatusText) {
    ui.statusText.textContent = text;
    lastStatusText = text;
  }
}

function refreshStatusBadge() {
  if (!S.active) return setStatus("idle", t("ready"));
  if (S.hasError) return;
  if (!S.wsConnected) return setStatus("buffering", t("connecting"));
  if (!S.producerLive) return setStatus("buffering", t("offline"));
  if (S.hostPaused) return setStatus("buffering", t("paused"));
  if (S.enginePlaying) return setStatus("playing", t("playing"));
  setStatus("buffering", t("buffering"));
}

function showError(text, keyed = null) {
  S.hasError = true;
  errorKeyed = keyed;
  ui.error.textContent = text;
  ui.error.hidden = false;
  // Not listening (a refusal, a bad room id) reads as idle, as the next refresh would show it.
  if (S.active) setStatus("error", t("error"));
  else refreshStatusBadge();
}

function showKeyedError(key, suffix = "") {
  showError(t(key) + suffix, { key, suffix });
}

function hideError() {
  errorKeyed = null;
  ui.error.hidden = true;
  ui.error.textContent = "";
}

function clearErrorState() {
  if (S.hasError) {
    S.hasError = false;
    refreshStatusBadge();
  }
}

function updateSecurityBadges() {
  // The link's key only says how to sign in (listeners sign every key the same way); whether the
  // audio is enciphered is the room's own flag.
  const showE2ee = S.active && (S.roomE2ee || S.locked);
  ui.e2ee.hidden = !showE2ee;
  if (showE2ee) {
    ui.e2ee.textContent = S.locked ? t("e2ee_locked") : t("e2ee_on");
    ui.e2ee.classList.toggle("locked", S.locked);
  }
  const showExp = S.active && S.roomExpiresAt > 0;
  ui.expiry.hidden = !showExp;
  if (showExp) {
    const left = Math.max(0, Math.floor(S.roomExpiresAt - Date.now() / 1000));
    const h = Math.floor(left / 3600), m = Math.floor((left % 3600) / 60), s = left % 60;
    const p2 = (v) => String(v).padStart(2, "0");
    ui.expiry.textContent = t("exp") + (left >= 3600 ? `${h}:${p2(m)}:${p2(s)}` : `${p2(Math.floor(left / 60))}:${p2(s)}`);
    ui.expiry.classList.toggle("locked", left === 0);
  }
}

function updateWatermarkOverlay() {
  const on = S.active && S.roomWatermark;
  if (!on) {
    ui.watermark.hidden = true;
    clearInterval(S.watermarkTimer);
    S.watermarkTimer = 0;
    return;
  }
  const paint = () => {
    const d = new Date();
    const hhmm = String(d.getHours()).padStart(2, "0") + String(d.getMinutes()).padStart(2, "0");
    const span = document.createElement("span");
    span.textContent = `Tovel Listen · ${ui.room.value.trim() || "ROOM"} · ${hhmm}`;
    const left = (8 + Math.random() * 56).toFixed(1), top = (10 + Math.random() * 74).toFixed(1);
    span.style.left = left + "%";
    span.style.top = top + "%";
    span.style.transform = `translate(-${left}%, -${top}%) rotate(-18deg)`;
    ui.watermark.replaceChildren(span);
  };
  ui.watermark.hidden = false;
  if (!S.watermarkTimer) {
    paint();
    S.watermarkTimer = setInterval(paint, 4000);
  }
}

function setBarBeat(text) {
  const s = String(text ?? "").trim();
  const m = /^(\d+)\s*[|.:/]\s*(\d+)$/.exec(s);
  if (m) {
    ui.bar.textContent = m[1];
    ui.beat.textContent = m[2];
    ui.bar.classList.remove("dim");
    ui.beat.classList.remove("dim");
  } else if (s) {
    ui.bar.textContent = s;
    ui.beat.textContent = "";
    ui.bar.classList.remove("dim");
    ui.beat.classList.add("dim");
  } else {
    ui.bar.textContent = "--";
    ui.beat.textContent = "-";
    ui.bar.classList.add("dim");
    ui.beat.classList.add("dim");
  }
}

function formatTimecode(ms) {
  const tenths = Math.floor(ms / 100);
  const min = Math.floor(tenths / 600), sec = Math.floor(tenths / 10) % 60;
  return `${String(min).padStart(2, "0")}:${String(sec).padStart(2, "0")}.${tenths % 10}`;
}

function codecLabel(codec, rate) {
  const name = codec === 3 ? "Opus 192k" : codec === 0 ? "ADPCM 384k" : codec === 2 ? "24-bit Lossless" : "16-bit PCM";
  return `${name} · ${(rate / 1000).toFixed(1)}k`;
}

function meterWidth(p) {
  if (!(p > 0.0001)) return 0;
  return Math.min(1, Math.max(0, (20 * Math.log10(Math.max(0.00001, p)) + 60) / 60));
}

// The colour scale belongs to the bar's whole length: the fill is that fraction of the bar and
// draws the scale at the bar's size, so a moderate level never ends in the clipping colour.
function paintMeter(fill, fraction) {
  fill.style.width = (fraction * 100).toFixed(1) + "%";
  fill.style.backgroundSize = fraction > 0 ? (100 / fraction).toFixed(3) + "% 100%" : "";
}

function onReport(r) {
  const text = Math.round(r.bufferedMs) + " ms";
  if (text !== lastBufText) {
    ui.buf.textContent = text;
    lastBufText = text;
  }
  const now = performance.now();
  if (now - lastMeterPaint >= 32 || r.peakL === 0 || r.peakR === 0) {
    lastMeterPaint = now;
    paintMeter(ui.meterL, meterWidth(r.peakL));
    paintMeter(ui.meterR, meterWidth(r.peakR));
  }
  if (S.active && S.enginePlaying !== !!r.playing) {
    S.enginePlaying = !!r.playing;
  }
  refreshStatusBadge();
}

function effectiveTargetMs() {
  const mode = Number(ui.bufSel.value) || 0;
  return mode > 0 ? mode : S.hostTargetMs;
}

function readControls() {
  return { targetMs: effectiveTargetMs(), mono: ui.mono.getAttribute("aria-pressed") === "true", gain: Number(ui.vol.value) };
}

function pushConfigToEngine() {
  if (!engine) return;
  const c = readControls();
  engine.configure(c.targetMs, c.mono, c.gain);
}

// ---- Audio engine and mobile keep-alive ---------------------------------------------------
function makeContext() {
  if (ctx) return ctx;
  const C = window.AudioContext || window.webkitAudioContext;
  ctx = new C({ latencyHint: "playback" });
  ctx.onstatechange = () => {
    if (S.active && ctx.state !== "running" && ctx.state !== "closed") ctx.resume().catch(() => {});
  };
  return ctx;
}

function setSessionPlayback() {
  try { if (navigator.audioSession) navigator.audioSession.type = "playback"; } catch { /* refused */ }
}

function unlockAudio() {
  setSessionPlayback();
  const c = makeContext();
  c.resume().catch(() => {});
  try {
    const b = c.createBuffer(1, 1, 22050);
    const src = c.createBufferSource();
    src.buffer = b;
    src.connect(c.destination);
    src.start(0);
  } catch { /* nothing to unlock */ }
  try {
    if (!silentAudio) {
      silentAudio = document.createElement("audio");
      silentAudio.setAttribute("playsinline", "");
      silentAudio.setAttribute("webkit-playsinline", "");
      silentAudio.src = "data:audio/wav;base64,UklGRiYAAABXQVZFZm10IBAAAAABAAEARKwAAIhYAQACABAAZGF0YQIAAAAAAA==";
    }
    silentAudio.play().catch(() => {});
  } catch { /* no media element */ }
}

async function ensureEngine() {
  const c = makeContext();
  if (c.state !== "running") await c.resume().catch(() => {});
  if (!enginePromise) {
    const forceFallback = new URLSearchParams(location.search).get("player") === "fallback";
    enginePromise = initAudioEngine(c, onReport, readControls, { forceFallback }).then((e) => (engine = e));
  }
  return enginePromise;
}

// One lock at a time: every reconnect asks again, and a second lock would outlive the disconnect
// that releases the first (the screen then stays on).
let wakeLockAsked = false;
async function requestWakeLock() {
  if (wakeLock || wakeLockAsked) return;
  try {
    if (!navigator.wakeLock || document.visibilityState !== "visible") return;
    wakeLockAsked = true;
    const lock = await navigator.wakeLock.request("screen");
    if (!S.active) {
      // Stopped while the request was out.
      lock.release().catch(() => {});
      return;
    }
    wakeLock = lock;
    lock.addEventListener("release", () => { if (wakeLock === lock) wakeLock = null; });
  } catch { /* refused */ } finally {
    wakeLockAsked = false;
  }
}

function releaseWakeLock() {
  const w = wakeLock;
  wakeLock = null;
  if (w) w.release().catch(() => {});
}

function onReturn() {
  if (!S.active) return;
  setSessionPlayback();
  if (ctx && ctx.state !== "running") ctx.resume().catch(() => {});
  if (document.visibilityState === "visible" && !wakeLock) requestWakeLock();
}

// ---- Opus -------------------------------------------------------------------------------
function opusError(reason) {
  if (S.opusFailed) return;
  S.opusFailed = true;
  closeOpus();
  showKeyedError(window.isSecureContext ? "opus_fail" : "opus_insecure", ` (${reason})`);
}

function closeOpus() {
  const d = S.opusDecoder;
  S.opusDecoder = null;
  if (d) try { d.close(); } catch { /* already closed */ }
}

function pushOpusAudio(bytes, rate) {
  if (S.opusFailed) return;
  if (typeof AudioDecoder === "undefined") return opusError("no AudioDecoder");
  const gen = S.gen;
  if (!S.opusDecoder) {
    try {
      const dec = new AudioDecoder({
        output: (data) => {
          try {
            if (gen !== S.gen) return;
            const frames = data.numberOfFrames, ch = data.numberOfChannels, r = data.sampleRate || 48000;
            let l = new Float32Array(frames), rr = new Float32Array(frames);
            try {
              data.copyTo(l, { planeIndex: 0, format: "f32-planar" });
              if (ch > 1) data.copyTo(rr, { planeIndex: 1, format: "f32-planar" });
              else rr.set(l);
            } catch {
              const inter = new Float32Array(frames * ch);
              data.copyTo(inter, { planeIndex: 0, format: "f32" });
              for (let i = 0; i < frames; i++) {
                l[i] = inter[i * ch];
                rr[i] = inter[i * ch + (ch > 1 ? 1 : 0)];
              }
            }
            if (engine) engine.push(l, rr, r);
          } finally {
            data.close();
          }
        },
        error: (e) => { if (gen === S.gen) opusError(e && e.message ? e.message : String(e)); },
      });
      dec.configure({ codec: "opus", sampleRate: rate || 48000, numberOfChannels: 2 });
      S.opusDecoder = dec;
      S.opusTs = 0;
    } catch (e) {
      return opusError(e && e.message ? e.message : String(e));
    }
  }
  try {
    S.opusDecoder.decode(new EncodedAudioChunk({ type: "key", timestamp: S.opusTs, data: bytes }));
  } catch { /* one bad chunk */ }
  S.opusTs += 10000;
}

// ---- Packets and messages ---------------------------------------------------------------
// The one-byte check lets about one wrongly keyed packet in 256 through, which would play as
// full-scale noise: enciphered audio sounds only after this many packets in a row deciphered
// cleanly, at the start of a stream and again after every failure.
const CLEAN_RUN_NEEDED = 8;

function handleBinary(buf) {
  const res = decodeKvx1(buf, S.mediaKey);
  if (!res) return;
  if (res.locked) {
    S.cleanRun = 0;
    S.verified = false;
    if (!S.locked) {
      S.locked = true;
      updateSecurityBadges();
    }
    showKeyedError("locked");
    return;
  }
  if (res.enciphered && !S.verified) {
    if (++S.cleanRun < CLEAN_RUN_NEEDED) return;
    S.verified = true;
  }
  const h = res.header;
  if (S.locked) {
    S.locked = false;
    updateSecurityBadges();
    hideError();
  }
  S.lastPacketAt = performance.now();
  S.producerLive = true;
  const isOpus = !!res.opus;
  if (!isOpus && !res.heartbeat && S.opusFailed) {
    S.opusFailed = false;
    hideError();
  }
  if (!(S.opusFailed && isOpus)) clearErrorState();
  if (h.playheadMs !== S.lastPlayhead) {
    S.lastPlayhead = h.playheadMs;
    ui.tc.textContent = formatTimecode(h.playheadMs);
  }
  const label = codecLabel(h.codec, h.sampleRate || 48000);
  if (label !== S.codecLabel) {
    S.codecLabel = label;
    ui.codec.textContent = label;
  }
  if (h.targetBufferMs > 0 && h.targetBufferMs !== S.hostTargetMs) {
    S.hostTargetMs = h.targetBufferMs;
    pushConfigToEngine();
  }
  if (isOpus) {
    S.hostPaused = false;
    pushOpusAudio(res.opus, h.sampleRate);
  } else if (res.left) {
    S.hostPaused = false;
    sequencer.push(h.seq, h.codec, h.sampleRate || 48000, res.left, res.right);
  } else if (res.heartbeat && (h.flags & 0x02)) {
    S.hostPaused = true;
  }
  refreshStatusBadge();
}

function handleText(text) {
  let m;
  try { m = JSON.parse(text); } catch { return; }
  if (!m || typeof m !== "object") return;
  if (m.type === "error") {
    if (typeof m.message === "string" && m.message) showError(m.message);
    else showKeyedError("generic_error");
  } else if (m.type === "status") {
    clearErrorState();
    S.producerLive = !!m.live;
    if (!S.producerLive) {
      S.hostPaused = false;
      setBarBeat("");
    }
    S.roomE2ee = !!m.e2ee;
    S.roomWatermark = !!m.watermark;
    S.roomExpiresAt = Number(m.expiresAtUnix) || 0;
    S.lastPacketAt = performance.now();
    updateSecurityBadges();
    updateWatermarkOverlay();
    refreshStatusBadge();
  } else if (m.type === "transport") {
    setBarBeat(m.barBeat);
  }
}

// ---- Connection -------------------------------------------------------------------------
function applyPastedLink() {
  const v = parseLink(ui.room.value);
  if (v && v.room) {
    ui.room.value = v.room;
    if (!ui.pwd.value && v.key) ui.pwd.value = v.key;
    if (v.e2ee) S.e2eeHint = true;
  }
}

function clearTimers() {
  clearTimeout(S.reconnectTimer);
  clearInterval(S.watchdogTimer);
  S.reconnectTimer = 0;
  S.watchdogTimer = 0;
}

function closeSocketQuietly() {
  const ws = S.ws;
  S.ws = null;
  if (ws) {
    ws.onopen = ws.onclose = ws.onmessage = ws.onerror = null;
    try { ws.close(); } catch { /* already closed */ }
  }
}

async function keyParameter(room, password, gen) {
  if (!password) return "";
  if (S.e2eeHint) return deriveAuthToken(AUTH_LABEL, room, password);
  if (password.length === 37 && password.startsWith("e2ee:")) return password;
  try {
    const r = await fetch("api/room?room=" + encodeURIComponent(room), { cache: "no-store" });
    const j = await r.json();
    if (gen === S.gen && j && j.e2ee === true) return deriveAuthToken(AUTH_LABEL, room, password);
  } catch { /* treated as a plain room */ }
  return password;
}

async function connect() {
  applyPastedLink();
  const room = ui.room.value.trim();
  // The relay refuses any other room id before the upgrade, which a socket only sees as a lost
  // connection: said here instead of reconnecting for ever.
  if (!/^[A-Za-z0-9_-]{3,32}$/.test(room)) {
    if (S.active) disconnect();
    showKeyedError(room ? "bad_room" : "need_room");
    return;
  }
  const gen = ++S.gen;
  clearTimers();
  closeSocketQuietly();
  S.active = true;
  S.wsConnected = S.producerLive = S.hostPaused = S.hasError = S.enginePlaying = S.locked = S.verified = false;
  S.cleanRun = 0;
  const password = ui.pwd.value.trim();
  S.mediaKey = password ? deriveMediaKey(MEDIA_LABEL, room, password) : null;
  if (!S.badgeTimer) S.badgeTimer = setInterval(updateSecurityBadges, 1000);
  ui.listen.textContent = t("stop");
  ui.listen.classList.add("stop");
  hideError();
  refreshStatusBadge();
  updateSecurityBadges();
  try {
    await ensureEngine();
    if (gen !== S.gen) return;
    pushConfigToEngine();
    requestWakeLock();
    const key = await keyParameter(room, password, gen);
    if (gen !== S.gen) return;
    openSocket(room, key, gen);
  } catch (e) {
    if (gen !== S.gen) return;
    disconnect();
    if (e && e.message) showError(e.message);
    else showKeyedError("generic_error");
  }
}

function openSocket(room, key, gen) {
  const proto = location.protocol === "https:" ? "wss:" : "ws:";
  const base = location.pathname.replace(/[^/]*$/, "");
  const url = `${proto}//${location.host}${base}ws/listen?room=${encodeURIComponent(room)}&key=${encodeURIComponent(key)}&client=web&l24z=1`;
  const ws = new WebSocket(url);
  ws.binaryType = "arraybuffer";
  S.ws = ws;
  const current = () => gen === S.gen && S.ws === ws;
  ws.onopen = () => {
    if (!current()) return;
    S.wsConnected = true;
    S.lastPacketAt = performance.now();
    refreshStatusBadge();
    clearInterval(S.watchdogTimer);
    S.watchdogTimer = setInterval(() => {
      if (!current()) return;
      if (S.wsConnected && S.producerLive && ws.readyState === WebSocket.OPEN && performance.now() - S.lastPacketAt > 5000) {
        scheduleReconnect(gen, 300);
      }
    }, 1000);
  };
  ws.onmessage = (e) => {
    if (!current()) return;
    if (typeof e.data === "string") handleText(e.data);
    else handleBinary(e.data);
  };
  ws.onclose = (e) => {
    if (!current()) return;
    const stopCodes = { 4003: "e4003", 4004: "e4004", 4005: "e4005" };
    if (stopCodes[e.code]) {
      disconnect();
      showKeyedError(stopCodes[e.code]);
      return;
    }
    scheduleReconnect(gen, 1500);
  };
}

function scheduleReconnect(gen, ms) {
  if (gen !== S.gen) return;
  clearTimers();
  closeSocketQuietly();
  S.wsConnected = false;
  refreshStatusBadge();
  S.reconnectTimer = setTimeout(() => {
    if (gen === S.gen && S.active) connect();
  }, ms);
}

function disconnect() {
  S.gen++;
  S.active = S.wsConnected = S.producerLive = S.hostPaused = S.hasError = S.enginePlaying = false;
  closeOpus();
  S.opusFailed = false;
  clearTimers();
  clearInterval(S.badgeTimer);
  S.badgeTimer = 0;
  sequencer.reset();
  closeSocketQuietly();
  releaseWakeLock();
  S.mediaKey = null;
  S.roomE2ee = S.roomWatermark = S.locked = false;
  S.roomExpiresAt = 0;
  setBarBeat("");
  updateSecurityBadges();
  updateWatermarkOverlay();
  if (engine) engine.reset();
  lastBufText = "0 ms";
  ui.buf.textContent = "0 ms";
  paintMeter(ui.meterL, 0);
  paintMeter(ui.meterR, 0);
  ui.listen.textContent = t("start");
  ui.listen.classList.remove("stop");
  hideError();
  refreshStatusBadge();
}

// ---- Wiring -----------------------------------------------------------------------------
function init() {
  ui.brand.href = BRAND_URL;
  ui.footer.href = DOWNLOAD_URL;
  const link = linkValues(location.search, location.hash);
  if (link.room) ui.room.value = link.room;
  if (link.key) ui.pwd.value = link.key;
  S.e2eeHint = link.e2ee;
  const storedBuf = store.get("tovel_listen_buffer");
  if (BUFFER_MODES.includes(storedBuf)) ui.bufSel.value = storedBuf;
  ui.wx.hidden = !/MicroMessenger/i.test(navigator.userAgent);
  setBarBeat("");
  applyLanguage();

  ui.listen.addEventListener("click", () => {
    if (S.active) {
      disconnect();
      return;
    }
    unlockAudio();
    connect();
  });
  for (const f of [ui.room, ui.pwd]) {
    f.addEventListener("keydown", (e) => { if (e.key === "Enter") ui.listen.click(); });
  }
  ui.room.addEventListener("input", () => {
    const v = parseLink(ui.room.value);
    if (v && v.room) {
      ui.room.value = v.room;
      if (!ui.pwd.value && v.key) ui.pwd.value = v.key;
      if (v.e2ee) S.e2eeHint = true;
    }
  });
  ui.bufSel.addEventListener("change", () => {
    store.set("tovel_listen_buffer", ui.bufSel.value);
    pushConfigToEngine();
  });
  ui.vol.addEventListener("input", () => {
    ui.volText.textContent = Math.round(Number(ui.vol.value) * 100) + "%";
    pushConfigToEngine();
  });
  ui.mono.addEventListener("click", () => {
    const on = ui.mono.getAttribute("aria-pressed") !== "true";
    ui.mono.setAttribute("aria-pressed", on ? "true" : "false");
    pushConfigToEngine();
  });
  ui.lang.addEventListener("click", () => {
    lang = lang === "zh" ? "en" : "zh";
    store.set("tovel_listen_lang", lang);
    applyLanguage();
  });
  document.addEventListener("visibilitychange", onReturn);
  window.addEventListener("pageshow", onReturn);
  window.addEventListener("focus", onReturn);
  document.addEventListener("touchend", onReturn, { passive: true });
}

init();

// Read-only view of the player's ring for automated checks: frames as written since the last reset.
window.tovelListenProbe = {
  ring: (from, count) => (engine ? engine.peek(from, count) : Promise.resolve(null)),
  engineKind: () => (engine ? engine.kind : ""),
};
