// Tovel Listen's talkback panel, push-to-talk keys and I/O routing on scripted answers, and
// the page's languages and tooltips.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { assertMeterShowsScale, meterScaleSamples } from "../../../shell/tests/browser/page-harness.mjs";
import { emitFrame, openScriptedPage, snapshot, text } from "./listen-page-support.mjs";

let editor, page;
const ok = { ok: true };

before(async () => {
  editor = await openScriptedPage({
    initialize: snapshot(),
    studioMicPtt: ok, studioMicLatch: ok, studioMicTransportMute: ok, studioMicRefresh: ok, studioMicPreview: ok,
    studioMicConfig: ok, studioOutputConfig: ok, talkbackOptions: ok, ui: ok, begin: true, end: ok,
  });
  page = editor.page;
});

after(async () => {
  if (editor) await editor.close();
});

// The calls made while `action` ran, as [command, data].
async function callsDuring(action) {
  const from = editor.host.calls.length;
  await action();
  await page.waitForFunction(() => window.tovelListenPage.app.pending === 0);
  await page.waitForTimeout(50);
  return editor.host.calls.slice(from).map((c) => [c.command, c.data]);
}
const studio = (edit) => snapshot((s) => { Object.assign(s.stream.studioTb, { sourceMode: 1, latched: false, pttPressed: false }, edit); });

test("push-to-talk: a tap on a latched microphone unlatches it; a latch while holding stays", async () => {
  await emitFrame(editor, studio({ latched: true }));
  const box = await page.locator("#ptt-btn").boundingBox();
  const tap = await callsDuring(async () => {
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.up();
  });
  assert.deepEqual(tap, [["studioMicPtt", { pressed: true }], ["studioMicLatch", { latched: false }]]);

  await emitFrame(editor, studio({ latched: false }));
  const held = await callsDuring(async () => {
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.dispatchEvent("#latch-btn", "pointerdown", { button: 0, pointerId: 7 });
    await page.mouse.up();
  });
  assert.deepEqual(held, [["studioMicPtt", { pressed: true }], ["studioMicLatch", { latched: true }], ["studioMicPtt", { pressed: false }]]);

  // With no microphone source a press opens the routing dialog instead.
  await emitFrame(editor, studio({ sourceMode: 0 }));
  const none = await callsDuring(async () => {
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.up();
  });
  assert.equal(none.some(([c]) => c === "studioMicPtt"), false);
  assert.equal(await page.evaluate(() => document.getElementById("io-dialog").open), true);
  await page.keyboard.press("Escape");
});

test("the page's key presses push-to-talk unless the system-wide key is registered", async () => {
  await emitFrame(editor, studio({}));
  await page.click("#instrument", { position: { x: 600, y: 20 } });
  const local = await callsDuring(async () => {
    await page.keyboard.down("Control");
    await page.keyboard.down("KeyQ");
    await page.keyboard.up("KeyQ");
    await page.keyboard.up("Control");
  });
  assert.deepEqual(local, [["studioMicPtt", { pressed: true }], ["studioMicPtt", { pressed: false }]]);

  await emitFrame(editor, snapshot((s) => { s.stream.globalPttRegistered = true; s.stream.studioTb.sourceMode = 1; }));
  const registered = await callsDuring(async () => {
    await page.keyboard.press("Control+KeyQ");
  });
  assert.deepEqual(registered, []);
});

test("key capture: Meta+Q refused, Shift alone ignored, Alt+Space stored and shown as Opt+Space; the status line", async () => {
  await emitFrame(editor, studio({}));
  await page.click("#settings-btn");
  await page.click("#ptt-capture");
  const capturing = "请按下快捷键… (Esc 取消)";
  assert.equal(await text(page, "#ptt-capture"), capturing);
  const refused = await callsDuring(() => page.keyboard.press("Meta+KeyQ"));
  assert.deepEqual(refused, []);
  assert.equal(await text(page, "#notice"), "不能绑定系统高危快捷键（如 Cmd+Q/W/S），请改用 Ctrl+Q 或 Opt+Space");
  assert.equal(await text(page, "#ptt-capture"), capturing);
  assert.deepEqual(await callsDuring(() => page.keyboard.press("Shift")), []);
  assert.equal(await text(page, "#ptt-capture"), capturing);
  const stored = await callsDuring(() => page.keyboard.press("Alt+Space"));
  assert.deepEqual(stored, [["ui", { pttKey: "Alt+Space" }]]);
  assert.equal(await text(page, "#ptt-capture"), "Opt+Space");
  assert.equal(await page.getAttribute('[data-ptt-preset="Alt+Space"]', "class"), "chip-toggle selected");

  const rules = [
    ["KeyT", "仅窗口聚焦时生效（后台全局需组合键或 F1-F12）"],
    ["Ctrl+Meta+KeyQ", "当前快捷键已被系统或其他插件占用，请换用 Ctrl+Q / Opt+Space"],
    ["None", "后台全局热键已关闭（仅插件窗口聚焦时生效）"],
  ];
  for (const [spec, line] of rules) {
    await page.evaluate((k) => window.tovelListenPage.preference("pttKey", k), spec);
    assert.equal(await text(page, "#ptt-status"), line, spec);
  }
  assert.equal(await page.evaluate(() => window.tovelListenPage.globalEligible("Ctrl+Meta+KeyQ")), true);
  assert.equal(await page.evaluate(() => window.tovelListenPage.dangerousSpec("Meta+KeyQ")), true);
  await emitFrame(editor, snapshot((s) => { s.stream.globalPttRegistered = true; }));
  await page.evaluate(() => window.tovelListenPage.preference("pttKey", "F8"));
  assert.equal(await text(page, "#ptt-status"), "✓ 已启用后台全局热键（关闭插件窗口可用）");
  await page.keyboard.press("Escape");
});

test("I/O routing: output channels of L, R, C give one pair and three singles; the level shows on both sliders", async () => {
  await emitFrame(editor, snapshot((s) => {
    s.studioOutputDevices = [{ name: "Desk", isDefault: false, channels: ["L", "R", "C"] }];
    s.studioDevices = [{ name: "Mic", isDefault: true, channels: ["In 1", "In 2"] }];
    s.stream.studioOut = { remoteTbOut: { mode: 2, deviceName: "Desk", channelEncoding: -1, active: true }, deviceError: "" };
    s.stream.studioTb.sourceMode = 2;
    s.stream.studioTb.deviceName = "Mic";
    s.stream.studioTb.channelIndex = -1;
  }));
  const opened = await callsDuring(() => page.click("#io-btn"));
  assert.deepEqual(opened.map(([c]) => c), ["end", "studioMicRefresh", "studioMicPreview"]);
  const options = (id) => page.$$eval(`#${id} option`, (o) => o.map((x) => [Number(x.value), x.textContent]));
  assert.deepEqual(await options("io-out-channel"), [
    [-1, "Ch 1-2 (立体声 · L / R)"], [0, "Ch 1 (单声道 · L)"], [1, "Ch 2 (单声道 · R)"], [2, "Ch 3 (单声道 · C)"],
  ]);
  assert.deepEqual(await options("io-channel"), [[-1, "Ch 1+2 混合单声道（立体声合并）"], [0, "Ch 1 · In 1"], [1, "Ch 2 · In 2"]]);
  assert.deepEqual((await options("io-device"))[0], [NaN, "Mic (系统默认)"]);
  assert.equal(await text(page, "#io-out-status"), "线上听众直出运行中");
  const moved = await callsDuring(() => page.$eval("#io-return-level", (el) => { el.value = "3.5"; el.dispatchEvent(new Event("input")); }));
  assert.deepEqual(moved, [["talkbackOptions", { talkbackGain: 3.5 }]]);
  assert.equal(await text(page, "#return-level-text"), "+3.5 dB");
  const closed = await callsDuring(() => page.keyboard.press("Escape"));
  assert.deepEqual(closed, [["studioMicPreview", { enabled: false }]]);
});

// The microphone level's colour scale runs along the whole bar and the level reveals its part:
// −24 dB fills 60 % and ends in the scale's colour there, not in the clipping red.
test("the microphone level shows the colour scale at its place on the bar, in the panel and in the I/O dialog", async () => {
  const frame = snapshot((s) => { s.meter = { input: -100, output: -100, studioMic: -24 }; });
  await emitFrame(editor, frame);
  const panel = await meterScaleSamples(page, ".talkback-panel .mic-level", "#mic-level-bar", { horizontal: true });
  assert.ok(Math.abs(panel.filled - 0.6) < 0.05, `the panel's bar filled to ${panel.filled}`);
  assertMeterShowsScale(panel, "talkback panel");
  await page.click("#io-btn");
  await emitFrame(editor, frame);
  assert.equal(await text(page, "#io-mic-text"), "-24.0 dB");
  const dialog = await meterScaleSamples(page, ".mic-level.wide", "#io-mic-bar", { horizontal: true });
  assert.ok(Math.abs(dialog.filled - 0.6) < 0.05, `the dialog's bar filled to ${dialog.filled}`);
  assertMeterShowsScale(dialog, "I/O dialog");
  await page.keyboard.press("Escape");
  await emitFrame(editor, snapshot());
});

test("languages: Japanese falls back to English, Off reads 不启用 in Chinese, tooltips in their own language or off", async () => {
  await page.evaluate(() => window.tovelListenPage.preference("language", "ja"));
  assert.equal(await text(page, "#settings-dialog [data-t='Settings']"), "設定");
  assert.equal(await text(page, "#io-refresh"), "Refresh Devices");
  assert.equal(await page.getAttribute("html", "lang"), "ja");
  await page.evaluate(() => window.tovelListenPage.preference("language", "zh"));
  await page.click("#io-btn");
  assert.equal(await page.$eval('#io-source option[value="0"]', (o) => o.textContent), "不启用");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => window.tovelListenPage.t("Off", "ja")), "Off");

  await page.evaluate(() => window.tovelListenPage.preference("tips", "en"));
  assert.equal(await text(page, '[data-role-value="send"]'), "推流主控");
  assert.equal(await page.getAttribute('[data-role-value="send"]', "aria-description"),
    "Send: Broadcasts master bus audio and studio video to remote listeners with two-way talkback.");
  await page.hover('[data-role-value="send"]');
  await page.waitForSelector("#tooltip:not([hidden])", { timeout: 2000 });
  assert.equal(await text(page, "#tooltip"), "Send: Broadcasts master bus audio and studio video to remote listeners with two-way talkback.");
  await page.mouse.move(600, 650);

  await page.evaluate(() => window.tovelListenPage.preference("tips", "off"));
  await page.hover('[data-role-value="receive"]');
  await page.waitForTimeout(800);
  assert.equal(await page.isVisible("#tooltip"), false);
  assert.match(await page.getAttribute('[data-role-value="receive"]', "aria-description"), /^接收监听：/);
  assert.deepEqual(editor.errors, []);
});
