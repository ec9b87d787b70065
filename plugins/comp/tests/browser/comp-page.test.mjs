// Tovel Comp's page in headless Chromium against its real editor and processor (the Comp
// page host, which can feed audio faster than real time), and as plain files with its
// preview double.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import {
  assertMeterShowsScale, launchBrowser, meterScaleSamples, openEditorPage, waitNoticeShown,
} from "../../../../shell/tests/browser/page-harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, "../../web");
const layerDir = process.env.TOVEL_PAGE_LAYER_DIR;
// app.js as the build bundles it from web/src.
const pageScript = process.env.TOVEL_COMP_PAGE_SCRIPT;
const hostProgram = process.env.TOVEL_PRODUCT_PAGE_HOST;
const shots = process.env.TOVEL_SCREENSHOT_DIR;

let editor;
let home;

const values = async () => (await editor.host.request({ type: "parameters" })).values;
const app = (page, fn, arg) => page.evaluate(fn, arg);
const call = (page, command, data) =>
  page.evaluate(
    ([c, d]) =>
      window.__tovelComp.call(c, d).then(
        (result) => ({ ok: true, result }),
        (error) => ({ ok: false, error: error.message }),
      ),
    [command, data || {}],
  );
// The host's values, asked again until `done` holds (its answers come on another line than the
// page's calls) or 10 s have passed; the last answer either way.
async function hostValuesWhen(done) {
  let v = await values();
  for (const end = Date.now() + 10000; !done(v) && Date.now() < end; v = await values())
    await new Promise((r) => setTimeout(r, 50));
  return v;
}
const listen = (page) => page.evaluate(() => (window.__tovelComp.state.listen || {}).status);
const until = (page, fn, arg, timeout = 10000) => page.waitForFunction(fn, arg, { timeout, polling: 20 });

async function shot(page, name) {
  if (shots) await page.screenshot({ path: path.join(shots, name) });
}

async function showEngine(page, mode) {
  await page.click(`#engine button[data-mode="${mode}"]`);
  await until(page, (m) => window.__tovelComp.mode === m && window.__tovelComp.state.values.mode === m, mode);
}

before(async () => {
  assert.ok(hostProgram, "set TOVEL_PRODUCT_PAGE_HOST to the Comp page host program");
  home = await mkdtemp(path.join(tmpdir(), "tovel-comp-page-"));
  process.env.HOME = home;
  process.env.XDG_CONFIG_HOME = path.join(home, "config");
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "prefs");
  editor = await openEditorPage({ host: hostProgram, product: "comp", args: ["--block-size", "480"] });
  await editor.page.setViewportSize({ width: 1100, height: 750 });
  await until(editor.page, () => window.__tovelComp && window.__tovelComp.ready, null, 15000);
});

after(async () => {
  if (editor) await editor.close();
  if (home) await rm(home, { recursive: true, force: true });
});

test("the page starts from the editor's answer: VCA, its knobs, a target of 4", async () => {
  const { page } = editor;
  assert.equal(await app(page, () => window.__tovelComp.native), true);
  assert.deepEqual(await app(page, () => window.__tovelCompatibility), { target: "safari13", installed: true });
  assert.equal(await page.textContent("#preset-name"), "Default Settings");
  assert.deepEqual(await app(page, () => [...document.querySelectorAll("#main-row .knob")].map((k) => k.dataset.id)), [
    "vca_threshold", "vca_ratio", "vca_attack", "vca_release", "vca_makeup",
  ]);
  await page.click("#analyze");
  assert.equal(await page.inputValue("#target"), "4.0");
  assert.equal(await page.textContent("#analysis-engine"), "VCA");
  await shot(page, "comp-analysis.png");
  await page.click("#analysis-dialog [data-close]");
  await shot(page, "comp-vca.png");
  const prefs = JSON.parse(await readFile(path.join(home, "prefs", "Tovel Comp.json"), "utf8").catch(() => "{}"));
  assert.ok(prefs.language === undefined || prefs.language === "en");
  assert.deepEqual(editor.errors, []);
});

test("typed values: units, Chinese units, refusals and the FET ratio", async () => {
  const { page } = editor;
  const cases = [
    ["vca_sidechain_hp", "0.5 kHz", 500],
    ["vca_sidechain_hp", "0.2千赫兹", 200],
    ["vca_sidechain_hp", "120 Hz", 120],
    ["vca_sidechain_hp", "2 kHz", null],
    ["vca_sidechain_hp", "2 ms", null],
    ["vca_attack", "0.02 s", 20],
    ["vca_attack", "15毫秒", 15],
    ["vca_threshold", "-20 dB", -20],
    ["vca_threshold", "-20分贝", -20],
    ["vca_threshold", "5", null],
    ["vca_mix", "50%", 50],
    ["vca_ratio", "4:1", 4],
    ["fet_input", "10", 38],
    ["vox_comp", "12", -12],
    ["fet_ratio", "all", 4],
    ["fet_ratio", " 8 : 1 ", 1],
    ["fet_ratio", "6", null],
    ["vca_threshold", "abc", null],
  ];
  const parsed = await app(page, (c) => c.map(([id, t]) => window.__tovelComp.parseTyped(id, t)), cases);
  assert.deepEqual(parsed, cases.map((c) => c[2]));

  // Through the knob's own field: a refusal marks it and sends nothing.
  const field = '.knob[data-id="vca_sidechain_hp"] .knob-value';
  await page.fill(field, "2 kHz");
  await page.press(field, "Enter");
  assert.equal(await page.getAttribute('.knob[data-id="vca_sidechain_hp"]', "class"), "knob small invalid");
  await waitNoticeShown(page, "Enter a value within the parameter range.");
  // Leaving the field shows the live value again, without the mark.
  await page.evaluate(() => document.activeElement.blur());
  assert.equal(await page.getAttribute('.knob[data-id="vca_sidechain_hp"]', "class"), "knob small");
  assert.notEqual(await page.inputValue(field), "2 kHz");
  await page.fill(field, "0.5 kHz");
  await page.press(field, "Enter");
  await until(page, () => window.__tovelComp.state.values.vca_sidechain_hp === 500);
  assert.equal((await values()).vca_sidechain_hp, 500);
});

test("a LINK drag over the whole FET input stops the output at 0 and at 48", async () => {
  const { page } = editor;
  await showEngine(page, 2);
  await page.click("#fet-link");
  await until(page, () => window.__tovelComp.state.values.in_out_link === 1);
  await call(page, "set", { id: "fet_input", value: 18 });
  await call(page, "set", { id: "fet_output", value: 30 });
  await call(page, "end");
  const dial = await page.locator('.knob[data-id="fet_input"] .knob-dial').boundingBox();
  const x = dial.x + dial.width / 2, y = dial.y + dial.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(x, y - 30 * i); // 300 px up: past the end
  await page.mouse.up();
  await until(page, () => window.__tovelComp.state.values.fet_input === 48 && !window.__tovelComp.busy);
  let v = await hostValuesWhen((x) => x.fet_input === 48 && x.fet_output === 0);
  assert.equal(v.fet_input, 48);
  assert.equal(v.fet_output, 0);

  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(x, y + 30 * i);
  await page.mouse.up();
  await until(page, () => window.__tovelComp.state.values.fet_input === 0);
  v = await hostValuesWhen((x) => x.fet_input === 0 && x.fet_output === 48);
  assert.equal(v.fet_input, 0);
  assert.equal(v.fet_output, 48);
  await shot(page, "comp-fet.png");
  await page.click("#fet-link");
  await showEngine(page, 1);
});

test("meters fall to −∞ soon after the audio stops, and a frame back in time clears the history", async () => {
  const { page } = editor;
  await editor.host.request({ type: "audio", signal: "sine", frequency: 440, levelDb: -6 });
  await until(page, () => document.getElementById("in-read").textContent !== "−∞" && window.__tovelComp.history.length > 10);
  await editor.host.request({ type: "audio", signal: "silence" });
  const t0 = Date.now();
  await until(page, () => document.getElementById("in-read").textContent === "−∞", null, 3000);
  assert.ok(Date.now() - t0 < 1500);

  const cleared = await app(page, () => {
    const a = window.__tovelComp;
    const last = a.history[a.history.length - 1].time;
    const before = a.history.length;
    a.takeFrame({ meter: { time: last - 500, input: -20, output: -22, gr: 2 } });
    const afterBack = a.history.length;
    a.takeFrame({ meter: { time: last - 400, input: NaN, output: -22, gr: 2 } });
    a.takeFrame({ meter: { time: last - 300, output: -22, gr: 2 } });
    return [before > 10, afterBack, a.history.length];
  });
  assert.deepEqual(cleared, [true, 1, 1]);
});

// The IN and OUT scales run along the whole bar and the fill reveals the part its level reaches:
// a tone well below full scale must not end in the clipping red.
test("IN and OUT show the colour scale at the level's place on the bar", async () => {
  const { page } = editor;
  await editor.host.request({ type: "audio", signal: "sine", frequency: 440, levelDb: -24 });
  await until(page, () => Math.abs(parseFloat(document.getElementById("in-read").textContent) + 24) < 1);
  for (const side of ["input", "output"]) {
    const seen = await meterScaleSamples(page, `.meter-col[data-meter="${side}"] .meter`, `.meter-col[data-meter="${side}"] .meter-fill`);
    if (side === "input") assert.ok(Math.abs(seen.filled - 0.6) < 0.03, `IN filled to ${seen.filled}`);
    else assert.ok(seen.filled > 0.2 && seen.filled < 0.97, `OUT filled to ${seen.filled}`);
    assertMeterShowsScale(seen, side);
  }
  await shot(page, "comp-meters.png");
  await editor.host.request({ type: "audio", signal: "silence" });
});

// GR hangs from the top of its bar, so its hold marks how far down the reduction reached.
test("the GR hold line sits where the reduction reached, measured from the top", async () => {
  const { page } = editor;
  await editor.host.request({ type: "audio", signal: "sine", frequency: 440, levelDb: -24 });
  await editor.host.request({ type: "parameter", id: "mode", value: 1 });
  await editor.host.request({ type: "parameter", id: "vca_threshold", value: -40 });
  try {
    await until(page, () => parseFloat(document.getElementById("gr-read").textContent) < -3);
    await page.click("#clear-peaks");
    // Once the hold has caught the reduction again: where its line sits, and how far down GR reaches.
    const { reach, hold } = await (await until(page, () => {
      const col = document.querySelector('.meter-col[data-meter="gr"]');
      const line = col.querySelector(".meter-peak");
      if (!(parseFloat(line.style.top || line.style.bottom) > 2)) return null;
      const bar = col.querySelector(".meter").getBoundingClientRect();
      const at = line.getBoundingClientRect();
      return { reach: -parseFloat(document.getElementById("gr-read").textContent) / 24, hold: (at.top - bar.top) / bar.height };
    })).jsonValue();
    assert.ok(hold > 0.1 && Math.abs(hold - reach) < 0.1, `GR reached ${reach} of its bar, its hold line sits at ${hold} from the top`);
    await shot(page, "comp-meters-gr.png");
  } finally {
    await editor.host.request({ type: "parameter", id: "vca_threshold", value: 0 });
    await editor.host.request({ type: "audio", signal: "silence" });
  }
});

test("the preset filter, previous and next within the shown engine", async () => {
  const { page } = editor;
  await page.click("#preset-save");
  await page.fill("#save-name", "Default Mine");
  await page.click('#save-form button[type="submit"]');
  await until(page, () => !document.getElementById("save-dialog").open);
  assert.equal(await page.textContent("#preset-name"), "Default Mine");

  await page.click("#preset-open");
  await page.fill("#preset-search", "DEFAULT");
  assert.deepEqual(await app(page, () => [...document.querySelectorAll("#preset-list > *")].map((n) => n.textContent)), [
    "Factory presets", "Default Settings", "User presets", "Default Mine",
  ]);
  await page.fill("#preset-search", "zzz");
  assert.equal(await page.textContent("#preset-list"), "No matching presets");
  await page.fill("#preset-search", "glue");
  await page.click('.preset-item:has-text("Master Bus Glue")');
  await until(page, () => window.__tovelComp.state.preset === "Master Bus Glue" && !document.getElementById("preset-dialog").open);

  await page.click("#preset-prev");
  await until(page, () => window.__tovelComp.state.preset === "Default Settings");
  await page.click("#preset-prev");
  await until(page, () => window.__tovelComp.state.preset === "Acoustic Guitar Glue");
  await page.click("#preset-next");
  await until(page, () => window.__tovelComp.state.preset === "Default Settings");
  assert.equal((await values()).mode, 1);
});

test("the listening flow: waiting, capturing, applied as one undo step, restore", async () => {
  const { page } = editor;
  await editor.host.request({ type: "audio", signal: "silence" });
  const before = await values();
  await page.click("#analyze");
  await page.fill("#target", "0.4");
  await page.click("#listen-start");
  assert.equal(await page.textContent("#analysis-error"), "Target must be between 0.5 and 24 dB.");
  await page.fill("#target", "4");
  await page.click("#listen-start");
  await until(page, () => document.getElementById("analyze").textContent === "Waiting for input");
  assert.equal(await page.isVisible("#listen-stop"), false);

  // 0.5 s in, the editor refuses an early stop.
  await editor.host.request({ type: "audio", signal: "sine", frequency: 220, levelDb: -10 });
  await until(page, () => (window.__tovelComp.state.listen || {}).seconds >= 0.3);
  const early = await call(page, "listenStop");
  assert.deepEqual(early, { ok: false, error: "请先播放至少 1 秒有效素材" });
  const capturing = await page.textContent("#analysis-progress-text");
  assert.match(capturing, /^Capturing · \d\.\d \/ 5\.0 s$/);
  await shot(page, "comp-capturing.png");

  await editor.host.request({ type: "audio", signal: "sine", speed: 8 });
  await until(page, () => (window.__tovelComp.state.listen || {}).status === "applied", null, 60000);
  await editor.host.request({ type: "audio", signal: "silence", speed: 1 });
  const line = await page.textContent("#analysis-result-line");
  assert.match(line, /^Applied · VCA · GR -?\d+\.\d dB · Δ -?\d+\.\d dB$/);
  assert.equal(await page.textContent("#preset-name"), "ANALYZE / VCA");
  assert.equal(await page.isVisible("#listen-apply"), false);
  assert.equal(await page.isVisible("#listen-restore"), true);
  assert.equal(await page.textContent("#analyze"), "ANALYZE ✓");
  await shot(page, "comp-applied.png");
  const applied = await values();
  assert.notDeepEqual(applied, before);

  await page.click("#listen-restore");
  await until(page, () => (window.__tovelComp.state.listen || {}).status === "ready");
  assert.deepEqual(await values(), before);
  assert.equal(await page.isVisible("#listen-restore"), false);

  // A recording that is reused with the analysis applied once more, then undone in one step.
  await page.fill("#target", "6");
  await page.click("#listen-reuse");
  await until(page, () => (window.__tovelComp.state.listen || {}).status === "applied", null, 60000);
  await page.click("#analysis-dialog [data-close]");
  await page.click("#undo");
  await until(page, () => window.__tovelComp.state.canRedo === true);
  assert.deepEqual(await values(), before);
});

test("a knob moved during the analysis leaves the result ready; Apply applies it; Cancel goes idle", async () => {
  const { page } = editor;
  await page.click("#analyze");
  await page.fill("#target", "4");
  assert.equal(await app(page, () => window.__tovelComp.state.listen.hasCapture), true);
  // The recording of the last test, analysed again: the knob moves while the task runs.
  await page.evaluate(async () => {
    const a = window.__tovelComp;
    const started = a.call("listenStart", { target: 4, reuse: true });
    const moved = a.call("set", { id: "vca_mix", value: 70 });
    await Promise.all([started, moved]);
  });
  await until(page, () => (window.__tovelComp.state.listen || {}).status === "ready", null, 60000);
  assert.equal(await page.textContent("#analysis-result-note"), "Parameters changed during measurement; your settings were preserved.");
  assert.match(await page.textContent("#analysis-result-line"), /^Ready to apply · VCA/);
  assert.equal((await values()).vca_mix, 70);
  await page.click("#listen-apply");
  await until(page, () => (window.__tovelComp.state.listen || {}).status === "applied");

  // A knob turned after the apply makes it applicable again; at another rate it is refused.
  await call(page, "set", { id: "vca_mix", value: 60 });
  await until(page, () => (window.__tovelComp.state.listen || {}).status === "ready");
  await editor.host.request({ type: "rate", sampleRate: 44100 });
  await page.click("#listen-apply");
  await until(page, () => document.getElementById("analysis-error").textContent !== "");
  assert.equal(await page.textContent("#analysis-error"), "请在当前采样率下重新测算");
  assert.equal(await listen(page), "ready");
  await editor.host.request({ type: "rate", sampleRate: 48000 });

  // Cancel while the task runs: "cancelling" until it returns, then idle with no result. A
  // task can end before the cancel arrives; then the request is simply tried again.
  const cancelled = await page.evaluate(async () => {
    const a = window.__tovelComp;
    for (let i = 0; i < 5; i++) {
      const starting = a.call("listenStart", { target: 4, reuse: true });
      const answer = await a.call("listenCancel", {});
      await starting;
      if (answer.listen.status === "cancelling") return true;
    }
    return false;
  });
  assert.ok(cancelled, "no cancel reached a running analysis");
  await until(page, () => (window.__tovelComp.state.listen || {}).status === "idle", null, 60000);
  assert.equal(await app(page, () => window.__tovelComp.state.listen.ready), false);
  assert.equal(await page.isVisible("#analysis-result"), false);
  await page.click("#analysis-dialog [data-close]");
});

test("AUTO release, an engine switch that rebuilds the rows, Chinese labels under English tips", async () => {
  const { page } = editor;
  await call(page, "set", { id: "vca_release", value: 150 });
  await call(page, "end");
  await page.click("#vca-auto");
  await until(page, () => window.__tovelComp.state.values.vca_release === 2000);
  assert.equal(await page.inputValue('.knob[data-id="vca_release"] .knob-value'), "AUTO");
  assert.equal(await page.textContent('.knob[data-id="vca_release"] .knob-unit'), "");
  await page.click("#vca-auto");
  await until(page, () => window.__tovelComp.state.values.vca_release === 150);
  await call(page, "set", { id: "vca_release", value: 1200 });
  await until(page, () => document.querySelector('.knob[data-id="vca_release"] .knob-value').value === "AUTO");

  await editor.host.request({ type: "audio", signal: "sine", levelDb: -12 });
  await until(page, () => window.__tovelComp.history.length > 5);
  await showEngine(page, 2);
  assert.ok((await app(page, () => window.__tovelComp.history.length)) < 5, "the history was cleared");
  assert.deepEqual(await app(page, () => [...document.querySelectorAll("#detail-knobs .knob")].map((k) => k.dataset.id)), [
    "headroom", "fet_sidechain_hp", "fet_ratio", "fet_mix", "fet_output_trim",
  ]);
  await editor.host.request({ type: "audio", signal: "silence" });

  await app(page, () => window.__tovelComp.setPref("tips", "en"));
  await app(page, () => window.__tovelComp.setPref("language", "zh"));
  await until(page, () => document.querySelector('.knob[data-id="fet_input"] .knob-label').textContent === "输入");
  assert.equal(await page.textContent('.knob[data-id="fet_ratio"] .knob-label'), "压缩比");
  assert.equal(await page.getAttribute("#fet-link", "aria-description"), "Link input and output: raising one lowers the other.");
  assert.equal(await page.textContent("#analyze"), "测算");
  await shot(page, "comp-fet-zh.png");
  await app(page, () => window.__tovelComp.setPref("tips", "follow"));
  assert.equal(await page.getAttribute("#fet-link", "aria-description"), "联动输入与输出：提高一个，另一个降低。");

  // A failed analysis: the editor's message in Chinese, a short English text otherwise.
  const review = { status: "review", ready: false, applied: false, canRestore: false, hasCapture: true, message: "素材太安静", progress: 0, seconds: 5, target: 4 };
  await app(page, (l) => window.__tovelComp.applyState(Object.assign({}, window.__tovelComp.state, { listen: l })), review);
  assert.equal(await page.textContent("#analysis-result-line"), "素材太安静");
  await app(page, () => window.__tovelComp.setPref("language", "en"));
  await app(page, (l) => window.__tovelComp.applyState(Object.assign({}, window.__tovelComp.state, { listen: l })), review);
  assert.equal(await page.textContent("#analysis-result-line"), "Try another passage");
  await call(page, "state");
  await showEngine(page, 1);
});

test("the graph's captions, time labels and hover read in the interface language", async () => {
  const { page } = editor;
  // What the graph paints, as text.
  await app(page, () => {
    if (window.__graphTexts) return;
    window.__graphTexts = new Set();
    const fill = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      if (this.canvas.id === "graph") window.__graphTexts.add(String(text));
      return fill.call(this, text, ...rest);
    };
  });
  await editor.host.request({ type: "audio", signal: "sine", levelDb: -12 });
  await until(page, () => window.__tovelComp.history.length > 5);
  const painted = async (language) => {
    await app(page, (l) => { window.__graphTexts.clear(); window.__tovelComp.setPref("language", l); }, language);
    await until(page, () => window.__graphTexts.size >= 6);
    const box = await page.locator("#graph").boundingBox();
    await page.mouse.move(box.x + box.width - 20, box.y + box.height / 2);
    await until(page, () => !document.getElementById("graph-hover").hidden);
    return { texts: await app(page, () => [...window.__graphTexts].sort()), hover: await page.textContent("#graph-hover") };
  };
  const zh = await painted("zh");
  for (const text of ["GR · 增益衰减", "输出包络  ·  输入参考", "现在", "-6.0 秒", "-1.5 秒"]) assert.ok(zh.texts.includes(text), `${text} in ${zh.texts}`);
  assert.ok(!zh.texts.some((t) => /[A-Z]{3,}|Now| s$/.test(t)), `English left in ${zh.texts}`);
  assert.match(zh.hover, /^-\d+\.\d\d 秒 · IN /);
  const en = await painted("en");
  for (const text of ["GR · ATTENUATION", "OUT ENVELOPE  ·  IN REFERENCE", "Now", "-6.0 s"]) assert.ok(en.texts.includes(text), `${text} in ${en.texts}`);
  assert.match(en.hover, /^-\d+\.\d\d s · IN /);
  await page.mouse.move(0, 0);
  await editor.host.request({ type: "audio", signal: "silence" });
});

test("a target that is not a number is refused on the page; Analyse now waits for one second", async () => {
  const { page } = editor;
  await editor.host.request({ type: "audio", signal: "silence", speed: 1 });
  await page.click("#analyze");
  const before = await listen(page);
  for (const text of ["abc", "25", "4 dB"]) {
    await page.fill("#target", text);
    await page.click("#listen-start");
    assert.equal(await page.textContent("#analysis-error"), "Target must be between 0.5 and 24 dB.");
    assert.equal(await listen(page), before, "nothing was sent");
  }
  await page.fill("#target", "3");
  await page.click("#listen-start");
  await until(page, () => (window.__tovelComp.state.listen || {}).status === "waiting");
  await editor.host.request({ type: "audio", signal: "sine", levelDb: -10 });
  await until(page, () => (window.__tovelComp.state.listen || {}).status === "capturing");
  assert.equal(await page.isDisabled("#listen-stop"), true);
  await until(page, () => (window.__tovelComp.state.listen || {}).seconds >= 1.05, null, 5000);
  await until(page, () => !document.getElementById("listen-stop").disabled);
  await page.click("#listen-stop");
  await until(page, () => ["applied", "ready", "review"].includes((window.__tovelComp.state.listen || {}).status), null, 60000);
  await editor.host.request({ type: "audio", signal: "silence" });
  assert.equal(await app(page, () => window.__tovelComp.state.listen.target), 3);
  await page.click("#analysis-dialog [data-close]");
  await call(page, "undo");
});

test("preset names are set as text; ill-typed stored settings read as their defaults", async () => {
  const { page } = editor;
  const name = '<img src="x" onerror="window.__hit = 1">';
  const saved = await call(page, "savePreset", { name });
  assert.equal(saved.ok, true, saved.error);
  assert.equal(await page.textContent("#preset-name"), name);
  await page.click("#preset-open");
  await page.fill("#preset-search", "img");
  assert.equal(await page.textContent(".preset-item"), name);
  assert.equal(await page.locator("#preset-list img").count(), 0);
  assert.equal(await app(page, () => window.__hit), undefined);
  await page.click("#preset-dialog [data-close]");

  await call(page, "ui", { grRange: "wide", levelRange: 45, layers: { gr: "no", input: false } });
  assert.equal(await page.textContent("#gr-range"), "GR 12 dB");
  assert.equal(await page.textContent("#level-range"), "IN/OUT ×1");
  assert.deepEqual(await app(page, () => window.__tovelComp.ui.layers), { input: false, output: true, gr: true });
  await call(page, "ui", { grRange: 24, levelRange: 60, layers: { input: true, output: true, gr: true } });
  assert.equal(await page.textContent("#gr-range"), "GR 24 dB");
});

test("while the view is hidden no frames arrive, but commands still answer", async () => {
  const { page } = editor;
  await page.evaluate(() => {
    window.__frames = 0;
    window.__JUCE__.backend.addEventListener("tovelFrame", () => window.__frames++);
  });
  await until(page, () => window.__frames > 2);
  editor.host.setVisible(false);
  await page.waitForTimeout(150);
  const hiddenAt = await app(page, () => window.__frames);
  await page.waitForTimeout(300);
  assert.equal(await app(page, () => window.__frames), hiddenAt);
  assert.equal((await call(page, "state")).ok, true);
  editor.host.setVisible(true);
  await until(page, (n) => window.__frames > n, hiddenAt);
});

test("an editor that stops answering fails the call after 5 s with the time-out text", async () => {
  const { page } = editor;
  const outcome = await page.evaluate(() => {
    const backend = window.__JUCE__.backend;
    const emit = backend.emitEvent;
    backend.emitEvent = () => {};
    const t0 = performance.now();
    return window.__tovelComp.call("state", {}).then(
      () => ({ ok: true }),
      (e) => ({ ok: false, error: e.message, ms: performance.now() - t0 }),
    ).finally(() => { backend.emitEvent = emit; });
  });
  assert.equal(outcome.ok, false);
  assert.equal(outcome.error, "插件连接超时，请重新打开窗口。");
  assert.ok(outcome.ms >= 4900 && outcome.ms < 7000, String(outcome.ms));
  assert.deepEqual((await call(page, "state")).ok, true);
});

test("the Display switch hides the graph and asks for 1100 × 444", async () => {
  const { page } = editor;
  await page.click("#display-toggle");
  await until(page, () => window.__tovelComp.state.ui && window.__tovelComp.state.ui.history === false);
  assert.equal(await page.isVisible("#history"), false);
  await page.setViewportSize({ width: 1100, height: 444 });
  await page.waitForTimeout(100);
  assert.equal(await app(page, () => window.__tovelComp.scale), 1);
  await shot(page, "comp-no-history.png");
  await page.click("#display-toggle");
  await page.setViewportSize({ width: 1100, height: 750 });
  await until(page, () => window.__tovelComp.state.ui.history === true);
});

test("the preview double in plain Chromium answers with its own texts", async () => {
  assert.ok(layerDir, "set TOVEL_PAGE_LAYER_DIR to the built page layer");
  assert.ok(pageScript, "set TOVEL_COMP_PAGE_SCRIPT to the built page script");
  const server = createServer(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname).slice(1) || "index.html";
    if (name.includes("..")) return res.writeHead(404).end();
    const fromLayer = name.startsWith("tovel-") || name.startsWith("shared/");
    try {
      const body = await readFile(name === "app.js" ? pageScript : path.join(fromLayer ? layerDir : webDir, name));
      const type = name.endsWith(".js") ? "text/javascript" : name.endsWith(".css") ? "text/css" : name.endsWith(".json") ? "application/json" : "text/html";
      res.writeHead(200, { "content-type": type }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e));
    await page.setViewportSize({ width: 1100, height: 750 });
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await until(page, () => window.__tovelComp && window.__tovelComp.ready);
    assert.equal(await app(page, () => window.__tovelComp.native), false);
    assert.equal(await page.textContent("#graph-note"), "Enable the curve demo above to preview GR zoom.");
    await page.click("#analyze");
    assert.equal(await page.isDisabled("#listen-start"), true);
    assert.equal(await page.isVisible("#analysis-preview"), true);
    assert.deepEqual(await call(page, "listenStart", { target: 4 }), { ok: false, error: "UI preview: analysis requires audio from the plugin host." });
    assert.deepEqual(await call(page, "loadPreset", { id: "factory:0" }), { ok: false, error: "Preset file operations are available in the plugin." });
    assert.deepEqual(await call(page, "set", { id: "vca_ratio", value: 99 }), { ok: false, error: "参数值超出范围" });
    await call(page, "ui", { language: "zh" });
    assert.deepEqual(await call(page, "listenStart", { target: 4 }), { ok: false, error: "这是界面预览。测算需要插件宿主输入音频。" });
    assert.deepEqual(await call(page, "savePreset", { name: "x" }), { ok: false, error: "预设文件操作请在插件中使用。" });
    await page.click("#analysis-dialog [data-close]");

    // Window messages drive it: the demo curve fills the graph, the mode message switches engine.
    await page.evaluate(() => window.postMessage({ kind: "fixture", value: true }, window.location.origin));
    await until(page, () => window.__tovelComp.history.length > 5);
    await page.evaluate(() => window.postMessage({ kind: "mode", value: 3 }, window.location.origin));
    await until(page, () => window.__tovelComp.mode === 3);
    await shot(page, "comp-preview-opto.png");
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    server.close();
  }
});
