// Tovel EQ's page where the real editor cannot produce the case on demand: first as plain
// files in Chromium (its preview model answers), then behind the shell's scripted page host,
// whose answers and frames the test writes.

import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, noticeSpans, openEditorPage, recordNoticeSpans, waitNoticeGone, waitNoticeShown } from "../../../../shell/tests/browser/page-harness.mjs";
import { sleep, settled, pageCall } from "./eq-page-helpers.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, "../../web");
const layerDir = process.env.TOVEL_PAGE_LAYER_DIR;
const pageScript = process.env.TOVEL_EQ_PAGE_SCRIPT; // app.js as the build bundles it
const types = { html: "text/html", js: "text/javascript", css: "text/css" };

// The page's files as the archive holds them.
const archive = () => ({
  "tovel-compat.js": path.join(layerDir, "tovel-compat.js"),
  "tovel-compat.css": path.join(layerDir, "tovel-compat.css"),
  "tovel-dialog-base.css": path.join(layerDir, "tovel-dialog-base.css"),
  "shared/reverb.css": path.join(layerDir, "shared/reverb.css"),
  "tovel-bridge-client.js": path.join(layerDir, "tovel-bridge-client.js"),
  "app.js": pageScript,
});

let initialAnswer; // the preview's "initialize" answer, reused as the scripted editor's

describe("the preview in plain Chromium", () => {
  let server, browser, page;
  const errors = [];

  before(async () => {
    assert.ok(layerDir, "set TOVEL_PAGE_LAYER_DIR to the built page layer");
    assert.ok(pageScript, "set TOVEL_EQ_PAGE_SCRIPT to the bundled page script");
    const files = archive();
    server = createServer(async (request, response) => {
      const name = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname).slice(1) || "index.html";
      if (name.includes("..")) return response.writeHead(404).end();
      try {
        const body = await readFile(files[name] || path.join(webDir, name));
        response.writeHead(200, { "content-type": types[name.split(".").pop()] || "application/octet-stream" });
        response.end(body);
      } catch {
        response.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    browser = await launchBrowser();
    page = await browser.newPage();
    page.on("pageerror", (e) => errors.push(e));
    await page.setViewportSize({ width: 1100, height: 750 });
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction(() => window.tovelEqPage && window.tovelEqPage.ready, null, { timeout: 15000 });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
  });

  test("starts without a bridge and refuses a 25th band, an out-of-range value and a quality choice", async () => {
    assert.equal(await page.evaluate(() => window.tovelEqPage.native), false);
    initialAnswer = await page.evaluate(() => window.tovelEqPreview.call("initialize", {}));
    assert.equal(Object.keys(initialAnswer.schema).length, 24 * 15 + 10);
    for (let i = 0; i < 24; i++) await page.click("#add-band");
    await settled(page);
    assert.equal(await page.textContent("#plot-count"), "24 / 24");
    assert.deepEqual(await pageCall(page, "addBand", { freq: 500 }), { ok: false, error: "已达到 24 段" });
    assert.deepEqual(await pageCall(page, "set", { id: "band1_gain", value: 30 }), { ok: false, error: "参数超出范围" });
    await page.evaluate(() => window.tovelEqPage.chooseQuality(2));
    await page.waitForFunction(() => document.getElementById("notice").textContent === "未知请求");
    assert.equal(await page.evaluate(() => window.tovelEqPage.pendingQuality), null);
    assert.deepEqual(errors, []);
  });

  test("keeps its preferences in local storage", async () => {
    await page.evaluate(() => window.tovelEqPage.request("ui", { theme: "dark" }));
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("tovel-eq-preview-ui")).theme), "dark");
    await page.reload();
    await page.waitForFunction(() => window.tovelEqPage && window.tovelEqPage.ready);
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  });
});

describe("behind the scripted page host", () => {
  let editor, page;
  const state = (overrides = {}) => ({
    values: { ...initialAnswer.values, ...overrides.values },
    ui: { ...initialAnswer.ui, language: "zh", ...overrides.ui },
    preset: "Default Settings",
    dirty: false,
    linearLegacyMask: overrides.linearLegacyMask || 0,
    linearQuality: overrides.linearQuality || 0,
    canUndo: false,
    canRedo: false,
    ab: "A",
  });
  let band1;
  const emitFrame = (frame) => editor.host.emit("tovelFrame", frame);
  const hostCalls = (command) => editor.host.calls.filter((c) => c.command === command);
  const clearCalls = () => editor.host.lines.splice(0, editor.host.lines.length);

  before(async () => {
    assert.ok(initialAnswer, "the preview's answer");
    band1 = { band1_present: 1, band1_enabled: 1, band1_freq: 1000, band1_type: 0, band1_gain: 2 };
    editor = await openEditorPage({
      product: "eq",
      pages: webDir,
      files: archive(),
      answers: {
        initialize: { ...initialAnswer, ...state({ values: band1, ui: { outputLink: false } }), selected: 1 },
        begin: true,
        set: true,
        setMany: true,
        audition: true,
        end: { ok: true },
        ui: { ok: true },
        linearQuality: { result: state({ values: { ...band1, eq_mode: 1 }, linearQuality: 0 }), delayMs: 600 },
        undo: { result: state(), delayMs: 8000 },
      },
    });
    page = editor.page;
    await page.setViewportSize({ width: 1100, height: 750 });
    await page.waitForFunction(() => window.tovelEqPage && window.tovelEqPage.ready, null, { timeout: 15000 });
  });

  after(async () => {
    if (editor) await editor.close();
  });

  async function dragKnob(knob, dy) {
    const box = await page.locator(`[data-knob="${knob}"] .knob-dial`).boundingBox();
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) {
      await page.mouse.move(cx, cy + (dy * i) / 8);
      await sleep(20);
    }
    await page.mouse.up();
    await settled(page);
  }

  test("an input drag sends batches with equal L and R; an unlinked output L moves alone", async () => {
    clearCalls();
    await dragKnob("input", -60);
    const batches = hostCalls("setMany").map((c) => c.data.values);
    assert.ok(batches.length >= 2, `${batches.length} batches`);
    for (const b of batches) {
      assert.deepEqual(Object.keys(b).sort(), ["input_gain_l", "input_gain_r"]);
      assert.equal(b.input_gain_l, b.input_gain_r);
    }
    assert.ok(batches.at(-1).input_gain_l > 3);

    clearCalls();
    await page.click('#io-tabs [data-tab="L"]');
    assert.equal(await page.isVisible('[data-knob="outputL"]'), true);
    await dragKnob("outputL", 40);
    const outs = hostCalls("setMany").map((c) => c.data.values);
    assert.ok(outs.length >= 1);
    for (const b of outs) assert.deepEqual(Object.keys(b), ["output_gain_l"]);
    assert.equal(await page.evaluate(() => window.tovelEqPage.values.output_gain_r), 0);

    // With the outputs unlinked and R shown, IN shows the input; IN again shows L.
    await page.click('#io-tabs [data-tab="R"]');
    await page.click('#io-tabs [data-tab="IN"]');
    assert.equal(await page.evaluate(() => window.tovelEqPage.ioMode), "in");
    await page.click('#io-tabs [data-tab="IN"]');
    assert.equal(await page.evaluate(() => window.tovelEqPage.ioMode), "outL");
  });

  test("a frame's state between begin and end is not applied; the next one after end is", async () => {
    await page.evaluate(() => window.tovelEqPage.begin());
    await sleep(200);
    emitFrame({ meters: [-20, -20], state: state({ values: { band1_present: 1, band1_gain: 9 } }) });
    await sleep(300);
    assert.equal(await page.evaluate(() => window.tovelEqPage.values.band1_gain), 2);
    await page.evaluate(() => window.tovelEqPage.end());
    await settled(page);
    emitFrame({ meters: [-20, -20], state: state({ values: { band1_present: 1, band1_gain: 7 } }) });
    await page.waitForFunction(() => window.tovelEqPage.values.band1_gain === 7);
  });

  test("a stale frame never overwrites an edit in flight, and ids outside the schema go nowhere", async () => {
    clearCalls();
    await recordNoticeSpans(page);
    const stored = await page.evaluate(() => {
      const a = window.tovelEqPage;
      a.request("undo").catch(() => {}); // answered late: holds the call road
      a.set("band1_gain", -4);
      return [a.set("band1_bogus", 1), "band1_bogus" in a.values];
    });
    assert.deepEqual(stored, [false, false]);
    emitFrame({ state: state({ values: { band1_present: 1, band1_gain: 11 } }) });
    await sleep(300);
    assert.equal(await page.evaluate(() => window.tovelEqPage.values.band1_gain), -4);
    // The editor never answers: the call fails with the time-out text, shown for 4 s.
    await waitNoticeShown(page, "插件连接超时", 15000);
    await waitNoticeGone(page, 15000);
    const spans = await noticeSpans(page);
    assert.equal(spans.length, 1);
    assert.ok(spans[0] >= 3950 && spans[0] < 6500, `shown for ${spans[0]} ms, not 4000`);
    await settled(page);
    await sleep(300);
    assert.equal(hostCalls("set").filter((c) => c.data.id === "band1_bogus").length, 0);
    assert.deepEqual(hostCalls("set").map((c) => c.data), [{ id: "band1_gain", value: -4 }]);
  });

  test("frames with missing or non-finite members draw defaults", async () => {
    emitFrame({ spectrum: [NaN, null, "x", -20], meters: [NaN] });
    emitFrame({});
    await sleep(200);
    const shown = await page.evaluate(() => [window.tovelEqPage.meters.state[0].shown, document.getElementById("meter-l-text").textContent]);
    assert.ok(shown[0] <= -90, `meter ${shown[0]}`);
    assert.equal(shown[1], "−∞");
    const smoothed = await page.evaluate(() => new window.tovelEqPage.spectrum.Smoother().step([NaN, Infinity, 30, -200], 0.016, 1));
    assert.deepEqual(smoothed, [-150, -150, 20, -150]);
  });

  test("peaks need 16 points; peak picking offers the spectrum's peaks as buttons", async () => {
    const { findPeaks } = { findPeaks: (v) => page.evaluate((x) => window.tovelEqPage.spectrum.findPeaks(x), v) };
    const withPeaks = (n) => Array.from({ length: n }, (_, i) => -60 + 30 * Math.exp(-(((i - n / 3) / 1.2) ** 2)) + 28 * Math.exp(-(((i - (2 * n) / 3) / 1.2) ** 2)));
    assert.deepEqual(await findPeaks(withPeaks(15)), []);
    const two = await findPeaks(withPeaks(60));
    assert.equal(two.length, 2);
    // Two peaks half an octave apart: only the stronger one.
    const close = Array.from({ length: 500 }, (_, i) => {
      const oct = Math.log2((20 * 1000 ** (i / 499)) / 1000);
      return -60 + 30 * Math.exp(-(((oct - 0) / 0.04) ** 2)) + 20 * Math.exp(-(((oct - 0.5) / 0.04) ** 2));
    });
    const one = await findPeaks(close);
    assert.equal(one.length, 1);
    assert.ok(Math.abs(Math.log2(one[0].freq / 1000)) < 0.02);

    await page.evaluate(() => window.tovelEqPage.request("ui", { spectrum: true, spectrumGrab: true }));
    for (let i = 0; i < 10; i++) {
      emitFrame({ spectrum: withPeaks(15), meters: [-100, -100] });
      await sleep(33);
    }
    await page.evaluate(() => window.tovelEqPage.peakPicking.start());
    assert.equal(await page.locator(".peak-button").count(), 0);
  });

  test("the held meter reads about −4.8 dB one second after a 0 dB peak", async () => {
    const peak = await page.evaluate(() => {
      const m = window.tovelEqPage.meters, start = 1e7;
      m.clear();
      m.step(start, [0, 0]);
      for (let t = 33; t <= 1000; t += 33) m.step(start + t, [-40, -40]);
      m.step(start + 1000, [-40, -40]);
      return m.state[0].peak;
    });
    assert.ok(Math.abs(peak - -4.8) < 0.05, `held ${peak}`);
  });

  test("a legacy band in linear phase shows its paused dynamics, and its power button switches them on", async () => {
    await page.evaluate(() => window.tovelEqPage.accept({ values: { ...window.tovelEqPage.values, eq_mode: 1, band1_dynamic: 1 }, linearLegacyMask: 1, selected: 1 }));
    assert.equal(await page.textContent("#dyn-status"), "旧工程动态暂停，点击开关启用");
    assert.equal(await page.getAttribute("#dyn-power", "aria-pressed"), "false");
    clearCalls();
    await page.click("#dyn-power");
    await settled(page);
    assert.equal(await page.evaluate(() => window.tovelEqPage.linearLegacyMask), 0);
    assert.deepEqual(hostCalls("setMany").map((c) => c.data.values), [{ band1_dynamic: 1 }]);
    assert.equal(await page.getAttribute("#dyn-power", "aria-pressed"), "true");
  });

  test("a chosen quality stays shown until a state reports it", async () => {
    const shown = () => page.inputValue("#linear-quality");
    await page.click("#open-settings");
    await page.selectOption("#linear-quality", "2");
    emitFrame({ state: state({ values: { eq_mode: 1 }, linearQuality: 0 }) });
    await settled(page);
    for (let i = 0; i < 3; i++) {
      emitFrame({ state: state({ values: { eq_mode: 1 }, linearQuality: 0 }) });
      await sleep(100);
    }
    assert.equal(await shown(), "2");
    emitFrame({ state: state({ values: { eq_mode: 1 }, linearQuality: 2 }) });
    await page.waitForFunction(() => window.tovelEqPage.pendingQuality === null);
    emitFrame({ state: state({ values: { eq_mode: 1 }, linearQuality: 0 }) });
    await page.waitForFunction(() => document.getElementById("linear-quality").value === "0");
    await page.keyboard.press("Escape");
  });

  test("a malformed toolbar entry marks the field and sends nothing", async () => {
    emitFrame({ state: state({ values: band1 }) });
    await page.waitForFunction(() => window.tovelEqPage.values.band1_present === 1);
    await page.evaluate(() => { window.tovelEqPage.selected = 1; window.tovelEqPage.refresh(); });
    await page.locator('.node[data-band="1"]').hover();
    await page.locator("#tb-gain").waitFor({ state: "visible" });
    clearCalls();
    await page.fill("#tb-gain", "3 Hz");
    await page.press("#tb-gain", "Enter");
    assert.equal(await page.getAttribute("#tb-gain", "aria-invalid"), "true");
    await page.fill("#tb-q", "Q 2.5");
    // Leaving the refused field drops its text and its mark, which never stays on for the band's own value.
    assert.match(await page.inputValue("#tb-gain"), / dB$/);
    assert.equal(await page.getAttribute("#tb-gain", "aria-invalid"), null);
    assert.equal(await page.locator("#tb-gain").evaluate((el) => el.classList.contains("invalid")), false);
    await page.press("#tb-q", "Enter");
    await settled(page);
    assert.deepEqual(hostCalls("setMany").map((c) => c.data.values), [{ band1_q: 2.5 }]);
    // Escape after a refusal restores the field and drops the mark too.
    await page.fill("#tb-gain", "3 Hz");
    await page.press("#tb-gain", "Enter");
    assert.equal(await page.getAttribute("#tb-gain", "aria-invalid"), "true");
    await page.press("#tb-gain", "Escape");
    assert.match(await page.inputValue("#tb-gain"), / dB$/);
    assert.equal(await page.getAttribute("#tb-gain", "aria-invalid"), null);
  });
  test("hold: a click latches, a long press holds only while pressed, and a switch to pre drops the held spectrum", async () => {
    const flat = (level) => Array.from({ length: 100 }, () => level);
    await page.evaluate(() => window.tovelEqPage.request("ui", { spectrum: true, spectrumPost: true, spectrumPre: false }));
    for (let i = 0; i < 20; i++) {
      emitFrame({ spectrum: flat(-20), inputSpectrum: flat(-50) });
      await sleep(20);
    }
    await page.click("#open-settings");
    const held = () => page.evaluate(() => window.tovelEqPage.hold.on);
    const hold = page.locator("#an-hold");
    const box = await hold.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await sleep(1000);
    assert.equal(await held(), true);
    await page.mouse.up();
    assert.equal(await held(), false);
    await hold.click();
    assert.equal(await held(), true);

    // Lower input keeps the held values.
    for (let i = 0; i < 15; i++) {
      emitFrame({ spectrum: flat(-70), inputSpectrum: flat(-50) });
      await sleep(30);
    }
    const top = await page.evaluate(() => Math.max(...window.tovelEqPage.spectrum.shown.main));
    assert.ok(top > -21, `held at ${top}`);
    await page.click("#an-pre");
    await page.click("#an-post");
    await settled(page);
    for (let i = 0; i < 5; i++) {
      emitFrame({ spectrum: flat(-70), inputSpectrum: flat(-50) });
      await sleep(30);
    }
    const pre = await page.evaluate(() => Math.max(...window.tovelEqPage.spectrum.shown.main));
    assert.ok(Math.abs(pre - -50) < 1, `the pre spectrum from its own values: ${pre}`);
    await hold.click();
    assert.equal(await held(), false);
    await page.keyboard.press("Escape");
  });
});
