// Tovel EQ's stand-in page in headless Chromium against its real editor and processor,
// through the product page host: the page's calls reach the handler and the host's audio
// and track name reach the page.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { openEditorPage } from "../../../../shell/tests/browser/page-harness.mjs";

const hostProgram = process.env.TOVEL_PRODUCT_PAGE_HOST;
const screenshots = process.env.TOVEL_SCREENSHOT_DIR;

let editor;
let home;

const values = async () => (await editor.host.request({ type: "parameters" })).values;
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
  assert.ok(hostProgram, "set TOVEL_PRODUCT_PAGE_HOST to the EQ page host program");
  home = await mkdtemp(path.join(tmpdir(), "tovel-eq-page-"));
  process.env.HOME = home;
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "prefs");
  editor = await openEditorPage({ host: hostProgram, product: "eq" });
  await editor.page.setViewportSize({ width: 1100, height: 750 });
  await editor.page.waitForFunction(() => window.tovelStandIn && window.tovelStandIn.ready, null, { timeout: 15000 });
});

after(async () => {
  if (editor) await editor.close();
  if (home) await rm(home, { recursive: true, force: true });
});

test("the page starts from the editor's answer and stores its settings", async () => {
  const { page } = editor;
  assert.equal(await page.textContent("#mode"), "native 2026.09.14");
  assert.equal(await page.textContent("#preset"), "Default Settings");
  const prefs = JSON.parse(await readFile(path.join(home, "prefs", "Tovel EQ.json"), "utf8"));
  assert.equal(prefs.language, "en");

  const { ok, result } = await call(page, "state");
  assert.ok(ok);
  assert.deepEqual(Object.keys(result), ["values", "ui", "preset", "dirty", "linearLegacyMask", "linearQuality", "canUndo", "canRedo", "ab"]);
  assert.deepEqual(await call(page, "schema"), { ok: false, error: "未知请求" });
});

test("a click on Add band reaches the processor and the reply's curve comes back", async () => {
  const { page } = editor;
  assert.equal((await values()).band1_present, 0);
  await page.click("#add-band");
  await page.waitForFunction(() => document.getElementById("bands").textContent === "1");
  assert.equal((await values()).band1_present, 1);
  const { result } = await call(page, "addBand", { freq: 12000, gain: 3 });
  assert.equal(result.selected, 2);
  assert.equal(result.frame.curves["2"].length, 320);
  assert.deepEqual(Object.keys(result.frame.curves), ["1", "2"]);
});

test("host audio and the track name reach the page's frames", async () => {
  const { page } = editor;
  await editor.host.request({ type: "track", name: "Lead vox" });
  await editor.host.request({ type: "audio", signal: "sine", frequency: 1000, levelDb: -12 });
  await page.waitForFunction(() => document.getElementById("track").textContent === "Lead vox", null, { timeout: 5000 });
  await page.waitForFunction(
    () => {
      const f = window.tovelStandIn.lastFrame;
      return f && f.meters[0] > -20 && f.spectrum.length === 500;
    },
    null,
    { timeout: 8000 },
  );
  const frame = await page.evaluate(() => window.tovelStandIn.lastFrame);
  assert.deepEqual(frame.linearLatencies, [5120, 272162, 544418]);
  assert.equal(frame.sampleRate, 48000);
  assert.deepEqual(frame.curves, {}); // timer frames carry no curves
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "eq-stand-in-chromium.png") });
});
