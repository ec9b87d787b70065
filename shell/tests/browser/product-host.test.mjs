// Tovel Delay's page in headless Chromium against its real editor and processor, through
// the product page host: what a user does on the page reaches the processor, and what
// the host does reaches the page.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { openEditorPage, waitNoticeShown } from "./page-harness.mjs";

const hostProgram = process.env.TOVEL_PRODUCT_PAGE_HOST;
const screenshots = process.env.TOVEL_SCREENSHOT_DIR;

let editor;
let home;

const call = (page, command, data) =>
  page.evaluate(
    ([c, d]) =>
      window.tovelDelayPage.call(c, d).then(
        (result) => ({ ok: true, result }),
        (error) => ({ ok: false, error: error.message }),
      ),
    [command, data],
  );

const values = async () => (await editor.host.request({ type: "parameters" })).values;
const automate = (id, value) => editor.host.request({ type: "parameter", id, value });
const knobInput = (id) => `#canvas .knob[data-id="${id}"] input`;
const notice = (page) => page.textContent("#notice");

// Waits until the processor holds the value (the page's commands are asynchronous).
async function waitForValue(id, expected, tolerance = 1e-3) {
  for (let i = 0; i < 100; i++) {
    const v = (await values())[id];
    if (Math.abs(v - expected) <= tolerance) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${id} never reached ${expected}: ${(await values())[id]}`);
}

// Where a lane's handle lies against its neighbours, and how many lines its label takes.
const laneLayout = (page, lane) =>
  page.evaluate((l) => {
    const row = document.querySelector(`.lane[data-lane="${l}"]`);
    const handle = row.querySelector(".handle").getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(row.querySelector(".handle"));
    return {
      lines: new Set(Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.top))).size,
      clearOfReadout: handle.right <= row.querySelector(".lane-readout").getBoundingClientRect().left,
      clearOfName: handle.left >= row.querySelector(".lane-name").getBoundingClientRect().right,
    };
  }, lane);
const laneClear = { lines: 1, clearOfReadout: true, clearOfName: true };

async function typeInto(page, selector, text) {
  await page.fill(selector, text);
  await page.press(selector, "Enter");
}

before(async () => {
  assert.ok(hostProgram, "set TOVEL_PRODUCT_PAGE_HOST to the product page host program");
  // User presets and preferences of this run only.
  home = await mkdtemp(path.join(tmpdir(), "tovel-delay-page-"));
  process.env.XDG_CONFIG_HOME = home;
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "prefs");
  editor = await openEditorPage({ host: hostProgram, product: "delay" });
  await editor.page.setViewportSize({ width: 1100, height: 750 });
  await editor.page.waitForFunction(() => window.tovelDelayPage && window.tovelDelayPage.ready, null, { timeout: 15000 });
});

after(async () => {
  if (editor) await editor.close();
  if (home) await rm(home, { recursive: true, force: true });
});

test("the page starts from the editor's answer and the handler refuses bad calls", async () => {
  const { page } = editor;
  assert.equal(await page.textContent("#preset-name"), "Default Settings");
  assert.equal(await page.inputValue(knobInput("mix")), "30.0");

  const { ok, result } = await call(page, "state");
  assert.ok(ok);
  assert.deepEqual(Object.keys(result), ["values", "ui", "preset", "dirty", "canUndo", "canRedo", "bpm", "ab"]);
  assert.equal(Object.keys(result.values).length, 28);
  assert.deepEqual(await call(page, "noSuchCommand"), { ok: false, error: "未知请求" });
  assert.deepEqual(await call(page, "set", { id: "mix", value: 150 }), { ok: false, error: "参数值超出范围" });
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

  // Host automation reaches the knob through a frame.
  await automate("mix", 42.5);
  await page.waitForFunction((s) => document.querySelector(s).value === "42.5", knobInput("mix"));
  assert.deepEqual(editor.errors, []);
});

test("synced echo times follow the host tempo; a change under 0.05 BPM redraws nothing", async () => {
  const { page, host } = editor;
  await page.click('#sync-mode button[data-value="0"]');
  await waitForValue("sync_mode", 0);
  await host.request({ type: "transport", bpm: 90, playing: true });
  await page.waitForFunction(() => document.getElementById("readout-L").textContent === "666.7 ms");
  assert.equal(await page.textContent("#echo-context"), "90.0 BPM · Note snap");
  assert.equal(await page.textContent('#canvas .knob[data-id="manual_bpm"] .knob-label'), "Host tempo");

  await host.request({ type: "transport", bpm: 90.03 });
  await page.waitForTimeout(400);
  assert.equal(await page.textContent("#readout-L"), "666.7 ms"); // 666.4 if it had redrawn

  await automate("division", 0);
  await host.request({ type: "transport", bpm: 40 });
  await page.waitForFunction(() => document.getElementById("readout-L").textContent === "5000.0 ms *");
  assert.equal(await page.textContent('.handle[data-lane="L"]'), "1/1");
  // The longest note's handle stays clear of the read-out beside the rail.
  assert.deepEqual(await laneLayout(page, "L"), laneClear);
});

test("free times by keys on a handle; LINK copies left to right and locks the right handle", async () => {
  const { page } = editor;
  await page.click('#sync-mode button[data-value="2"]');
  await waitForValue("sync_mode", 2);
  // The ends of the free range: the handle's label on one line, clear of the name and the read-out.
  for (const [ms, label] of [[2000, "2000.0 ms"], [1, "1.0 ms"]]) {
    await automate("time_l", ms);
    await page.waitForFunction((t) => document.querySelector('.handle[data-lane="L"]').textContent === t, label);
    assert.deepEqual(await laneLayout(page, "L"), laneClear, label);
  }
  await automate("time_l", 500);
  await page.waitForFunction(() => document.querySelector('.handle[data-lane="L"]').textContent === "500.0 ms");

  const left = '.handle[data-lane="L"]';
  await page.focus(left);
  await page.keyboard.press("ArrowRight");
  await waitForValue("time_l", 510);
  await page.keyboard.press("Shift+ArrowLeft");
  await waitForValue("time_l", 509);
  await page.keyboard.press("Home");
  await waitForValue("time_l", 1);
  await page.keyboard.press("ArrowRight");
  await waitForValue("time_l", 11);

  // Linked (the default): the right side follows and its handle is disabled.
  assert.equal(await page.isDisabled('.handle[data-lane="R"]'), true);
  assert.equal(await page.textContent("#readout-R"), "11.0 ms");
  await page.click("#link");
  await waitForValue("time_link", 0);
  assert.equal(await page.isDisabled('.handle[data-lane="R"]'), false);
  await automate("time_r", 900);
  await page.click("#link");
  await waitForValue("time_link", 1);
  await waitForValue("time_r", 11);
  assert.equal(await page.isDisabled('.handle[data-lane="R"]'), true);

  // Typed times: seconds are converted, a note name is not a free time.
  await page.dblclick(left);
  await typeInto(page, `${left} input`, "0.25 s");
  await waitForValue("time_l", 250);
  await page.dblclick(left);
  await typeInto(page, `${left} input`, "1/4");
  assert.equal(await notice(page), "Enter a value within the parameter range.");
  await page.keyboard.press("Escape");
});

test("typed knob values: units must fit the parameter", async () => {
  const { page } = editor;
  await typeInto(page, knobInput("damp_highcut"), "2k");
  assert.equal(await page.getAttribute('#canvas .knob[data-id="damp_highcut"]', "class"), "knob invalid");
  await waitNoticeShown(page, "Enter a value within the parameter range.");
  assert.equal((await values()).damp_highcut, 14000);

  await typeInto(page, knobInput("damp_highcut"), "2 kHz");
  await waitForValue("damp_highcut", 2000);
  await typeInto(page, knobInput("duck_release"), "1.5 s");
  await waitForValue("duck_release", 1500);
  await typeInto(page, knobInput("mix"), "30 dB");
  assert.equal(await page.getAttribute('#canvas .knob[data-id="mix"]', "class"), "knob invalid");
  await typeInto(page, knobInput("mix"), "101");
  assert.equal((await values()).mix, 42.5);
});

test("a drag is one gesture: frames leave the knob alone, the end's answer sets it, one undo step", async () => {
  const { page } = editor;
  await automate("feedback", 35);
  await page.waitForFunction((s) => document.querySelector(s).value === "35.0", knobInput("feedback"));
  const dial = await page.locator('#canvas .knob[data-id="feedback"] .knob-dial').boundingBox();
  const x = dial.x + dial.width / 2, y = dial.y + dial.height / 2;

  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 6; i++) await page.mouse.move(x, y - i * 8);
  await waitForValue("feedback", 55);
  const dragged = await page.inputValue(knobInput("feedback"));
  assert.equal(dragged, "55.0");

  // Automation during the drag: the frames carry it, the knob keeps the dragged value.
  await automate("feedback", 80);
  await page.waitForTimeout(300);
  assert.equal(await page.inputValue(knobInput("feedback")), "55.0");
  await page.mouse.up();
  await page.waitForFunction((s) => document.querySelector(s).value === "80.0", knobInput("feedback"));

  // The drag's moves are one undo step.
  await automate("feedback", 55);
  await page.waitForFunction((s) => document.querySelector(s).value === "55.0", knobInput("feedback"));
  await page.click("#undo");
  await waitForValue("feedback", 35);
});

test("BYP and FREEZE reach the processor", async () => {
  const { page } = editor;
  await page.click("#bypass");
  await waitForValue("global_bypass", 1);
  assert.equal(await page.getAttribute("#bypass", "aria-pressed"), "true");
  await page.click("#bypass");
  await waitForValue("global_bypass", 0);
  await page.click("#freeze");
  await waitForValue("freeze", 1);
  assert.equal(await page.textContent("#decay-title"), "Frozen");
  await page.click("#freeze");
  await waitForValue("freeze", 0);
});

test("presets: search keeps the groups, previous wraps, names are checked and shown as text", async () => {
  const { page } = editor;
  await page.click("#preset-open");
  await page.fill("#preset-search", "tape");
  const groups = await page.$$eval("#preset-list .preset-group", (n) => n.map((e) => e.textContent));
  assert.deepEqual(groups, ["Tape"]);
  const names = await page.$$eval("#preset-list .preset-label", (n) => n.map((e) => e.textContent));
  assert.ok(names.length >= 5 && names.every((n) => /tape/i.test(n)), names.join());
  await page.fill("#preset-search", "");
  await page.click('#preset-list .preset-item[data-id="factory:0"]');
  await page.waitForFunction(() => !document.getElementById("presets-dialog").open);
  assert.equal(await page.textContent("#preset-name"), "Default Settings");

  await page.click("#preset-prev");
  await page.waitForFunction(() => document.getElementById("preset-name").textContent === "Ducking Ambient Pad");
  assert.equal((await values()).engine, 3);
  await page.click("#preset-next");
  await page.waitForFunction(() => document.getElementById("preset-name").textContent === "Default Settings");

  await page.click("#preset-save");
  assert.equal(await page.inputValue("#save-name"), "Default Settings");
  for (const bad of ["   ", "a/b", "a\\b", "a:b", "x".repeat(61)]) {
    await page.evaluate((v) => (document.getElementById("save-name").value = v), bad);
    await page.click("#save-confirm");
    assert.equal(await page.textContent("#save-error"), "Enter a valid preset name without special characters.", bad);
  }
  const markup = "<img src=x onerror=alert(1)>Echo";
  await page.fill("#save-name", `  ${markup}  `);
  await page.click("#save-confirm");
  await page.waitForFunction(() => !document.getElementById("save-dialog").open);
  assert.equal(await page.textContent("#preset-name"), markup);
  assert.equal(await page.textContent("#notice"), `Saved preset: ${markup}`);
  await page.click("#preset-open");
  const item = page.locator(`#preset-list .preset-item[data-id="user:${markup}"]`);
  assert.equal(await item.locator(".preset-kind").textContent(), "USER");
  assert.equal(await page.locator("#preset-list img").count(), 0);
  await page.click("#presets-dialog .dialog-close");
  assert.deepEqual(editor.errors, []);
});

test("settings: theme, language and scale go to the editor and come back", async () => {
  const { page } = editor;
  await page.click("#open-settings");
  await page.click('#set-theme button[data-value="dark"]');
  await waitForValue("theme", 1);
  assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  await page.click('#set-language button[data-value="zh"]');
  await page.waitForFunction(() => document.getElementById("echo-title").textContent === "回声时间编辑器");
  assert.equal(await page.textContent('#settings-dialog [data-text="Interface language"]'), "界面语言");
  const { result } = await call(page, "state");
  assert.equal(result.ui.language, "zh");
  assert.equal(result.ui.theme, "dark");

  if (screenshots) {
    await mkdir(screenshots, { recursive: true });
    await page.screenshot({ path: path.join(screenshots, "delay-settings-zh-dark-chromium.png") });
  }
  await page.click('#set-scale button[data-value="1.5"]');
  await page.waitForFunction(async () => (await window.tovelDelayPage.call("state", {})).ui.scale === 1.5);
  await page.click('#set-language button[data-value="en"]');
  await page.click('#set-theme button[data-value="light"]');
  await page.click("#set-scale-reset");
  await page.click("#settings-dialog .dialog-close");
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "delay-page-chromium.png") });
});

test("tooltips: Chinese tips over an English interface, none when turned off", async () => {
  const { page } = editor;
  await page.click("#open-settings");
  await page.selectOption("#set-tips", "zh");
  await page.click("#settings-dialog .dialog-close");
  assert.equal(await page.getAttribute("#bypass", "aria-label"), "旁通整个插件。");
  await page.hover("#bypass");
  await page.waitForFunction(() => !document.getElementById("tooltip").hidden);
  assert.equal(await page.textContent("#tooltip"), "旁通整个插件。");
  const box = await page.locator("#tooltip").boundingBox();
  assert.ok(box.x >= 10 && box.y + box.height <= 750 - 8);
  assert.equal((await call(page, "state")).result.ui.tips, "zh");

  await page.mouse.move(5, 745);
  await page.click("#open-settings");
  await page.selectOption("#set-tips", "off");
  await page.click("#settings-dialog .dialog-close");
  await page.hover("#freeze");
  await page.waitForTimeout(500);
  assert.equal(await page.isHidden("#tooltip"), true);
  await page.click("#open-settings");
  await page.selectOption("#set-tips", "follow");
  await page.click("#settings-dialog .dialog-close");
});

test("a call the editor never answers times out with the reopen text", async () => {
  const { page, host } = editor;
  await host.request({ type: "close" });
  await page.click("#open-settings");
  await page.click('#set-theme button[data-value="dark"]');
  await page.waitForFunction(() => document.getElementById("notice").textContent === "插件连接超时，请重新打开窗口。", null, {
    timeout: 8000,
  });
});
