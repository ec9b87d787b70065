// One small page through the real bridge in headless Chromium: initialisation data,
// calls and their answers, errors, the 5 s time-out, events and visibility, refusals.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openEditorPage } from "./page-harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// The bridge client as the build makes it.
const layerDir = process.env.TOVEL_PAGE_LAYER_DIR;

let editor;

before(async () => {
  assert.ok(layerDir, "set TOVEL_PAGE_LAYER_DIR to the built page layer");
  editor = await openEditorPage({
    product: "listen",
    pages: path.join(here, "pages/basic"),
    files: { "tovel-bridge-client.js": path.join(layerDir, "tovel-bridge-client.js") },
    answers: {
      hello: { greeting: "你好" },
      refuse: { error: "同名预设已存在，请更换名称" },
      slow: { result: { late: true }, delayMs: 5600 },
    },
  });
});

after(async () => {
  if (editor) await editor.close();
});

test("the page gets its initialisation data before its scripts and greets the editor", async () => {
  const { page, host } = editor;
  assert.equal(await page.textContent("#mode"), "native 0.6.5");
  const hello = await host.waitForCall("hello");
  assert.deepEqual(hello.data, { from: "page" });
  await page.waitForFunction(() => document.getElementById("greeting").textContent === "你好");
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).marginTop), "40px");
  assert.deepEqual(editor.errors, []);
});

test("a call round-trips with its data and answer, and an event reaches the page", async () => {
  const { page, host } = editor;
  const answer = await page.evaluate(() => window.testPage.call("echo", { gain: -3.5, name: "混音" }));
  assert.deepEqual(answer, { ok: true, result: { command: "echo", data: { gain: -3.5, name: "混音" } } });
  assert.deepEqual((await host.waitForCall("echo")).data, { gain: -3.5, name: "混音" });

  // Data defaults to an empty object.
  await page.evaluate(() => window.testPage.call("echo"));
  assert.deepEqual(host.calls.filter((c) => c.command === "echo").at(-1).data, {});

  host.emit("tovelFrame", { n: 1, meter: [0.5, 0.25] });
  await page.waitForFunction(() => document.getElementById("frame").textContent === "frame 1");
  assert.deepEqual(await page.evaluate(() => window.testPage.frames.at(-1)), { n: 1, meter: [0.5, 0.25] });
});

test("refusals reject the call with their text, malformed calls get the product's message", async () => {
  const { page } = editor;
  assert.deepEqual(await page.evaluate(() => window.testPage.call("refuse", {})), { ok: false, error: "同名预设已存在，请更换名称" });
  assert.deepEqual(await page.evaluate(() => window.testPage.call("noSuchCommand", {})), { ok: false, error: "未知请求" });

  const malformed = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const handle = window.__JUCE__.backend.addEventListener("__juce__complete", (p) => {
          if (p.promiseId !== 1000) return;
          window.__JUCE__.backend.removeEventListener(handle);
          resolve(p.result);
        });
        window.testPage.rawInvoke(["only one"], 1000);
      }),
  );
  assert.deepEqual(malformed, { error: "无效请求" });
});

test("events are held back while the view is hidden", async () => {
  const { page, host } = editor;
  host.setVisible(false);
  host.emit("tovelFrame", { n: 2 });
  host.setVisible(true);
  host.emit("tovelFrame", { n: 3 });
  await page.waitForFunction(() => document.getElementById("frame").textContent === "frame 3");
  const seen = await page.evaluate(() => window.testPage.frames.map((f) => f.n));
  assert.ok(!seen.includes(2), `hidden frame delivered: ${seen}`);
});

test("a call unanswered for 5 s fails with the time-out text and its late answer is ignored", async () => {
  const { page, host } = editor;
  const started = Date.now();
  const result = await page.evaluate(() => window.testPage.call("slow", {}));
  const waited = Date.now() - started;
  assert.deepEqual(result, { ok: false, error: "插件连接超时，请重新打开窗口。" });
  assert.ok(waited >= 4900 && waited < 5500, `rejected after ${waited} ms`);

  await host.waitFor((l) => l.type === "answered" && l.command === "slow", 3000);
  // The late answer settles nothing, and the next call still gets its own answer.
  assert.deepEqual(await page.evaluate(() => window.testPage.call("echo", { after: "late" })), {
    ok: true,
    result: { command: "echo", data: { after: "late" } },
  });
  assert.deepEqual(editor.errors, []);
});

test("another origin cannot open the editor's socket and a wrong token gets 403", async () => {
  const { browser, host } = editor;
  const root = new URL(host.root);

  const other = await browser.newPage();
  await other.goto("about:blank");
  const socketUrl = `ws://${root.host}${root.pathname}__tovel__/ws`;
  const opened = await other.evaluate(
    (url) =>
      new Promise((resolve) => {
        const ws = new WebSocket(url);
        ws.onopen = () => resolve(true);
        ws.onerror = () => resolve(false);
      }),
    socketUrl,
  );
  assert.equal(opened, false);

  const wrong = `${root.origin}/${"0".repeat(64)}/`;
  const response = await other.goto(wrong);
  assert.equal(response.status(), 403);
  const noToken = await other.goto(`${root.origin}/index.html`);
  assert.equal(noToken.status(), 403);
  await other.close();
});
