// Tovel EQ's page in headless Chromium against its real editor and processor (the EQ page
// host): start-up, the plot and its nodes, the curve against the editor's own, knob entry,
// dynamics, audition, spectrum peaks, the header and the two languages.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  assertMeterShowsScale, meterScaleSamples, noticeSpans, openEditorPage, recordNoticeSpans, waitNoticeGone, waitNoticeShown,
} from "../../../../shell/tests/browser/page-harness.mjs";
import { plotPoint, recordCalls, calls, settled, pageCall, sleep } from "./eq-page-helpers.mjs";

const hostProgram = process.env.TOVEL_PRODUCT_PAGE_HOST;
const screenshots = process.env.TOVEL_SCREENSHOT_DIR;

let editor, page, home;

const values = async () => (await editor.host.request({ type: "parameters" })).values;
const app = (fn, arg) => page.evaluate(fn, arg);
const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);

async function reset() {
  await settled(page);
  await app(() => window.tovelEqPage.command("loadPreset", { id: "factory:0" }));
  await settled(page);
  await app(() => { window.tovelEqPage.selected = -1; window.tovelEqPage.refresh(); });
}

// Adds a band through the page's own call and selects it.
async function addBand(freq, gain = 0, type) {
  const data = type === undefined ? { freq, gain } : { freq, gain, type };
  const answer = await app((d) => window.tovelEqPage.command("addBand", d), data);
  await settled(page);
  return answer.selected;
}

async function setInGesture(pairs) {
  await app((p) => {
    const a = window.tovelEqPage;
    a.begin();
    p.forEach(([id, v]) => a.set(id, v));
    return a.end();
  }, pairs);
  await settled(page);
}

before(async () => {
  assert.ok(hostProgram, "set TOVEL_PRODUCT_PAGE_HOST to the EQ page host program");
  home = await mkdtemp(path.join(tmpdir(), "tovel-eq-page-"));
  process.env.HOME = home;
  process.env.XDG_MUSIC_DIR = path.join(home, "music");
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "prefs");
  editor = await openEditorPage({ host: hostProgram, product: "eq" });
  page = editor.page;
  await page.setViewportSize({ width: 1100, height: 750 });
  await page.waitForFunction(() => window.tovelEqPage && window.tovelEqPage.ready, null, { timeout: 15000 });
  await recordCalls(page);
});

after(async () => {
  if (editor) await editor.close();
  if (home) await rm(home, { recursive: true, force: true });
});

beforeEach(async () => {
  await page.keyboard.press("Escape");
});

test("start-up: presets, the band count, the preset name, the layer and the window fit", async () => {
  assert.equal(await app(() => window.tovelEqPage.presets.filter((p) => p.id.startsWith("factory:")).length), 18);
  assert.equal(await page.textContent("#plot-count"), "0 / 24");
  assert.equal(await page.textContent("#preset-name"), "Default Settings");
  assert.deepEqual(await app(() => window.__tovelCompatibility), { target: "safari13", installed: true });
  assert.equal(await app(() => window.tovelEqPage.knobs.length), 9);

  await page.setViewportSize({ width: 550, height: 750 });
  await page.waitForFunction(() => window.tovelEqPage.layout.scale === 0.5);
  assert.deepEqual(await app(() => window.tovelEqPage.layout), { scale: 0.5, left: 0, top: 187.5 });
  await page.setViewportSize({ width: 1100, height: 750 });
  await page.waitForFunction(() => window.tovelEqPage.layout.scale === 1);
  assert.deepEqual(editor.errors, []);
});

test("plot clicks make a Low Cut at 30 Hz whatever the height and a High Shelf at 12 kHz with its gain", async () => {
  await reset();
  for (const [i, gain] of [[1, 8], [2, -6], [3, -10]]) {
    const p = plotPoint(30, gain);
    await page.mouse.click(p.x, p.y);
    await settled(page);
    const v = await values();
    assert.equal(v[`band${i}_present`], 1, JSON.stringify(await app(() => [window.tovelEqPage.selected, window.__eqCalls.map((c) => c.command)])));
    assert.equal(v[`band${i}_type`], 3, `band ${i}`);
    assert.equal(v[`band${i}_gain`], 0, `band ${i}`);
    near(v[`band${i}_freq`], 30, 1, `band ${i} frequency`);
  }
  const p = plotPoint(12000, 6);
  await page.mouse.click(p.x, p.y);
  await settled(page);
  const v = await values();
  assert.equal(v.band4_type, 2);
  near(v.band4_gain, 6, 0.1, "High Shelf gain");
  near(v.band4_freq, 12000, 30, "High Shelf frequency");
  assert.equal(await page.textContent("#plot-count"), "4 / 24");
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "eq-page-clicks.png") });
});

test("a double-click into empty plot makes one band", async () => {
  await reset();
  const p = plotPoint(400, 5);
  await page.mouse.dblclick(p.x, p.y);
  await settled(page);
  await sleep(200);
  await settled(page);
  const v = await values();
  assert.equal(Object.keys(v).filter((k) => /_present$/.test(k) && v[k] === 1).length, 1);
  near(v.band1_freq, 400, 6, "where the pointer was");
});

test("with 24 bands a click into the plot only deselects", async () => {
  await reset();
  for (let i = 0; i < 24; i++) await addBand(100 + i * 300, 1);
  assert.equal(await app(() => window.tovelEqPage.selected), 24);
  assert.equal(await page.isDisabled("#add-band"), true);
  const p = plotPoint(500, 4);
  await page.mouse.click(p.x, p.y);
  await settled(page);
  assert.equal(await app(() => window.tovelEqPage.selected), -1);
  assert.equal(await page.textContent("#plot-count"), "24 / 24");
  const v = await values();
  assert.equal(Object.keys(v).filter((k) => /_present$/.test(k) && v[k] === 1).length, 24);
});

test("a node drag sends one begin, setMany batches and one end, and undoes in one step", async () => {
  await reset();
  const n = await addBand(1000, 0);
  const before = await values();
  await app(() => window.__eqCalls.length = 0);
  const start = plotPoint(1000, 0);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  for (let i = 1; i <= 12; i++) {
    await page.mouse.move(start.x + i * 10, start.y - i * 6);
    await sleep(20);
  }
  await page.mouse.up();
  await settled(page);
  const sent = (await calls(page)).map((c) => c.command);
  assert.equal(sent.filter((c) => c === "begin").length, 1, sent.join());
  assert.equal(sent.filter((c) => c === "end").length, 1, sent.join());
  assert.ok(sent.filter((c) => c === "setMany").length >= 2, sent.join());
  assert.deepEqual(sent.filter((c) => c !== "setMany"), ["begin", "end"]);
  const moved = await values();
  assert.ok(moved[`band${n}_freq`] > 1500, `dragged to ${moved[`band${n}_freq`]} Hz`);
  assert.ok(moved[`band${n}_gain`] > 3, `dragged to ${moved[`band${n}_gain`]} dB`);

  await app(() => window.tovelEqPage.command("undo"));
  await settled(page);
  const undone = await values();
  assert.equal(undone[`band${n}_freq`], before[`band${n}_freq`]);
  assert.equal(undone[`band${n}_gain`], before[`band${n}_gain`]);
  assert.equal(undone[`band${n}_present`], 1);
});

test("the auto range follows the largest bell gain: ±24 at +12.5 dB, ±12 at +12.0", async () => {
  await reset();
  await app(() => window.tovelEqPage.request("ui", { range: "auto" }));
  const n = await addBand(800, 0);
  for (const [gain, range] of [[12.5, 24], [12, 12], [-12.5, 24], [3, 12]]) {
    await setInGesture([[`band${n}_gain`, gain]]);
    assert.equal(await app(() => window.tovelEqPage.displayRange()), range, `gain ${gain}`);
  }
  await app(() => window.tovelEqPage.request("ui", { range: 12 }));
});

test("coincident nodes: the second sits 29 px left of and above the common anchor, joined by a line", async () => {
  await reset();
  const a = await addBand(1000, 3);
  const b = await addBand(1000, 3);
  const layout = await app(() => window.tovelEqPage.nodeLayout);
  assert.deepEqual([layout[a].x, layout[a].y], [layout[a].anchor.x, layout[a].anchor.y]);
  near(layout[b].x, layout[b].anchor.x - 29, 1e-9, "x");
  near(layout[b].y, layout[b].anchor.y - 29, 1e-9, "y");
  assert.equal(await page.locator(".node-line").count(), 1);
});

test("the page's curve is the editor's within 0.1 dB from 20 Hz to 5 kHz, for every type and slope", async () => {
  await reset();
  // A 48 dB/oct Low Cut at 100 Hz with Q 1 is 3 dB down at its corner.
  near(await app(() => window.tovelEqPage.model.bandDb(3, 100, 0, 1, 3, 100)), -3.01, 0.02, "Low Cut at 100 Hz");

  const rows = [
    // type, freq, gain, q, slope
    [0, 1000, 6, 1, 0], [0, 200, -9, 4, 0], [0, 60, 12, 0.4, 0],
    [1, 120, 6, 0.7, 0], [1, 500, -8, 1.5, 0], [2, 1000, 5, 0.7, 0], [2, 300, -6, 1, 0],
    [3, 100, 0, 1, 0], [3, 100, 0, 1, 1], [3, 80, 0, 0.7, 2], [3, 100, 0, 1, 3], [3, 40, 0, 2, 3],
    [4, 1000, 0, 1, 0], [4, 800, 0, 1, 1], [4, 1000, 0, 0.5, 2], [4, 600, 0, 1, 3],
  ];
  const n = await addBand(1000, 0);
  for (const [type, freq, gain, q, slope] of rows) {
    const answer = await app(([n, fields]) => {
      const a = window.tovelEqPage;
      a.begin();
      Object.entries(fields).forEach(([k, v]) => a.set(`band${n}_${k}`, v));
      return a.end();
    }, [n, { type, freq, gain, q, slope }]);
    const editorCurve = answer.frame.curves[String(n)];
    const pageCurve = await app(([n]) => window.tovelEqPage.model.bandCurve(...["type", "freq", "gain", "q", "slope"].map((k) => window.tovelEqPage.values[`band${n}_${k}`])), [n]);
    const freqs = await app(() => window.tovelEqPage.model.freqs);
    let worst = 0, at = 0;
    freqs.forEach((f, i) => {
      if (f > 5000) return;
      const d = Math.abs(editorCurve[i] - pageCurve[i]);
      if (d > worst) { worst = d; at = f; }
    });
    assert.ok(worst <= 0.1, `type ${type} ${freq} Hz ${gain} dB Q ${q} slope ${slope}: ${worst.toFixed(3)} dB apart at ${at.toFixed(0)} Hz`);
  }
});

test("knob text entry: units must fit, slopes are 12 to 48, and valid text sets the band", async () => {
  await reset();
  const n = await addBand(1000, 0);
  const field = (knob) => page.locator(`[data-knob="${knob}"] .knob-value`);
  const enter = async (knob, text) => {
    await field(knob).click();
    await field(knob).fill(text);
    await field(knob).press("Enter");
    await settled(page);
    return page.locator(`[data-knob="${knob}"]`).evaluate((el) => el.classList.contains("invalid"));
  };
  for (const [knob, text, invalid, id, expected] of [
    ["freq", "2.5k", true, "freq", 1000],
    ["freq", "30 dB", true, "freq", 1000],
    ["freq", "2.5 kHz", false, "freq", 2500],
    ["gain", "-3.5 dB", false, "gain", -3.5],
    ["gain", "40", true, "gain", -3.5],
    ["q", "2 Hz", true, "q", 1],
    ["q", "2.5", false, "q", 2.5],
  ]) {
    assert.equal(await enter(knob, text), invalid, `${knob} "${text}"`);
    if (invalid) await field(knob).press("Escape");
    near((await values())[`band${n}_${id}`], expected, 1e-4, `${knob} after "${text}"`);
  }

  const cut = await addBand(80, 0, 3);
  assert.equal(await enter("slope", "18"), true);
  await field("slope").press("Escape");
  assert.equal((await values())[`band${cut}_slope`], 0);
  assert.equal(await enter("slope", "36 dB/oct"), false);
  assert.equal((await values())[`band${cut}_slope`], 2);
});

test("the Q dial reads 1 at the middle of its travel, 40 at the top and 0.1 at the bottom", async () => {
  await reset();
  const n = await addBand(1000, 0);
  const dial = page.locator('[data-knob="q"] .knob-dial');
  const box = await dial.boundingBox();
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  assert.equal((await values())[`band${n}_q`], 1);
  const drag = async (dy) => {
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) {
      await page.mouse.move(cx, cy + (dy * i) / 10);
      await sleep(16);
    }
    await page.mouse.up();
    await settled(page);
    return (await values())[`band${n}_q`];
  };
  // Each drag starts at the dial's centre: 240 px are the whole travel.
  near(await drag(130), 0.1, 1e-4, "bottom");
  near(await drag(-250), 40, 1e-3, "top");
  near(await drag(120), 1, 1e-3, "middle");
  assert.equal(await page.inputValue('[data-knob="q"] .knob-value'), "1.00");
});

test("SC on a band without dynamics switches both on in one undo step", async () => {
  await reset();
  const n = await addBand(1000, 3);
  await page.click("#dyn-sc");
  await settled(page);
  let v = await values();
  assert.equal(v[`band${n}_dynamic`], 1);
  assert.equal(v[`band${n}_dyn_ext`], 1);
  assert.equal(await page.getAttribute("#dyn-sc", "aria-pressed"), "true");
  await app(() => window.tovelEqPage.command("undo"));
  await settled(page);
  v = await values();
  assert.equal(v[`band${n}_dynamic`], 0);
  assert.equal(v[`band${n}_dyn_ext`], 0);
  assert.equal(v[`band${n}_present`], 1);
});

test("holding audition sends true at once and about every 250 ms, and one false on release", async () => {
  await reset();
  const n = await addBand(1000, 3);
  // The toolbar shows while the pointer is near the band's node.
  const node = page.locator(`.node[data-band="${n}"]`);
  await node.hover();
  const button = page.locator("#tb-audition");
  await button.waitFor({ state: "visible" });
  await app(() => {
    window.__eqCalls.length = 0;
    window.addEventListener("pointerdown", () => { window.__pressAt = performance.now(); }, { capture: true, once: true });
  });
  const box = await button.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await sleep(900);
  await page.mouse.up();
  await settled(page);
  const sent = (await calls(page)).filter((c) => c.command === "audition");
  const on = sent.filter((c) => c.data.active === true);
  const off = sent.filter((c) => c.data.active === false);
  assert.ok(on.length >= 3 && on.length <= 5, `${on.length} renewals`);
  assert.deepEqual(on[0].data, { band: n, active: true });
  // The interval starts at the press. A timer never fires early, but a call can wait in the
  // page's queue behind an earlier one (the first often does), and after one late firing the
  // interval keeps its own cadence, so only the times since the press are bounded.
  const pressAt = await app(() => window.__pressAt);
  const gaps = on.slice(1).map((c, i) => c.at - on[i].at);
  on.slice(1).forEach((c, i) => assert.ok(c.at - pressAt >= 250 * (i + 1) - 5, `renewal ${i + 1} at ${c.at - pressAt} ms after the press`));
  near(gaps.reduce((x, y) => x + y, 0) / gaps.length, 250, 80, "mean renewal gap");
  assert.equal(off.length, 1);
  assert.ok(off[0].at > on[on.length - 1].at);

  // Moving sideways while held sweeps the band's frequency in one gesture.
  await app(() => window.__eqCalls.length = 0);
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) {
    await page.mouse.move(cx + i * 9.32, cy);
    await sleep(20);
  }
  await page.mouse.up();
  await settled(page);
  const swept = (await calls(page)).map((c) => c.command).filter((c) => c !== "audition" && c !== "setMany");
  assert.deepEqual(swept, ["begin", "end"]);
  near((await values())[`band${n}_freq`], 1000 * Math.pow(1000, 0.1), 5, "a tenth of the plot's width is a tenth of three decades");

  // Hiding the page ends a running audition.
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await sleep(100);
  await app(() => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await settled(page);
  assert.equal(await app(() => window.tovelEqPage.auditionBand), -1);
  const last = (await calls(page)).filter((c) => c.command === "audition").pop();
  assert.deepEqual(last.data, { active: false });
  await page.mouse.up();
  await app(() => {
    delete document.hidden;
    document.dispatchEvent(new Event("visibilitychange"));
  });
});

test("spectrum: 1 kHz and 5 kHz sines give two peak buttons within a grid step; pressing one makes a band there", async () => {
  await reset();
  await editor.host.request({ type: "audio", signal: "sines", frequencies: [1000, 5000], levelDb: -12 });
  await app(() => window.tovelEqPage.request("ui", { spectrum: true, spectrumPost: true, spectrumPre: false, spectrumGrab: true }));
  await settled(page);
  const peaks = await page.waitForFunction(() => {
    const s = window.tovelEqPage.spectrum;
    const found = s.findPeaks(s.shown.main);
    const hit = (f) => found.find((p) => Math.abs(p.freq / f - 1) < 0.014);
    return hit(1000) && hit(5000) ? found : null;
  }, null, { timeout: 10000 }).then((h) => h.jsonValue());
  const at = peaks.reduce((best, p) => (Math.abs(p.freq / 1000 - 1) < Math.abs(best.freq / 1000 - 1) ? p : best));
  // Rest the pointer just above the 1 kHz peak: picking starts after 320 ms.
  const spot = await app((p) => {
    const g = window.tovelEqPage.geometry;
    return { x: 12 + g.xOf(p.freq) + 3, y: 88 + g.specY(p.level) - 10 };
  }, at);
  await page.mouse.move(spot.x, spot.y);
  await page.mouse.move(spot.x + 2, spot.y);
  await page.waitForSelector(".peak-button", { timeout: 3000 });
  const buttons = await app(() => Array.from(document.querySelectorAll(".peak-button")).map((b) => ({ freq: b._peak.freq, text: b.textContent, label: b.getAttribute("aria-label") })));
  for (const f of [1000, 5000]) {
    const b = buttons.find((x) => Math.abs(x.freq / f - 1) < 0.014);
    assert.ok(b, `a button near ${f} Hz among ${JSON.stringify(buttons)}`);
    assert.equal(b.label, `Add and drag ${b.text}`);
  }
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "eq-page-peaks.png") });
  // Leaving the canvas by more than 8 pixels ends the picking; resting there again starts it.
  await page.mouse.move(spot.x, 88 + 392 + 20);
  await page.waitForSelector(".peak-button", { state: "detached", timeout: 2000 });
  await page.mouse.move(spot.x, spot.y);
  await page.mouse.move(spot.x + 2, spot.y);
  await page.waitForSelector(".peak-button", { timeout: 3000 });
  const five = page.locator(".peak-button").filter({ hasText: /kHz/ }).last();
  const target = buttons.find((x) => Math.abs(x.freq / 5000 - 1) < 0.014);
  const box = await five.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await settled(page);
  const v = await values();
  assert.equal(v.band1_present, 1);
  near(v.band1_freq / target.freq, 1, 0.002, "the band sits at the peak");
  near(v.band1_freq / 5000, 1, 0.014, "the band sits at 5 kHz");
  assert.equal(await page.locator(".peak-button").count(), 0);
  await editor.host.request({ type: "audio", signal: "silence" });
  await app(() => window.tovelEqPage.request("ui", { spectrumGrab: false }));
});

test("the action menu copies, pastes, duplicates, inverts and cuts; the band list shows and edits the bands", async () => {
  await reset();
  const a = await addBand(500, 4);
  await setInGesture([[`band${a}_q`, 2], [`band${a}_placement`, 3]]);
  const b = await addBand(2000, -3);
  const menu = async (n, item) => {
    await page.locator(`.node[data-band="${n}"]`).hover();
    await page.click("#tb-more");
    await page.locator("#popup .popup-item", { hasText: item }).first().click();
    await settled(page);
  };
  await menu(a, "Copy band");
  await menu(b, "Paste into band");
  let v = await values();
  for (const f of ["freq", "gain", "q", "placement", "type"]) assert.equal(v[`band${b}_${f}`], v[`band${a}_${f}`], f);
  await app(() => window.tovelEqPage.command("undo"));
  await settled(page);
  v = await values();
  near(v[`band${b}_freq`], 2000, 1, "paste undone in one step");
  near(v[`band${b}_gain`], -3, 1e-4, "paste undone in one step");

  await menu(a, "Duplicate band");
  v = await values();
  assert.equal(v.band3_present, 1);
  near(v.band3_freq, 500, 1, "duplicate");
  assert.equal(v.band3_placement, 3);
  await menu(3, "Cut band");
  assert.equal((await values()).band3_present, 0);
  await menu(a, "Invert gain");
  near((await values())[`band${a}_gain`], -4, 1e-4, "inverted");

  await page.click("#band-list-open");
  const rows = () => page.locator("#band-rows tr").evaluateAll((trs) => trs.map((tr) => Array.from(tr.cells).slice(0, 7).map((c) => c.textContent)));
  assert.deepEqual(await rows(), [
    ["01", "Bell", "500 Hz", "-4.0 dB", "2.00", "Mid", "Enabled"],
    ["02", "Bell", "2000 Hz", "-3.0 dB", "1.00", "Stereo", "Enabled"],
  ]);
  await page.locator("#band-rows tr").nth(1).locator(".row-actions button").first().click();
  await settled(page);
  assert.equal((await values())[`band${b}_enabled`], 0);
  await page.waitForFunction(() => document.querySelectorAll("#band-rows tr")[1].cells[6].textContent === "Bypassed");
  await page.locator("#band-rows tr").nth(0).locator(".row-actions button").last().click();
  await settled(page);
  assert.equal((await values())[`band${a}_present`], 0);
  assert.equal(await page.locator("#band-rows tr").count(), 1);
  await page.keyboard.press("Escape");
});

test("keys and the wheel on a focused node, a modified press resets it", async () => {
  await reset();
  const n = await addBand(1000, 2);
  const node = page.locator(`.node[data-band="${n}"]`);
  await node.focus();
  await app(() => window.__eqCalls.length = 0);
  for (const key of ["ArrowRight", "ArrowRight", "ArrowUp", "Shift+ArrowDown"]) {
    await page.keyboard.press(key);
    await settled(page);
  }
  let v = await values();
  near(v[`band${n}_freq`], 1000 * 1.02 * 1.02, 1, "two steps right");
  near(v[`band${n}_gain`], 2.1 - 0.02, 0.051, "up, then down finely"); // the gain's step is 0.1
  assert.equal((await calls(page)).filter((c) => c.command === "begin").length, 4);

  const box = await node.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -100);
  await settled(page);
  near((await values())[`band${n}_q`], 1.08, 0.006, "one notch up");

  await page.keyboard.down("Alt");
  await page.mouse.down();
  await page.mouse.up();
  await page.keyboard.up("Alt");
  await settled(page);
  assert.equal((await values())[`band${n}_gain`], 0);

  await node.focus();
  await page.keyboard.press("Delete");
  await settled(page);
  assert.equal((await values())[`band${n}_present`], 0);
  assert.equal(await page.locator(".node").count(), 0);
});

test("the piano strip names the key under the pointer and snaps the selected band to it", async () => {
  await reset();
  const n = await addBand(1000, 3);
  await page.click("#piano-toggle");
  await settled(page);
  assert.equal(await page.getAttribute("#piano-toggle", "aria-pressed"), "true");
  const spot = await app(() => {
    const g = window.tovelEqPage.geometry;
    return { x: 12 + g.xOf(440), y: 88 + g.height - 6 };
  });
  await page.mouse.move(spot.x, spot.y);
  await page.mouse.move(spot.x + 0.5, spot.y);
  assert.equal(await page.textContent("#cursor-readout"), "A4 · 440 Hz");
  await page.mouse.down();
  await page.mouse.up();
  await settled(page);
  near((await values())[`band${n}_freq`], 440, 0.5, "snapped to A4");
  await page.click("#piano-toggle");
  await settled(page);
});

test("a dynamic band under a loud sine shows its reduction on the page", async () => {
  await reset();
  const n = await addBand(1000, 0);
  await setInGesture([[`band${n}_dynamic`, 1], [`band${n}_dyn_auto`, 0], [`band${n}_dyn_threshold`, -40], [`band${n}_dyn_range`, 12]]);
  await editor.host.request({ type: "audio", signal: "sine", frequency: 1000, levelDb: -6 });
  await page.waitForFunction((k) => {
    const t = document.getElementById("dyn-gr-text").textContent;
    return /^−\d+\.\d dB$/.test(t) && parseFloat(t.slice(1)) > 1 && document.querySelector(`.node[data-band="${k}"]`).classList.contains("dynamic");
  }, n, { timeout: 10000 });
  await sleep(1500); // steady: the readout's smoothing has caught up with the curve's
  const [curveDb, text] = await app(() => [
    window.tovelEqPage.lastCurve[Math.round((Math.log(1000 / 20) / Math.log(1000)) * 319)],
    document.getElementById("dyn-gr-text").textContent,
  ]);
  assert.ok(curveDb < -1, `the curve bends down at 1 kHz: ${curveDb} dB`);
  near(-parseFloat(text.slice(1)), curveDb, 0.6, `the readout ${text} and the curve`);
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "eq-page-dynamic.png") });
  await editor.host.request({ type: "audio", signal: "silence" });
});

test("the pickers set type, placement and slope through their lists", async () => {
  await reset();
  const n = await addBand(300, 2);
  await page.click("#kr-type");
  await page.locator("#popup .popup-item", { hasText: "Low Shelf" }).click();
  await settled(page);
  assert.equal((await values())[`band${n}_type`], 1);
  await page.click("#kr-placement");
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await settled(page);
  assert.equal((await values())[`band${n}_placement`], 4);
  assert.equal(await page.textContent("#kr-placement .picker-value"), "Side");
  await page.click("#kr-type");
  await page.locator("#popup .popup-item", { hasText: "High Cut" }).click();
  await settled(page);
  await page.locator(`.node[data-band="${n}"]`).hover();
  await page.click("#tb-slope");
  await page.locator("#popup .popup-item", { hasText: "48 dB/oct" }).click();
  await settled(page);
  const v = await values();
  assert.equal(v[`band${n}_type`], 4);
  assert.equal(v[`band${n}_slope`], 3);
  assert.equal(v[`band${n}_gain`], 2); // a cut keeps its stored gain; it has none to show
  assert.equal(await page.inputValue("#tb-gain"), "— dB");
});

test("the host's track name shows as text", async () => {
  await editor.host.request({ type: "track", name: "<i>Lead</i> vox & co" });
  await page.waitForFunction(() => document.getElementById("track-name").textContent === "<i>Lead</i> vox & co");
  assert.equal(await page.locator("#track-name i").count(), 0);
});

// The output meters' colour scale runs along the whole bar and the fill reveals the part the level
// reaches: a −24 dBFS tone shows the scale up to 60 % of the bar, not the whole scale ending in red.
test("the output meters show the colour scale at the level's place on the bar", async () => {
  await reset();
  await editor.host.request({ type: "audio", signal: "sine", frequency: 1000, levelDb: -24 });
  for (const side of ["l", "r"])
    await page.waitForFunction((s) => Math.abs(parseFloat(document.getElementById(`meter-${s}-text`).textContent) + 24) < 1, side, { timeout: 5000 });
  for (const side of ["l", "r"]) {
    const seen = await meterScaleSamples(page, `#meter-${side}`, `#meter-${side} .meter-fill`);
    near(seen.filled, 0.6, 0.03, `meter ${side} filled`);
    assertMeterShowsScale(seen, `meter ${side}`);
  }
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "eq-page-meters.png") });
  await editor.host.request({ type: "audio", signal: "silence" });
});

test("an audition that the page stops renewing ends in the editor about a second later", async () => {
  await reset();
  const n = await addBand(100, 0);
  await editor.host.request({ type: "audio", signal: "sine", frequency: 5000, levelDb: -12 });
  await page.waitForFunction(() => (window.tovelEqPage.frame.meters || [])[0] > -14, null, { timeout: 5000 });
  // One start and no renewal: as when the page went away without its last call.
  const timeline = await app(async (band) => {
    const a = window.tovelEqPage, t0 = performance.now();
    await a.request("audition", { band, active: true }, false);
    let fell = -1, back = -1;
    while (performance.now() - t0 < 3000 && back < 0) {
      await new Promise((r) => setTimeout(r, 20));
      const level = (a.frame.meters || [])[0];
      if (fell < 0 && level < -20) fell = performance.now() - t0;
      if (fell >= 0 && level > -14) back = performance.now() - t0;
    }
    return { fell, back };
  }, n);
  assert.ok(timeline.fell > 0, `the band alone is quiet: ${JSON.stringify(timeline)}`);
  assert.ok(timeline.back >= 800 && timeline.back <= 2000, `the editor ended it at ${timeline.back} ms`);
  await editor.host.request({ type: "audio", signal: "silence" });
});

test("header and mode bar controls reach the processor and show what it holds", async () => {
  await reset();
  for (const [selector, id, expected] of [
    ["#auto-gain", "auto_gain", 1],
    ["#phase", "phase_invert", 1],
    ["#bypass", "global_bypass", 1],
    ["#bypass", "global_bypass", 0],
    ['#characters [data-character="1"]', "character_mode", 1],
    ['#characters [data-character="2"]', "character_mode", 2],
  ]) {
    await page.click(selector);
    await settled(page);
    assert.equal((await values())[id], expected, `${selector} -> ${id}`);
    assert.equal(await page.getAttribute(selector, "aria-pressed"), String(selector.includes("character") || expected === 1), selector);
  }
  assert.equal(await page.getAttribute("#box", "data-character"), "discrete");
  assert.equal(await page.isDisabled("#undo"), false);
  await page.click("#undo");
  await settled(page);
  assert.equal((await values()).character_mode, 1);
  assert.equal(await page.isDisabled("#redo"), false);

  // A/B: B starts as a copy; a change there leaves A alone.
  await page.click("#ab-b");
  await settled(page);
  assert.equal(await page.getAttribute("#ab-b", "aria-pressed"), "true");
  await addBand(700, 5);
  await page.click("#ab-a");
  await settled(page);
  assert.equal((await values()).band1_present, 0);
  await page.click("#ab-b");
  await settled(page);
  assert.equal((await values()).band1_present, 1);
  await page.click("#ab-a");
  await settled(page);

  // The range menu stores its choice and the button shows it.
  await page.click("#range-button");
  await page.locator("#popup .popup-item", { hasText: "±24 dB" }).click();
  await settled(page);
  assert.equal(await page.textContent("#range-button"), "±24 dB");
  assert.equal(await app(() => window.tovelEqPage.displayRange()), 24);
  await page.click("#range-button");
  await page.locator("#popup .popup-item", { hasText: "±12 dB" }).click();
  await settled(page);
});

test("knob gestures: a double-click resets, the wheel and the keys step one hundredth, the slope one step", async () => {
  await reset();
  const n = await addBand(1000, 6);
  const dial = (k) => page.locator(`[data-knob="${k}"] .knob-dial`);
  await dial("gain").dblclick();
  await settled(page);
  assert.equal((await values())[`band${n}_gain`], 0);
  await dial("gain").hover();
  await page.mouse.wheel(0, -100);
  await settled(page);
  near((await values())[`band${n}_gain`], 0.48, 0.051, "one wheel notch is 1 % of 48 dB");
  await dial("gain").focus();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await settled(page);
  near((await values())[`band${n}_gain`], -0.48, 0.051, "two keys down");

  const cut = await addBand(60, 0, 3);
  await dial("slope").focus();
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  await settled(page);
  assert.equal((await values())[`band${cut}_slope`], 2);
  assert.equal(await page.inputValue('[data-knob="slope"] .knob-value'), "36");
  assert.equal(await page.getAttribute('[data-knob="gain"] .knob-dial', "aria-disabled"), "true");
});

test("header: previous from the first preset, redo keys, and a refused preset name under its field", async () => {
  await reset();
  await page.click("#preset-prev");
  await settled(page);
  assert.equal(await page.textContent("#preset-name"), "Linear Phase Master");
  await page.click("#preset-next");
  await settled(page);
  assert.equal(await page.textContent("#preset-name"), "Default");

  await page.click("#plot-count"); // focus leaves any field
  await app(() => window.__eqCalls.length = 0);
  for (const keys of ["Control+Shift+Z", "Control+Y", "Alt+Control+Z", "Control+Z"]) {
    await page.keyboard.press(keys);
    await settled(page);
  }
  assert.deepEqual((await calls(page)).map((c) => c.command), ["redo", "redo", "undo"]);

  await page.click("#preset-save");
  await page.fill("#save-name", "a/b");
  await page.click("#save-submit");
  await page.waitForFunction(() => document.getElementById("save-error").textContent !== "");
  assert.equal(await page.textContent("#save-error"), "预设名称无效");
  assert.equal(await page.evaluate(() => document.getElementById("save-dialog").open), true);
  await page.fill("#save-name", "<b>Bold<b> & co");
  await page.click("#save-submit");
  await page.waitForFunction(() => !document.getElementById("save-dialog").open);
  await settled(page);
  assert.equal(await page.textContent("#preset-name"), "<b>Bold<b> & co");
  assert.equal(await page.locator("#preset-name b").count(), 0);
  // The saved name is listed as text in the presets dialog too.
  await page.click("#preset-open");
  await page.fill("#preset-search", "bold");
  assert.deepEqual(await page.locator("#preset-list .preset-item").allTextContents(), ["<b>Bold<b> & co"]);
  assert.equal(await page.locator("#preset-list b").count(), 0);
  // A preset button loads it and closes the dialog while frames keep coming.
  await page.fill("#preset-search", "drum");
  await editor.host.request({ type: "audio", signal: "pink", levelDb: -20 });
  await sleep(300);
  await page.click("#preset-list .preset-item");
  await settled(page);
  assert.equal(await page.textContent("#preset-name"), "Drum Bus");
  assert.equal(await page.evaluate(() => document.getElementById("presets-dialog").open), false);
  await editor.host.request({ type: "audio", signal: "silence" });
});

test("an editor's refusal shows in the notice to the eye for 4 s", async () => {
  await settled(page);
  await recordNoticeSpans(page);
  const answer = await pageCall(page, "Initialize", {});
  assert.equal(answer.error, "未知请求");
  await waitNoticeShown(page, "未知请求", 3000);
  // One line of text in its box, over the plot.
  const box = await page.locator("#notice").boundingBox();
  assert.ok(box.height < 48 && box.y + box.height < 480, `the notice spans ${JSON.stringify(box)}`);
  await waitNoticeGone(page, 15000);
  const spans = await noticeSpans(page);
  assert.equal(spans.length, 1);
  assert.ok(spans[0] >= 3950 && spans[0] < 6500, `shown for ${spans[0]} ms, not 4000`);
});

test("linear phase: the note shows the chosen quality's latency", async () => {
  await reset();
  await app(() => window.tovelEqPage.request("ui", { language: "zh" }));
  await page.click("#open-settings");
  await page.check("#linear-enable");
  await settled(page);
  assert.equal((await values()).eq_mode, 1);
  await page.selectOption("#linear-quality", "1");
  await settled(page);
  await page.waitForFunction(() => document.getElementById("linear-note").textContent.includes("272162"));
  assert.equal(await page.textContent("#linear-note"), "当前延迟 272162 samples · 5670.0 ms");
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "eq-page-settings.png") });
  await page.uncheck("#linear-enable");
  await settled(page);
  await page.keyboard.press("Escape");
  await app(() => window.tovelEqPage.command("linearQuality", { quality: 0 }));
  await app(() => window.tovelEqPage.request("ui", { language: "en" }));
  await settled(page);
});

test("texts: English everywhere with en; Chinese labels and English tips with zh and tips en", async () => {
  await reset();
  await addBand(1000, 3);
  await app(() => window.tovelEqPage.request("ui", { language: "en", tips: "follow" }));
  await settled(page);
  const cjk = /[\u3400-\u9fff]/;
  const shown = await app(() =>
    Array.from(document.querySelectorAll("#box [data-text], #box .knob-label, #box .picker-caption, #settings-dialog [data-text]")).map((el) => el.textContent),
  );
  assert.ok(shown.length > 20);
  assert.deepEqual(shown.filter((s) => cjk.test(s)), []);
  assert.equal(await page.textContent('[data-knob="freq"] .knob-label'), "Frequency");

  await app(() => window.tovelEqPage.request("ui", { language: "zh", tips: "en" }));
  await settled(page);
  assert.equal(await page.textContent('[data-knob="freq"] .knob-label'), "频率");
  await page.hover('[data-knob="freq"] .knob-dial');
  await page.waitForSelector("#tooltip:not([hidden])");
  assert.equal(await page.textContent("#tooltip"), "Move the selected band along the frequency spectrum.");
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "eq-page-zh.png") });
  await app(() => window.tovelEqPage.request("ui", { language: "en", tips: "follow" }));
  await settled(page);
});
