// Tovel Listen's page in headless Chromium against its real editor, processor and session,
// through the product page host: commands and their answers through the page's call road,
// state and frames, a knob drag as one undo step, the first-use guide.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  assertMeterShowsScale, meterScaleSamples, openEditorPage, waitNoticeGone, waitNoticeShown,
} from "../../../shell/tests/browser/page-harness.mjs";

const hostProgram = process.env.TOVEL_PRODUCT_PAGE_HOST;
const screenshots = process.env.TOVEL_SCREENSHOT_DIR;

let editor;
let home;

const call = (command, data) =>
  editor.page.evaluate(
    ([c, d]) =>
      window.tovelListenPage.send(c, d).then(
        (result) => ({ result }),
        (error) => ({ error: error.message }),
      ),
    [command, data],
  );

before(async () => {
  assert.ok(hostProgram, "set TOVEL_PRODUCT_PAGE_HOST to Tovel Listen's page host");
  home = await mkdtemp(path.join(tmpdir(), "tovel-listen-page-"));
  process.env.XDG_CONFIG_HOME = home;
  process.env.HOME = home;
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "prefs");
  editor = await openEditorPage({ host: hostProgram, product: "listen" });
  await editor.page.setViewportSize({ width: 715, height: 455 });
  await editor.page.waitForFunction(() => window.tovelListenPage && window.tovelListenPage.ready, null, { timeout: 15000 });
});

after(async () => {
  if (editor) await editor.close();
  if (home) await rm(home, { recursive: true, force: true });
});

test("the first-use guide opens by itself and, closed, is stored as done in the preferences file", async () => {
  await editor.page.waitForFunction(() => document.getElementById("guide-dialog").open, null, { timeout: 5000 });
  assert.equal(await editor.page.textContent("#guide-counter"), "1 / 3");
  await editor.page.click("#guide-dialog [data-close]");
  const file = path.join(process.env.TOVEL_TEST_PREFERENCES_DIR, "Tovel Listen.json");
  let prefs = {};
  for (let i = 0; i < 50 && prefs.onboardingDone !== true; i++) {
    await editor.page.waitForTimeout(100);
    prefs = JSON.parse(await readFile(file, "utf8").catch(() => "{}"));
  }
  assert.equal(prefs.onboardingDone, true);
});

test("commands answer as the page expects", async () => {
  const rows = [
    ["set", { id: "target_buffer", value: 2000.00005 }, (r) => r.result.ok === true],
    ["state", {}, (r) => r.result.values.target_buffer === 2000],
    ["set", { id: "target_buffer", value: 2000.0002 }, (r) => r.error === "参数值超出范围"],
    ["Initialize", {}, (r) => r.error === "未知请求"],
    ["loadPreset", { id: "factory:" }, (r) => r.error === "预设不存在"],
    ["loadPreset", { id: "factory:-1" }, (r) => r.error === "预设不存在"],
    ["loadPreset", { id: "factory:x" }, (r) => r.error === "预设不存在"],
    ["loadPreset", { id: "factory:5" }, (r) => r.error === "预设不存在"],
    ["loadPreset", { id: "factory:004" }, (r) => r.result.preset === "Side Image Audit" && r.result.ui.theme === "dark"],
    ["savePreset", { name: "x".repeat(61) }, (r) => r.error === "请输入不含路径符号的预设名称"],
    ["savePreset", { name: "a/b" }, (r) => r.error === "请输入不含路径符号的预设名称"],
    ["savePreset", { name: "Mine" }, (r) => r.result.presets.some((p) => p.id === "user:Mine")],
    ["savePreset", { name: "Mine" }, (r) => r.error === "同名预设已存在，请更换名称"],
    ["streamConfig", { role: "receive", relayUrl: "nope", roomId: "x" },
      (r) => r.error === "服务器地址须以 ws:// 或 wss:// 开头，且房间号至少 3 位字符"],
    ["state", {}, (r) => r.result.stream.role === "receive"],
    ["receiveVideoConfig", { mask: 63 }, (r) => r.result.stream.receiveVideoMask === 31],
    ["receiveVideoConfig", { mask: -5 }, (r) => r.result.stream.receiveVideoMask === 0],
    ["studioCameraConfig", { slot: 5, label: "far" }, (r) => r.result.ui.cameraLabels === undefined],
    ["studioCameraConfig", { slot: 0, label: "c".repeat(40) }, (r) => r.result.ui.cameraLabels["0"] === "c".repeat(32)],
    ["getStandaloneAudio", {}, (r) => JSON.stringify(r.result) === "{}"],
    ["ui", { language: "x".repeat(4100) }, (r) => r.error === "界面设置无效"],
    ["ui", { pttKey: "  ", globalPttEnabled: true }, (r) => r.result.ui.pttKey === "Ctrl+KeyQ"],
    ["exportMarkers", {}, (r) => r.error === "暂无可导出的打点批注"],
  ];
  for (const [command, data, check] of rows) {
    const answer = await call(command, data);
    assert.ok(check(answer), `${command} ${JSON.stringify(data).slice(0, 80)} -> ${JSON.stringify(answer).slice(0, 300)}`);
  }

  // A comment author of 50 characters is remembered cut to 40.
  await call("setRole", { role: "send" });
  await call("streamToggle", { active: true });
  const sent = await call("sendComment", { author: "a".repeat(50), text: "check the vocal", timeMs: 65432 });
  assert.equal(sent.result.ui.noteAuthor, "a".repeat(40));
  assert.deepEqual(sent.result.stream.comments.map((c) => c.text), ["check the vocal"]);
  await call("streamToggle", { active: false });
});

test("the editor's notices show to the eye: a copied link, a refused command, each for 3.5 s", async () => {
  const page = editor.page;
  await call("setRole", { role: "send" });
  await page.waitForFunction(() => !!window.tovelListenPage.app.stream.listenUrl);
  await page.click("#copy-link");
  await waitNoticeShown(page, "已复制监听链接");
  await waitNoticeGone(page);
  assert.equal((await call("Initialize")).error, "未知请求");
  await waitNoticeShown(page, "未知请求");
  await waitNoticeGone(page);
});

test("a knob drag undoes in one step", async () => {
  const page = editor.page;
  const before = await page.evaluate(() => window.tovelListenPage.app.values.stream_gain);
  const box = await page.locator("#knob-stream_gain .knob-dial").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 30; i++) {
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - i * 2);
    await page.waitForTimeout(16);
  }
  await page.mouse.up();
  await page.waitForFunction(() => window.tovelListenPage.app.inFlightMutations === 0 && window.tovelListenPage.app.pending === 0);
  const moved = (await call("state")).result;
  assert.ok(moved.values.stream_gain > before + 1, `${before} -> ${moved.values.stream_gain}`);
  assert.equal(moved.canUndo, true);
  const undone = (await call("undo")).result;
  assert.equal(undone.values.stream_gain, before);
});

test("the QR dialog encodes the editor's listen link, with no switch when the LAN link is the same", async () => {
  const page = editor.page;
  await call("setRole", { role: "send" });
  await page.click("#qr-btn");
  const stream = await page.evaluate(() => window.tovelListenPage.app.stream);
  assert.equal(await page.isVisible("#qr-mode"), stream.listenUrl !== stream.lanListenUrl && !!stream.lanListenUrl);
  assert.equal(await page.getAttribute("#qr-box", "data-link"), stream.listenUrl);
  assert.equal(await page.textContent("#qr-room"), stream.roomId);
  const file = path.join(home, "qr.png");
  await page.locator("#qr-box").screenshot({ path: file });
  const decoded = await new Promise((resolve, reject) =>
    execFile("zbarimg", ["--raw", "-q", file], (error, stdout) => (error ? reject(error) : resolve(stdout.trim()))));
  assert.equal(decoded, stream.listenUrl);
  await page.keyboard.press("Escape");
});

test("talkback and security on the real editor: a microphone source, push-to-talk held and let go, encryption with a generated key", async () => {
  const page = editor.page;
  const studio = () => page.evaluate(() => window.tovelListenPage.app.stream.studioTb);
  await page.click("#io-btn");
  await page.selectOption("#io-source", "1");
  await page.waitForFunction(() => window.tovelListenPage.app.stream.studioTb.sourceMode === 1, null, { timeout: 5000 });
  await page.keyboard.press("Escape");
  const box = await page.locator("#ptt-btn").boundingBox();
  await page.mouse.move(box.x + 10, box.y + 10);
  await page.mouse.down();
  await page.waitForFunction(() => window.tovelListenPage.app.stream.studioTb.pttPressed === true, null, { timeout: 5000 });
  assert.equal(await page.textContent("#ptt-btn"), "正在对线上讲…");
  await page.mouse.up();
  await page.waitForFunction(() => window.tovelListenPage.app.stream.studioTb.pttPressed === false, null, { timeout: 5000 });
  assert.equal((await studio()).latched, false);

  await call("setRole", { role: "send" });
  await page.fill("#key-field", "");
  await page.press("#key-field", "Enter");
  await page.waitForFunction(() => window.tovelListenPage.app.pending === 0);
  await page.click("#security-btn");
  await page.click("#sec-e2ee");
  await page.click("#sec-apply");
  await page.waitForFunction(() => document.getElementById("notice").textContent === "防泄密安全设置已更新");
  await page.waitForFunction(() => window.tovelListenPage.app.stream.security.e2eeEnabled === true && !!window.tovelListenPage.app.stream.roomKey);
  const key = await page.evaluate(() => window.tovelListenPage.app.stream.roomKey);
  await page.waitForFunction((k) => document.getElementById("key-field").value === k, key);
  assert.equal(await page.isVisible("#e2ee-pill"), true);
  assert.equal(await page.evaluate(() => document.getElementById("security-btn").classList.contains("armed")), true);
  await call("securityOptions", { e2eeEnabled: false });
});

test("state keys, types and the frames that follow initialize", async () => {
  const { result } = await call("state");
  assert.deepEqual(Object.keys(result), ["values", "ui", "stream", "preset", "dirty", "canUndo", "canRedo", "isStandalone", "hostBpm", "ab"]);
  assert.equal(typeof result.values.local_mute, "number");
  assert.ok(Array.isArray(result.stream.comments));

  // Frames keep coming, never faster than the editor's 33 ms step: a busy machine only slows
  // them, so the wall clock bounds them from above alone (with room for a few held back by a
  // stall and delivered at once).
  const startedAt = Date.now();
  const before = await editor.page.evaluate(() => window.tovelListenPage.frames);
  await editor.page.waitForFunction((b) => window.tovelListenPage.frames >= b + 30, before, { timeout: 30000 });
  const frames = (await editor.page.evaluate(() => window.tovelListenPage.frames)) - before;
  const elapsed = Date.now() - startedAt;
  assert.ok(frames <= (elapsed / 33) * 1.25 + 10, `${frames} frames in ${elapsed} ms`);
  // A fresh editor's meters read silence.
  assert.equal(await editor.page.textContent('.meter[data-meter="input"] .meter-readout'), "−∞");

  if (screenshots) await editor.page.screenshot({ path: path.join(screenshots, "listen-page.png") });
  assert.deepEqual(editor.errors, []);
});

// A meter's colour scale runs along its whole bar and the fill reveals the part its level reaches:
// a −24 dBFS tone must not end in the clipping red. IN and OUT, then the mini console's two bars.
test("IN, OUT and the mini console's meters show the colour scale at the level's place on the bar", async () => {
  const page = editor.page;
  await editor.host.request({ type: "audio", signal: "sine", frequency: 440, levelDb: -24 });
  await page.click(".meters");
  await page.waitForFunction(() => {
    const readout = (key) => parseFloat(document.querySelector(`.meter[data-meter="${key}"] .meter-readout`).textContent);
    return Math.abs(readout("input") + 24) < 1 && readout("output") > -57;
  }, null, { timeout: 5000 });
  for (const key of ["input", "output"]) {
    const seen = await meterScaleSamples(page, `.meter[data-meter="${key}"] .meter-track`, `.meter[data-meter="${key}"] .meter-fill`);
    if (key === "input") assert.ok(Math.abs(seen.filled - 0.6) < 0.03, `IN filled to ${seen.filled}`);
    assertMeterShowsScale(seen, key);
  }
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "listen-page-meters.png") });

  await page.click("#collapse-btn");
  await page.waitForFunction(() => window.tovelListenPage.app.ui.collapsed === true && !document.getElementById("mini-in").closest("[hidden]"));
  try {
    for (const id of ["mini-in", "mini-out"]) {
      const seen = await meterScaleSamples(page, `.mini-meter:has(#${id})`, `#${id}`);
      if (id === "mini-in") assert.ok(Math.abs(seen.filled - 0.6) < 0.05, `${id} filled to ${seen.filled}`);
      assertMeterShowsScale(seen, id);
    }
    if (screenshots) await page.screenshot({ path: path.join(screenshots, "listen-page-mini-meters.png") });
  } finally {
    await page.click("#expand-btn");
    await page.waitForFunction(() => window.tovelListenPage.app.ui.collapsed === false);
    await editor.host.request({ type: "audio", signal: "silence" });
  }
  assert.deepEqual(editor.errors, []);
});
