// Tovel Listen's page on scripted answers (the shell's page host answering from a table):
// the call road, frames under the guards, what the page shows for given snapshots, bad input,
// remote text that carries markup, and frames that change nothing.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { emitFrame, openScriptedPage, pageCall, snapshot, text } from "./listen-page-support.mjs";
import { noticeSpans, recordNoticeSpans, waitNoticeGone, waitNoticeShown } from "../../../shell/tests/browser/page-harness.mjs";

const TIMEOUT_TEXT = "插件连接超时，请重新打开窗口。";
let editor, page;

const answers = {
  initialize: snapshot(),
  state: snapshot((s) => { s.values.stream_gain = 5; }),
  slow: { result: snapshot((s) => { s.values.stream_gain = -20; }), delayMs: 6000 },
  begin: true,
  set: { ok: true },
  end: { ok: true },
  ui: { ok: true },
  receiveVideoConfig: { ok: true },
  sendComment: { ok: true },
  studioCameraConfig: { ok: true },
  securityOptions: { ok: true },
  openVideoWindow: { ok: true },
  streamConfig: { ok: true },
  parseJoinLink: { ok: true },
  streamToggle: { ok: true },
  getStandaloneAudio: {
    deviceType: "ALSA", outputDeviceName: "Desk", inputDeviceName: "", muteInput: true, sampleRate: 48000, bufferSize: 512,
    error: "", outputDevices: ["Desk"], inputDevices: [], sampleRates: [44100, 48000], bufferSizes: [256, 512],
    activeOutputPair: 0, activeInputPair: 0, outputChannelNames: ["L", "R", "C"], inputChannelNames: [],
  },
};

before(async () => {
  editor = await openScriptedPage(answers);
  page = editor.page;
});

after(async () => {
  if (editor) await editor.close();
});

const value = (id) => page.evaluate((i) => window.tovelListenPage.app.values[i], id);
const calls = () => editor.host.calls.map((c) => c.command);

test("a call unanswered for 5 s fails with the time-out notice; its late answer is ignored and the next snapshot applies", async () => {
  await recordNoticeSpans(page);
  const started = Date.now();
  const answer = await pageCall(page, "slow");
  const waited = Date.now() - started;
  assert.equal(answer.error, TIMEOUT_TEXT);
  // Not before 5 s; a busy machine may run the page's timer late.
  assert.ok(waited >= 4900 && waited < 15000, `${waited} ms`);
  await waitNoticeShown(page, TIMEOUT_TEXT, 5000);
  assert.equal(await page.evaluate(() => window.tovelListenPage.app.pending), 0);
  await waitNoticeGone(page, 15000);
  const spans = await noticeSpans(page);
  assert.equal(spans.length, 1);
  assert.ok(spans[0] >= 3450 && spans[0] < 6000, `shown for ${spans[0]} ms, not 3500`);
  // The late answer (stream_gain -20) arrives now and changes nothing.
  await editor.host.waitFor((l) => l.type === "answered" && l.command === "slow", 3000);
  await page.waitForTimeout(200);
  assert.equal(await value("stream_gain"), 0);
  assert.equal((await pageCall(page, "state")).result.values.stream_gain, 5);
  assert.equal(await value("stream_gain"), 5, "a time-out leaves nothing raised that blocks the next snapshot");
  assert.equal(await page.textContent("#knob-stream_gain .knob-readout"), "5.0 dB");
});

test("a frame during an unanswered call moves the stream panels and meters, not the knobs; {ok: true} is not a snapshot", async () => {
  await pageCall(page, "initialize");
  const slow = pageCall(page, "slow");
  await page.waitForFunction(() => window.tovelListenPage.app.pending === 1);
  const frame = snapshot((s) => {
    s.values.stream_gain = 11;
    s.stream.status = "live";
    s.stream.bitrateKbps = 999.6;
  });
  frame.meter = { time: 1, input: -6, output: -12, studioMic: -100 };
  await emitFrame(editor, frame);
  assert.equal(await value("stream_gain"), 0);
  assert.equal(await text(page, "#chip-bitrate"), "1000 kbps");
  assert.equal(await text(page, "#status-pill"), "推流中");
  assert.equal(await text(page, '.meter[data-meter="input"] .meter-readout'), "-6.0");
  await slow;
  // Once nothing is on its way the next frame applies whole.
  await emitFrame(editor, frame);
  assert.equal(await value("stream_gain"), 11);
  const answered = await pageCall(page, "set", { id: "stream_gain", value: 3 });
  assert.deepEqual(answered.result, { ok: true });
  assert.equal(await value("stream_gain"), 11);
  await pageCall(page, "initialize");
});

test("a 2 s knob drag sends one begin, at most one set per animation frame and one end after the last set", async () => {
  const from = editor.host.calls.length;
  const box = await page.locator("#knob-stream_gain .knob-dial").boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.evaluate(() => {
    window.__rafCount = 0;
    const tick = () => { window.__rafCount += 1; window.__rafLoop = requestAnimationFrame(tick); };
    window.__rafLoop = requestAnimationFrame(tick);
  });
  await page.mouse.move(x, y);
  await page.mouse.down();
  const startedAt = Date.now();
  for (let i = 1; Date.now() - startedAt < 2000; i++) {
    await page.mouse.move(x, y - (i % 200));
    await page.waitForTimeout(8);
  }
  await page.mouse.up();
  const frames = await page.evaluate(() => { cancelAnimationFrame(window.__rafLoop); return window.__rafCount; });
  await editor.host.waitFor((l, i) => l.type === "call" && l.command === "end" && editor.host.lines.indexOf(l) > 0, 3000);
  await page.waitForTimeout(300);
  const sent = editor.host.calls.slice(from).map((c) => c.command);
  const sets = sent.filter((c) => c === "set").length;
  assert.equal(sent.filter((c) => c === "begin").length, 1, sent.join(","));
  assert.equal(sent.filter((c) => c === "end").length, 1);
  assert.ok(sets >= 10 && sets <= frames + 1, `${sets} sets in ${frames} animation frames`);
  assert.equal(sent[0], "begin");
  assert.equal(sent[sent.length - 1], "end");
});

test("shown texts: scale, clock, bar and beat, meters, expiry, buffer sizes", async () => {
  await page.setViewportSize({ width: 550, height: 350 });
  await page.waitForFunction(() => window.tovelListenPage.scale === 0.5, null, { timeout: 10000 }).catch(() => {});
  const box = await page.evaluate(() => {
    const r = document.getElementById("app").getBoundingClientRect();
    return { scale: window.tovelListenPage.scale, left: r.left, top: r.top };
  });
  assert.deepEqual(box, { scale: 0.5, left: 0, top: 0 });
  await page.setViewportSize({ width: 1100, height: 700 });

  const clockRows = [
    [{ barBeatValid: true, barBeatText: "12|3", hostBar: 0, hostBeat: 0, playheadMs: 3725450 }, "12", "3", "62:05.4"],
    [{ barBeatValid: true, barBeatText: "Intro", hostBar: 0, hostBeat: 0, playheadMs: 0 }, "Intro", "-", "00:00.0"],
    [{ barBeatValid: true, barBeatText: "7 / 2", hostBar: 9, hostBeat: 4, playheadMs: 61999 }, "9", "4", "01:01.9"],
    [{ barBeatValid: false, barBeatText: "3|1", hostBar: 3, hostBeat: 1, playheadMs: 100 }, "--", "-", "00:00.1"],
  ];
  for (const [stream, bar, beat, time] of clockRows) {
    await emitFrame(editor, snapshot((s) => Object.assign(s.stream, { role: "receive" }, stream)));
    assert.deepEqual([await text(page, "#rt-bar"), await text(page, "#rt-beat"), await text(page, "#rt-time")], [bar, beat, time], JSON.stringify(stream));
  }
  await emitFrame(editor, snapshot((s) => Object.assign(s.stream, { barBeatValid: true, barBeatText: "12|3", playheadMs: 3725450 })));
  assert.equal(await text(page, "#clock-chip"), "12|3 · 62:05.4");

  const meters = { ...snapshot(), meter: { time: 2, input: -100, output: -0.05, studioMic: -100 } };
  await page.click("#meters");
  await emitFrame(editor, meters);
  assert.equal(await text(page, '.meter[data-meter="input"] .meter-readout'), "−∞");
  assert.equal(await text(page, '.meter[data-meter="output"] .meter-readout'), "-0.1");
  assert.equal(await page.getAttribute('.meter[data-meter="output"] .meter-readout', "class"), "meter-readout clipped");
  assert.equal(await page.getAttribute('.meter[data-meter="input"] .meter-readout', "class"), "meter-readout");

  for (const [left, shown, locked] of [[3599, "59:59", false], [3723, "1:02:03", false], [-10, "00:00", true]]) {
    const at = await page.evaluate((l) => Date.now() / 1000 + l + 0.5, left);
    await emitFrame(editor, snapshot((s) => { s.stream.expiresAtUnix = at; }));
    assert.equal(await text(page, "#expiry-pill"), shown);
    assert.equal(await page.evaluate(() => document.getElementById("expiry-pill").classList.contains("locked")), locked);
  }

  await emitFrame(editor, snapshot((s) => { s.isStandalone = true; }));
  await page.click("#audio-device-btn");
  await page.waitForFunction(() => document.querySelectorAll("#audio-buffer option").length === 2);
  assert.deepEqual(await page.$$eval("#audio-buffer option", (o) => o.map((x) => x.textContent)), ["256 samples (5.3 ms)", "512 samples (10.7 ms)"]);
  assert.deepEqual(await page.$$eval("#audio-rate option", (o) => o.map((x) => x.textContent)), ["44.1 kHz", "48 kHz"]);
  assert.deepEqual(await page.$$eval("#audio-pair option", (o) => o.map((x) => x.textContent)), ["L + R", "C"]);
  assert.equal(await page.isVisible("#knob-stream_gain"), false);
  assert.equal(await page.isVisible("#role-choice"), false);
  assert.equal(await page.getAttribute("#instrument", "data-role"), "receive");
  await page.keyboard.press("Escape");
  await emitFrame(editor, snapshot());
  assert.deepEqual(editor.errors, []);
});

test("bad snapshots and frames fall back to defaults without an exception or a banner", async () => {
  const long = "n".repeat(10000);
  const rows = [
    { stream: "nope", values: null, ui: 5 },
    { values: { stream_gain: "loud", target_buffer: null }, stream: { listeners: "many", bitrateKbps: null, comments: "x", onlinePeers: [null, 5, { name: 7 }] } },
    { meter: { input: null, output: "x", studioMic: {} } },
    { meter: "loud" },
    { stream: { onlinePeers: [{ id: 1, name: long, clientKind: long }], comments: [{ author: long, text: long, timeMs: "soon", barBeat: 5 }] } },
    { stream: { remoteVideoPeers: [{ id: 4, name: long, active: true }], studioCameras: [{ slot: "x", name: null }] }, videoFrames: { peers: { 4: "javascript:alert(1)" }, studio: "x" } },
    { stream: { role: "send", remoteVideoPeers: [{ id: 4, name: "P", active: true }] }, videoFrames: { peers: { 4: "data:image/jpeg;base64,AAAAAAAA" }, studio: {} } },
    { videoFrames: { peers: { 4: 12 }, studio: { 2: null } } },
    { stream: { studioTb: "none", studioOut: [], security: 3, expiresAtUnix: "later" } },
  ];
  for (const frame of rows) await emitFrame(editor, frame);
  assert.deepEqual(editor.errors.map(String), []);
  assert.equal(await page.$("#tovel-startup-error"), null);
  assert.equal(await text(page, "#chip-listeners"), "0 人在线");
  assert.equal(await text(page, '.meter[data-meter="input"] .meter-readout'), "−∞");
  assert.equal(await text(page, "#roster-count"), "1");
  // The page still applies a good frame.
  await emitFrame(editor, snapshot((s) => { s.stream.status = "live"; s.values.stream_gain = 2; }));
  assert.equal(await text(page, "#status-pill"), "推流中");
  assert.equal(await value("stream_gain"), 2);
});

test("typing stops at the field caps", async () => {
  const rows = [["#room-field", 256], ["#key-field", 64], ["#note-text", 300], ["#note-author", 40]];
  for (const [selector, cap] of rows) {
    await page.click(selector);
    await page.keyboard.insertText("x".repeat(cap + 20));
    assert.equal((await page.inputValue(selector)).length, cap, selector);
    await page.fill(selector, "");
  }
  await emitFrame(editor, snapshot((s) => { s.stream.studioCameras = [{ slot: 0, trackId: 6, maskBit: 4, name: "Cam", hardwareName: "USB", customLabel: "", active: false }]; }));
  await page.click("#camera-btn");
  await page.click(".camera-label");
  await page.keyboard.insertText("y".repeat(40));
  assert.equal((await page.inputValue(".camera-label")).length, 24);
  await page.keyboard.press("Escape");
  await pageCall(page, "initialize");
});

const PAYLOADS = ["<img src=x onerror=window.__pwned=1>", '"><svg onload=window.__pwned=1>', "</textarea><script>window.__pwned=1</script>", "<b>x</b>"];

test("remote texts show as sent, make no element and run nothing", async () => {
  await page.evaluate(() => {
    window.__violations = 0;
    document.addEventListener("securitypolicyviolation", () => { window.__violations += 1; });
  });
  for (const p of PAYLOADS) {
    const frame = snapshot((s) => {
      Object.assign(s.stream, {
        role: "send", active: true, error: p, relayNotice: p, talkbackActive: true, talkbackAuthor: p,
        onlinePeers: [{ id: 1, seatGen: 1, name: p, clientKind: p, speaking: true, observer: false, hasVideo: true }],
        comments: [{ id: "1", role: "client", author: p, text: p, timeMs: 1000, barBeat: p, createdAt: p }],
        remoteVideoPeers: [{ id: 2, name: p, width: 0, height: 0, seq: 1, active: true }, { id: 3, name: "other", width: 0, height: 0, seq: 1, active: true }],
        studioCameras: [{ slot: 0, trackId: 6, maskBit: 4, name: p, hardwareName: p, customLabel: p, active: true }],
      });
    });
    await emitFrame(editor, frame);
    await page.click("#camera-btn");
    const seen = await page.evaluate(() => ({
      roster: document.querySelector("#roster-list .peer-name").textContent,
      kind: document.querySelector("#roster-list .tag:last-child").textContent,
      speaking: document.getElementById("speaking-pill").textContent,
      author: document.querySelector("#notes-list .note-author").textContent,
      note: document.querySelector("#notes-list .note-text").textContent,
      barBeat: document.querySelector("#notes-list .note-meta .tag").textContent,
      created: document.querySelector("#notes-list .note-created").textContent,
      talkback: document.getElementById("talkback-badge").textContent,
      status: document.getElementById("status-line").textContent,
      chip: document.querySelector("#source-bar .source-chip").textContent,
      tile: document.querySelector("#stage .tile-label").textContent,
      hardware: document.querySelector("#camera-rows .camera-hw").textContent,
      label: document.querySelector("#camera-rows .camera-label").value,
      made: document.querySelectorAll("body svg[onload], body img[onerror], body script:not([src]), b").length,
      pwned: window.__pwned === 1,
    }));
    assert.deepEqual(seen, {
      roster: p, kind: p, speaking: "发言中：" + p, author: p, note: p, barBeat: p, created: p, talkback: "对讲中 · " + p, status: p,
      chip: p, tile: p, hardware: p, label: p.slice(0, 24), made: 0, pwned: false,
    });
    await page.keyboard.press("Escape");
  }
  assert.equal(await page.evaluate(() => window.__violations), 0);
  const csp = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', "content");
  assert.match(csp, /script-src 'self';/);
  assert.deepEqual(editor.errors, []);
});

test("100 unchanged frames rebuild no list", async () => {
  const frame = snapshot((s) => {
    Object.assign(s.stream, {
      role: "send", active: true,
      onlinePeers: [{ id: 1, seatGen: 1, name: "Ann", clientKind: "ios", speaking: false, observer: true, hasVideo: false }],
      comments: [{ id: "1", role: "host", author: "Bo", text: "Louder", timeMs: 5000, barBeat: "3|1", createdAt: "10:00" }],
      remoteVideoPeers: [{ id: 2, name: "Phone", width: 640, height: 360, seq: 1, active: true }, { id: 3, name: "Tab", width: 0, height: 0, seq: 1, active: true }],
    });
  });
  frame.meter = { time: 1, input: -20, output: -18, studioMic: -100 };
  await emitFrame(editor, frame);
  await page.evaluate(() => {
    window.__mutations = 0;
    window.__observer = new MutationObserver((list) => { window.__mutations += list.filter((m) => m.type === "childList").length; });
    window.__observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const before = await page.evaluate(() => window.tovelListenPage.frames);
  for (let i = 0; i < 100; i++) editor.host.emit("tovelFrame", frame);
  await page.waitForFunction((n) => window.tovelListenPage.frames >= n + 100, before, { timeout: 10000 });
  assert.equal(await page.evaluate(() => { window.__observer.disconnect(); return window.__mutations; }), 0);
});

test("receive grid: the DAW chip sends mask 3, the camera chip then 1, the DAW chip again nothing", async () => {
  const frame = snapshot((s) => {
    Object.assign(s.stream, {
      role: "receive", active: true, receiveVideoMask: 2, remoteHasDawVideo: true,
      studioCameras: [{ slot: 0, trackId: 3, maskBit: 2, name: "Vocal", hardwareName: "USB", customLabel: "Vocal", active: true }],
    });
  });
  await emitFrame(editor, frame);
  // The layout goes back to single on a role change; grid it is from here.
  await page.evaluate(() => { window.tovelListenPage.video.layout = "grid"; });
  await emitFrame(editor, frame);
  const masks = [];
  for (const key of ["studio:2", "studio:3", "studio:2"]) {
    const calls = await callsDuring(() => page.click(`#source-bar .source-chip[data-key="${key}"]`));
    const sent = calls.filter(([c]) => c === "receiveVideoConfig").map(([, d]) => d.mask);
    masks.push(sent);
    frame.stream.receiveVideoMask = sent.length ? sent[0] : frame.stream.receiveVideoMask;
    await emitFrame(editor, frame);
  }
  assert.deepEqual(masks, [[3], [1], []]);
  await pageCall(page, "initialize");
});

test("receive: a paused studio track keeps its picture; a studio off the air or a stop clears it", async () => {
  const listening = (active, tracks, producerLive = true) => snapshot((s) => Object.assign(s.stream, {
    role: "receive", active, producerLive, receiveVideoMask: 1, remoteHasDawVideo: true, studioCameras: [],
    studioVideoTracks: tracks ? [{ trackId: 2, width: 1920, height: 1080, seq: 3, active: true }] : [],
  }));
  const stage = () => page.evaluate(() => ({
    tiles: [...document.querySelectorAll("#stage .tile")].map((t) => [t.getAttribute("data-key"), t.querySelector(".tile-image").hidden, t.querySelector(".tile-wait").hidden]),
    cached: "studio:2" in window.tovelListenPage.video.cache,
    placeholder: document.getElementById("stage-placeholder").hidden ? "" : document.getElementById("stage-placeholder").textContent,
  }));
  const jpegUrl = await page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 16;
    c.height = 9;
    c.getContext("2d").fillRect(0, 0, 16, 9);
    return c.toDataURL("image/jpeg");
  });
  const picture = async () => {
    await emitFrame(editor, { ...listening(true, true), videoFrames: { studio: { 2: jpegUrl }, peers: {} } });
    await page.waitForFunction(() => !document.querySelector('#stage .tile[data-key="studio:2"] .tile-image').hidden);
  };
  const shown = { tiles: [["studio:2", false, true]], cached: true, placeholder: "" };
  const waiting = { tiles: [["studio:2", true, false]], cached: false, placeholder: "" };
  await emitFrame(editor, listening(true, true));
  await picture();
  // The track pauses while the studio is live (its mask dropped a moment): the picture stays.
  await emitFrame(editor, listening(true, false));
  assert.deepEqual(await stage(), shown);
  // The studio goes off the air: the tile waits for a new picture.
  await emitFrame(editor, listening(true, false, false));
  assert.deepEqual(await stage(), waiting);
  await picture();
  // Listening stopped: no frozen picture, the waiting text; listening again, the tile waits.
  await emitFrame(editor, listening(false, false));
  assert.deepEqual(await stage(), { tiles: [], cached: false, placeholder: "正在等待棚内画面（选择上方机位或桌面）" });
  await emitFrame(editor, listening(true, false));
  assert.deepEqual(await stage(), waiting);
  await pageCall(page, "initialize");
});

// The calls made while `action` ran, as [command, data].
async function callsDuring(action) {
  const from = editor.host.calls.length;
  await action();
  await page.waitForFunction(() => window.tovelListenPage.app.pending === 0);
  await page.waitForTimeout(50);
  return editor.host.calls.slice(from).map((c) => [c.command, c.data]).filter(([c]) => c !== "end");
}

test("room fields: an unsaved key is saved before the main action, an empty relay saves the default, a pasted link is parsed alone", async () => {
  await emitFrame(editor, snapshot((s) => Object.assign(s.stream, { role: "send", roomId: "KX-ROOM01", roomKey: "", relayUrl: "ws://relay.test:18420" })));
  await page.fill("#key-field", "new-key");
  const pressed = await callsDuring(() => page.click("#main-action"));
  assert.deepEqual(pressed, [
    ["streamConfig", { relayUrl: "ws://relay.test:18420", roomId: "KX-ROOM01", roomKey: "new-key" }],
    ["streamToggle", { active: true }],
  ]);

  await page.click("#settings-btn");
  await page.fill("#relay-field", "");
  const emptied = await callsDuring(() => page.press("#relay-field", "Enter"));
  assert.deepEqual(emptied, [["streamConfig", { relayUrl: "ws://127.0.0.1:18420", roomId: "KX-ROOM01", roomKey: "new-key" }]]);
  assert.equal(await text(page, "#notice"), "服务器与房间配置已更新");
  await page.keyboard.press("Escape");

  const pasted = await callsDuring(async () => {
    await page.focus("#room-field");
    await page.evaluate(() => {
      const field = document.getElementById("room-field");
      field.value = " https://relay.test/?room=KX-OTHER&key=k1 ";
      field.dispatchEvent(new Event("input"));
      field.dispatchEvent(new Event("paste"));
    });
    await page.waitForFunction(() => document.getElementById("notice").textContent === "已自动识别服务器与房间号");
    await page.click("#instrument", { position: { x: 600, y: 20 } });
  });
  assert.deepEqual(pasted, [["parseJoinLink", { link: "https://relay.test/?room=KX-OTHER&key=k1" }]]);
  await pageCall(page, "initialize");
});

test("a reply to a note, a camera label, the security dialog", async () => {
  await emitFrame(editor, snapshot((s) => {
    Object.assign(s.stream, {
      role: "send", active: true,
      comments: [{ id: "9", role: "client", author: "Ann", text: "Too dry", timeMs: 62300, barBeat: "", createdAt: "" }],
      studioCameras: [{ slot: 1, trackId: 7, maskBit: 8, name: "Cam 2", hardwareName: "USB Cam", customLabel: "", active: false }],
    });
  }));
  await page.click("#notes-list .note-reply");
  assert.equal(await text(page, "#reply-text"), "回复 @ 01:02.3 · Ann");
  assert.equal(await page.inputValue("#note-text"), "@Ann ");
  await page.keyboard.type("more reverb");
  await page.fill("#note-author", "Bo");
  const reply = await callsDuring(() => page.click("#note-send"));
  assert.deepEqual(reply, [["sendComment", { author: "Bo", text: "@Ann more reverb", timeMs: 62300 }]]);
  assert.equal(await page.inputValue("#note-text"), "");
  assert.equal(await page.isVisible("#reply-bar"), false);
  assert.equal(await text(page, "#notice"), "批注已发送");

  // Opening the dialog asks for the camera list: that call is in before the label's are counted.
  const opened = editor.host.lines.length;
  await page.click("#camera-btn");
  await editor.host.waitFor((l) => editor.host.lines.indexOf(l) >= opened && l.type === "call" && l.command === "studioCameraConfig");
  assert.equal(await text(page, "#camera-summary"), "已检测到 1 路棚内摄像头（最多 4 路）");
  await page.fill(".camera-label", "  Drums ");
  const label = await callsDuring(() => page.press(".camera-label", "Enter"));
  assert.deepEqual(label, [["studioCameraConfig", { slot: 1, label: "Drums" }]]);
  await page.keyboard.press("Escape");

  await page.click("#security-btn");
  const changed = await callsDuring(() => page.click("#sec-e2ee"));
  assert.deepEqual(changed, [["securityOptions", { e2eeEnabled: true, watermarkEnabled: false, maxListeners: 0, expireMinutes: 0 }]]);
  const limited = await callsDuring(() => page.selectOption("#sec-max", "8"));
  assert.deepEqual(limited, [["securityOptions", { e2eeEnabled: true, watermarkEnabled: false, maxListeners: 8, expireMinutes: 0 }]]);
  assert.deepEqual(await page.$$eval("#sec-expire option", (o) => o.map((x) => x.textContent)),
    ["永久有效（手动停止）", "30 分钟", "1 小时", "3 小时", "12 小时", "24 小时"]);
  await page.click("#sec-apply");
  await page.waitForFunction(() => !document.getElementById("security-dialog").open);
  assert.equal(await text(page, "#notice"), "防泄密安全设置已更新");
  await pageCall(page, "initialize");
});

test("send grid: a fifth phone drops the first selected; a phone that leaves loses its picture", async () => {
  const phones = (n) => Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `P${i + 1}`, width: 0, height: 0, seq: 1, active: true }));
  const frame = snapshot((s) => Object.assign(s.stream, { role: "send", remoteVideoPeers: phones(5) }));
  await emitFrame(editor, frame);
  await page.evaluate(() => { window.tovelListenPage.video.layout = "grid"; window.tovelListenPage.video.selected.send = []; });
  await emitFrame(editor, frame);
  const shownKeys = () => page.$$eval("#stage .tile", (t) => t.map((x) => x.getAttribute("data-key")));
  assert.deepEqual(await shownKeys(), ["peer:1", "peer:2", "peer:3", "peer:4"]);
  await page.click('#source-bar .source-chip[data-key="peer:5"]');
  assert.deepEqual(await shownKeys(), ["peer:2", "peer:3", "peer:4", "peer:5"]);

  await emitFrame(editor, { ...frame, videoFrames: { peers: { 5: "data:image/jpeg;base64,/9j/2w==" }, studio: {} } });
  assert.equal(await page.evaluate(() => "peer:5" in window.tovelListenPage.video.cache), true);
  await emitFrame(editor, snapshot((s) => Object.assign(s.stream, { role: "send", remoteVideoPeers: phones(4) })));
  assert.equal(await page.evaluate(() => "peer:5" in window.tovelListenPage.video.cache), false);

  // A click on a tile opens the editor's video window, a double-click full screen.
  const opened = await callsDuring(async () => {
    await page.click('#stage .tile[data-key="peer:2"]');
    await page.waitForTimeout(400);
    await page.dblclick('#stage .tile[data-key="peer:3"]');
    await page.waitForTimeout(400);
  });
  assert.deepEqual(opened, [["openVideoWindow", { key: "peer:2", fullscreen: false }], ["openVideoWindow", { key: "peer:3", fullscreen: true }]]);
  await page.evaluate(() => { window.tovelListenPage.video.layout = "single"; });
  await pageCall(page, "initialize");
});

test("a tooltip near a dialog's right edge stays inside the dialog", async () => {
  await page.evaluate(() => window.tovelListenPage.preference("tips", "follow"));
  await page.click("#settings-btn");
  const target = '#settings-dialog [data-share="allowCameraVideo"]';
  const box = await page.locator(target).boundingBox();
  await page.mouse.move(box.x + box.width - 4, box.y + box.height / 2);
  await page.waitForSelector("#settings-dialog #tooltip:not([hidden])", { timeout: 3000 });
  const [tip, dialog] = await page.evaluate(() => [document.getElementById("tooltip").getBoundingClientRect().toJSON(), document.getElementById("settings-dialog").getBoundingClientRect().toJSON()]);
  assert.ok(tip.right <= dialog.right && tip.left >= dialog.left, `${JSON.stringify(tip)} in ${JSON.stringify(dialog)}`);
  await page.keyboard.press("Escape");
});

test("the page runs on the compatibility layer", async () => {
  assert.deepEqual(await page.evaluate(() => window.__tovelCompatibility), { target: "safari11", installed: true });
});

// The application with no audio device open (no sound card, no JACK server) reports its set-up's
// rate and size, both 0, and no devices: the dialog selects the default rate and size instead of
// showing two blank choices.
test("the audio device dialog with no device open selects 48 kHz and 512 samples", async () => {
  const closed = await openScriptedPage({
    ...answers,
    initialize: snapshot((s) => { s.isStandalone = true; }),
    getStandaloneAudio: {
      deviceType: "ALSA", outputDeviceName: "", inputDeviceName: "", muteInput: true, sampleRate: 0, bufferSize: 0,
      error: "", outputDevices: [], inputDevices: [], sampleRates: [44100, 48000, 88200, 96000], bufferSizes: [128, 256, 512, 1024],
      activeOutputPair: 0, activeInputPair: 0, outputChannelNames: [], inputChannelNames: [],
    },
  });
  try {
    const p = closed.page;
    await p.evaluate(() => document.querySelectorAll("dialog[open]").forEach((d) => d.close()));
    await p.click("#audio-device-btn");
    await closed.host.waitForCall("getStandaloneAudio", 5000);
    await p.waitForFunction(() => window.tovelListenPage.app.pending === 0);
    const shown = (id) => p.$eval(id, (s) => (s.selectedIndex < 0 ? "" : s.options[s.selectedIndex].textContent));
    assert.equal(await shown("#audio-rate"), "48 kHz");
    assert.equal(await shown("#audio-buffer"), "512 samples (10.7 ms)");
    assert.equal(await p.isVisible("#audio-error"), false);
    assert.deepEqual(closed.errors, []);
  } finally {
    await closed.close();
  }
});

// Where the page crowds at its default 65 %: a long speaker name and a note by the same author,
// the guide's first step, the collapsed console. Names end in an ellipsis on one line inside
// their card; fixed labels and times keep to one line; the icon buttons are named.
test("at 65 % long names end in an ellipsis and labels keep to one line, in both languages", async () => {
  const name = "Alexandra (Label A&R)";
  const crowded = (lang, collapsed, guide) => snapshot((s) => {
    s.ui.language = lang;
    s.ui.collapsed = collapsed;
    s.ui.onboardingDone = !guide;
    Object.assign(s.stream, {
      role: "send", active: true, status: "live", roomId: "KX-PREVIEW",
      onlinePeers: [{ id: 1, name, speaking: true, hasVideo: true, clientKind: "web" }, { id: 2, name: "Ben", clientKind: "ios" }],
      comments: [
        { id: 1, role: "client", author: name, text: "Vocal is a touch loud", timeMs: 61500, barBeat: "23|1", createdAt: "10:42:07" },
        { id: 2, role: "host", author: `${name} · Senior A&R Manager, Northern Region Catalogue`, text: "ok", timeMs: 1000, barBeat: "1|1", createdAt: "10:43:12" },
      ],
    });
  });
  // Per element: its text's line count, whether it is cut with an ellipsis, and whether it ends
  // inside the box that holds it.
  const measure = (p, rows) => p.evaluate((list) => list.map(([sel, within]) => {
    const el = document.querySelector(sel);
    const range = document.createRange();
    range.selectNodeContents(el);
    const tops = new Set(Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.top)));
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect(), outer = el.closest(within).getBoundingClientRect();
    return {
      sel, lines: tops.size, inside: box.right <= outer.right + 0.5 && box.left >= outer.left - 0.5,
      ellipsis: el.scrollWidth > el.clientWidth && style.textOverflow === "ellipsis" && style.whiteSpace === "nowrap",
    };
  }), rows);
  const labels = { zh: ["折叠", "展开"], en: ["Collapse", "Expand"] };
  for (const lang of ["zh", "en"]) {
    const opened = await openScriptedPage({ ...answers, initialize: crowded(lang, false, true) }, { width: 715, height: 455 });
    try {
      const p = opened.page;
      // The guide's dots sit clear of the last point of step 1.
      await p.waitForFunction(() => document.getElementById("guide-dialog").open);
      const gap = await p.evaluate(() => {
        const points = document.querySelectorAll("#guide-points li");
        const last = points[points.length - 1].getBoundingClientRect();
        return (document.getElementById("guide-dots").getBoundingClientRect().top - last.bottom) / window.tovelListenPage.scale;
      });
      assert.ok(gap >= 6, `${lang}: the dots are ${gap} px below the last point`);
      await p.click("#guide-dialog [data-close]");

      const full = await measure(p, [
        ["#roster-list .peer-name", ".roster-card"], ["#speaking-pill", ".roster-card"], [".roster-card .card-title", ".roster-card"],
        ["#notes-list li:nth-child(2) .note-author", ".notes-card"], ["#notes-list li:nth-child(2) .note-time", ".notes-card"],
        ["#notes-list li:nth-child(2) .note-reply", ".notes-card"], ["#notes-list li:nth-child(1) .note-time", ".notes-card"],
        ["#notes-list li:nth-child(1) .note-reply", ".notes-card"], ["#mic-chip", ".control-card"], ["#ptt-btn", ".control-card"],
      ]);
      for (const m of full) assert.deepEqual([m.lines, m.inside], [1, true], `${lang} ${m.sel}: ${JSON.stringify(m)}`);
      const cut = Object.fromEntries(full.map((m) => [m.sel, m.ellipsis]));
      assert.equal(cut["#roster-list .peer-name"], true, `${lang}: the roster name ends in an ellipsis`);
      assert.equal(cut["#notes-list li:nth-child(2) .note-author"], true, `${lang}: the long author ends in an ellipsis`);
      assert.equal(await p.textContent("#speaking-pill"), `${lang === "zh" ? "发言中：" : "Speaking: "}${name}`);

      // The microphone chip is set like its neighbours, not in the monospace face.
      const fonts = await p.evaluate(() => ["mic-chip", "latch-btn"].map((id) => getComputedStyle(document.getElementById(id)).fontFamily));
      assert.equal(fonts[0], fonts[1]);
      assert.deepEqual(await p.evaluate(() => ["collapse-btn", "expand-btn"].map((id) => document.getElementById(id).getAttribute("aria-label"))), labels[lang]);

      // Collapsed at 65 % the editor makes the window 578 x 90 (scale 0.85).
      await p.evaluate((s) => window.tovelListenPage.sync(s), crowded(lang, true, false));
      await p.setViewportSize({ width: 578, height: 90 }); // the page lays itself out on the resize
      await p.waitForFunction(() => !document.getElementById("mini").hidden);
      const mini = await measure(p, ["#mini-room", "#mini-ptt", "#mini-stream", "#mini-video", "#mini-latch", "#mini-return",
        "#mini-online", "#mini-clock", "#expand-btn"].map((sel) => [sel, ".mini"]));
      for (const m of mini) assert.deepEqual([m.lines, m.inside], [1, true], `${lang} ${m.sel}: ${JSON.stringify(m)}`);
      assert.equal(mini.find((m) => m.sel === "#mini-online").ellipsis, true, `${lang}: the speaker's name ends in an ellipsis`);
      assert.equal(await p.textContent("#mini-room"), "KX-PREVIEW");
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  }
});
