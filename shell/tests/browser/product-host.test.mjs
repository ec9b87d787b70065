// Tovel Delay's real processor and editor behind its page in headless Chromium, through the
// product page host: calls answered by the real handler, frames from the editor's timer
// carrying what the processor measured of the test audio and the host's tempo.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { openEditorPage } from "./page-harness.mjs";

const host = process.env.TOVEL_PRODUCT_PAGE_HOST;
const screenshots = process.env.TOVEL_SCREENSHOT_DIR;

let editor;

const call = (page, command, data) =>
  page.evaluate(
    ([c, d]) =>
      window.tovelStandIn.call(c, d).then(
        (result) => ({ ok: true, result }),
        (error) => ({ ok: false, error: error.message }),
      ),
    [command, data],
  );

before(async () => {
  assert.ok(host, "set TOVEL_PRODUCT_PAGE_HOST to the product page host program");
  editor = await openEditorPage({ host, product: "delay" });
});

after(async () => {
  if (editor) await editor.close();
});

test("the page's call reaches the real handler, which answers with the processor's values", async () => {
  const { page, host } = editor;
  await page.waitForFunction(() => window.tovelStandIn.state !== null);
  assert.equal(await page.textContent("#mode"), "native 2026.09.13");

  const before = (await host.request({ type: "parameters" })).values;
  assert.equal(await page.textContent("#mix"), before.mix.toFixed(1) + " %");

  // Host automation moves the processor; the next answer shows it.
  await host.request({ type: "parameter", id: "mix", value: 42.5 });
  await host.request({ type: "parameter", id: "feedback", normalised: 1 });
  const { ok, result } = await call(page, "state");
  assert.ok(ok);
  assert.equal(result.values.mix, 42.5);
  assert.equal(result.values.feedback, (await host.request({ type: "parameters" })).values.feedback);
  assert.deepEqual(Object.keys(result), ["values", "ui", "preset", "dirty", "canUndo", "canRedo", "bpm", "ab"]);
  assert.equal(Object.keys(result.values).length, 28);
  assert.equal(result.ab, "A");

  assert.deepEqual(await call(page, "noSuchCommand"), { ok: false, error: "未知请求" });
  const malformed = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const handle = window.__JUCE__.backend.addEventListener("__juce__complete", (p) => {
          if (p.promiseId !== 900) return;
          window.__JUCE__.backend.removeEventListener(handle);
          resolve(p.result);
        });
        window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "tovel", params: ["state", {}, 3], resultId: 900 });
      }),
  );
  assert.deepEqual(malformed, { error: "无效请求" });
  await assert.rejects(host.request({ type: "parameter", id: "nope", value: 1 }), /no parameter nope/);
  assert.deepEqual(editor.errors, []);
});

test("frames from the editor's timer carry the host's tempo and the level of the audio fed in", async () => {
  const { page, host } = editor;
  await host.request({ type: "transport", bpm: 96, playing: true });
  await host.request({ type: "audio", signal: "sine", frequency: 440, levelDb: -6 });

  await page.waitForFunction(
    () => {
      const f = window.tovelStandIn.lastFrame;
      return f && f.meter.bpm === 96 && f.meter.outputL > -20 && f.meter.outputR > -20;
    },
    null,
    { timeout: 15000 },
  );
  const frame = await page.evaluate(() => window.tovelStandIn.lastFrame);
  assert.deepEqual(Object.keys(frame.meter), ["time", "outputL", "outputR", "wetL", "wetR", "duckGr", "bpm"]);
  assert.equal(await page.textContent("#bpm"), "96.0 BPM");

  // A host that reports no tempo leaves the last one it reported.
  await host.request({ type: "transport", bpm: null });
  await host.request({ type: "transport", bpm: 140 });
  await page.waitForFunction(() => window.tovelStandIn.lastFrame.meter.bpm === 140);

  if (screenshots) {
    await mkdir(screenshots, { recursive: true });
    await page.setViewportSize({ width: 1100, height: 750 });
    await page.screenshot({ path: path.join(screenshots, "delay-stand-in-chromium.png") });
  }
});

test("no frames go out while the view is hidden", async () => {
  const { page, host } = editor;
  const count = () => page.evaluate(() => window.tovelStandIn.frames);
  await host.request({ type: "visible", value: false });

  // Frames already on their way still arrive; then the count stands still.
  let hidden = await count();
  for (let i = 0; i < 10; i++) {
    await page.waitForTimeout(300);
    const now = await count();
    if (now === hidden) break;
    hidden = now;
  }
  await page.waitForTimeout(500);
  assert.equal(await count(), hidden);

  await host.request({ type: "visible", value: true });
  await page.waitForFunction((n) => window.tovelStandIn.frames > n + 2, hidden);
});

test("a closed editor answers nothing; a newly opened one serves the page at a new root", async () => {
  const { page, host, browser } = editor;
  await host.request({ type: "close" });
  const late = await page.evaluate(() =>
    Promise.race([
      window.tovelStandIn.call("state").then(() => "answered", () => "refused"),
      new Promise((resolve) => setTimeout(() => resolve("no answer"), 500)),
    ]),
  );
  assert.equal(late, "no answer");
  await assert.rejects(host.request({ type: "close" }), /no editor is open/);

  const { root } = await host.request({ type: "open" });
  assert.notEqual(root, host.root);
  const second = await browser.newPage();
  await second.goto(root);
  await second.waitForFunction(() => window.tovelStandIn.state !== null);
  assert.equal(await second.textContent("#mix"), "42.5 %");
  await second.waitForFunction(() => window.tovelStandIn.frames > 0);
  await second.close();
});
