// Two Tovel Listen editors through the relay program, each behind its page in headless
// Chromium: the studio's link pasted at the listener, both streaming, a note and a roster row
// crossing, and a phone (a browser page on the relay's own address) whose camera picture
// reaches the studio's video grid.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchBrowser, openEditorPage } from "../../../shell/tests/browser/page-harness.mjs";
import { waitReady } from "./listen-page-support.mjs";

const hostProgram = process.env.TOVEL_PRODUCT_PAGE_HOST;
const relayProgram = process.env.TOVEL_RELAY_BIN;
const screenshots = process.env.TOVEL_SCREENSHOT_DIR;
let relay, port, home, studio, listener, phoneBrowser;

const freePort = () =>
  new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });

async function openListen(name) {
  process.env.XDG_CONFIG_HOME = path.join(home, name);
  process.env.HOME = path.join(home, name);
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, name, "prefs");
  const editor = await openEditorPage({ host: hostProgram, product: "listen" });
  await editor.page.setViewportSize({ width: 1100, height: 700 });
  await waitReady(editor.page);
  // The first-use guide opens on a fresh preferences folder; close it.
  await editor.page.waitForTimeout(300);
  await editor.page.evaluate(() => document.querySelectorAll("dialog[open]").forEach((d) => d.close()));
  return editor;
}

const waitText = (page, selector, wanted, ms = 15000) =>
  page.waitForFunction(([s, w]) => document.querySelector(s) && document.querySelector(s).textContent === w, [selector, wanted], { timeout: ms });

before(async () => {
  assert.ok(hostProgram && relayProgram, "set TOVEL_PRODUCT_PAGE_HOST and TOVEL_RELAY_BIN");
  home = await mkdtemp(path.join(tmpdir(), "tovel-listen-relay-page-"));
  port = await freePort();
  relay = spawn(relayProgram, ["-addr", `127.0.0.1:${port}`, "-no-tunnel"], { stdio: ["ignore", "ignore", "pipe"] });
  relay.stderr.resume();
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/healthz`)).ok) break;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  studio = await openListen("studio");
  listener = await openListen("listener");
});

after(async () => {
  if (phoneBrowser) await phoneBrowser.close();
  if (listener) await listener.close();
  if (studio) await studio.close();
  if (relay) relay.kill("SIGTERM");
  if (home) await rm(home, { recursive: true, force: true });
});

test("the studio's link at the listener, both live, a note, a roster row and a phone picture cross", async () => {
  const relayUrl = `ws://127.0.0.1:${port}`;
  const s = studio.page, l = listener.page;

  // Studio: its own relay and room, a key, then the main action.
  await s.click("#settings-btn");
  await s.fill("#relay-field", relayUrl);
  await s.press("#relay-field", "Enter");
  await waitText(s, "#notice", "服务器与房间配置已更新");
  await s.keyboard.press("Escape");
  await s.fill("#room-field", "KX-PAGES1");
  await s.fill("#key-field", "pw-7731");
  await s.click("#main-action");
  await waitText(s, "#status-pill", "推流中");
  const stream = await s.evaluate(() => window.tovelListenPage.app.stream);
  assert.equal(stream.roomId, "KX-PAGES1");
  assert.equal(stream.relayUrl, relayUrl);
  assert.ok(stream.listenUrl.includes("KX-PAGES1"), stream.listenUrl);

  // Listener: receive role, the link pasted into the room field.
  await l.click('[data-role-value="receive"]');
  await l.waitForFunction(() => window.tovelListenPage.app.stream.role === "receive");
  const link = `http://127.0.0.1:${port}/?room=KX-PAGES1&key=pw-7731`;
  await l.click("#room-field");
  await l.evaluate((text) => {
    const field = document.getElementById("room-field");
    field.value = text;
    field.dispatchEvent(new Event("input"));
    field.dispatchEvent(new Event("paste"));
  }, link);
  await waitText(l, "#notice", "已自动识别服务器与房间号");
  const applied = await l.evaluate(() => window.tovelListenPage.app.stream);
  assert.deepEqual([applied.relayUrl, applied.roomId, applied.roomKey], [relayUrl, "KX-PAGES1", "pw-7731"]);
  await l.click("#main-action");
  await waitText(l, "#status-pill", "监听中");
  assert.equal(await l.textContent("#main-action"), "停止收听");

  // A note from the listener reaches the studio's list; the listener is on the studio's roster.
  await l.fill("#note-author", "Mia");
  await l.fill("#note-text", "Kick too loud in bar 9");
  await l.click("#note-send");
  await waitText(l, "#notice", "批注已发送");
  await waitText(s, "#notes-list .note-text", "Kick too loud in bar 9");
  assert.equal(await s.textContent("#notes-list .note-author"), "Mia");
  await s.waitForFunction(() => document.querySelectorAll("#roster-list .peer").length >= 1, null, { timeout: 10000 });
  assert.match(await s.textContent("#roster-list"), /DAW/);

  // A phone joins on the relay's own page address and sends one camera picture.
  phoneBrowser = await launchBrowser();
  const phone = await phoneBrowser.newPage();
  await phone.goto(`http://127.0.0.1:${port}/healthz`);
  await phone.evaluate(async ({ port }) => {
    const canvas = document.createElement("canvas");
    canvas.width = 320;
    canvas.height = 180;
    const g = canvas.getContext("2d");
    g.fillStyle = "#c03020";
    g.fillRect(0, 0, 320, 180);
    g.fillStyle = "#ffffff";
    g.fillRect(40, 40, 120, 60);
    const jpeg = Uint8Array.from(atob(canvas.toDataURL("image/jpeg", 0.8).split(",")[1]), (c) => c.charCodeAt(0));
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/listen?room=KX-PAGES1&key=pw-7731&client=ios&name=Phone`);
    ws.binaryType = "arraybuffer";
    await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
    window.__phone = ws;
    const send = (seq) => {
      const count = Math.ceil(jpeg.length / 1152);
      for (let i = 0; i < count; i++) {
        const part = jpeg.subarray(i * 1152, Math.min(jpeg.length, (i + 1) * 1152));
        const b = new Uint8Array(24 + part.length);
        const v = new DataView(b.buffer);
        b.set([0x4b, 0x56, 0x58, 0x56]);
        v.setUint8(4, 5); v.setUint8(5, 1); v.setUint8(6, i); v.setUint8(7, count);
        v.setUint16(8, seq, true); v.setUint16(10, 320, true); v.setUint16(12, 180, true);
        v.setUint32(14, seq * 100, true);
        v.setUint8(18, jpeg.length & 255); v.setUint8(19, (jpeg.length >> 8) & 255); v.setUint8(20, (jpeg.length >> 16) & 255);
        v.setUint8(21, 0); v.setUint16(22, part.length, true);
        b.set(part, 24);
        ws.send(b);
      }
    };
    let seq = 1;
    send(seq);
    window.__phoneTimer = setInterval(() => send(++seq), 500);
  }, { port });
  await s.waitForFunction(() => {
    const picture = document.querySelector('#stage .tile[data-key^="peer:"] .tile-image');
    return picture && !picture.hidden && (picture.tagName === "CANVAS" ? picture.width === 320 : picture.naturalWidth === 320);
  }, null, { timeout: 15000 });
  // The tile is named as the session names the phone; the roster has it by its own name.
  const named = await s.evaluate(() => window.tovelListenPage.app.stream.remoteVideoPeers.map((p) => p.name));
  assert.equal(await s.textContent('#stage .tile[data-key^="peer:"] .tile-label'), named[0]);
  await s.waitForFunction(() => [...document.querySelectorAll("#roster-list .peer")].some((row) =>
    row.querySelector(".peer-name").textContent === "Phone"), null, { timeout: 10000 });

  // The studio shares its DAW window; the listener's video grid subscribes to it.
  await s.click('.permission-bar [data-share="allowDawVideo"]');
  await s.waitForFunction(() => window.tovelListenPage.app.stream.allowDawVideo === true);
  await l.waitForSelector('#source-bar .source-chip[data-key="studio:2"]');
  await l.click('#source-bar .source-chip[data-key="studio:2"]');
  await l.waitForFunction(() => window.tovelListenPage.app.stream.receiveVideoMask === 1 && window.tovelListenPage.app.pending === 0);

  if (screenshots) {
    await s.screenshot({ path: path.join(screenshots, "listen-relay-studio.png") });
    await l.screenshot({ path: path.join(screenshots, "listen-relay-listener.png") });
  }
  await phone.evaluate(() => { clearInterval(window.__phoneTimer); window.__phone.close(); });
  await l.click("#main-action");
  await s.click("#main-action");
  assert.deepEqual(studio.errors, []);
  assert.deepEqual(listener.errors, []);
});
