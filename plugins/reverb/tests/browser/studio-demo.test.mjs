// The page as a demonstration: no plug-in, a static server on 127.0.0.1 serving the folder the
// build lays out, the reverb's own DSP in an audio worklet, presets in browser storage.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { launchStudioBrowser, serveFolder, waitForStudio } from "./studio-harness.mjs";

const folder = process.env.TOVEL_REVERB_DEMO_DIR;
const haveModule = !!folder && existsSync(path.join(folder, "audio", "suite-dsp.wasm"));

async function open({ serve = {}, clock = false, storage = {} } = {}) {
  const server = await serveFolder(folder, serve);
  const browser = await launchStudioBrowser();
  await browser.context.addInitScript((entries) => {
    localStorage.setItem("tovel-studio-language", "zh");
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  const page = await browser.newPage();
  if (clock) await page.clock.install();
  await page.goto(server.url);
  await waitForStudio(page, false);
  return {
    page,
    state: () => page.evaluate(() => document.getElementById("status").dataset.state),
    note: () => page.textContent("#notification"),
    async close() {
      assert.deepEqual(page.errors.map((e) => e.message), []);
      await browser.close();
      await server.close();
    },
  };
}

test("the 220 Hz tone plays through the reverb: meters move, playing, then the tail, then waiting", { skip: !haveModule && "no DSP module was built (emcc missing)" }, async () => {
  const s = await open();
  try {
    assert.equal(await s.page.evaluate(() => window.__calls.length), 0);
    assert.equal(await s.page.textContent("#audio-state"), "就绪");
    // A short decay so that the tail ends soon.
    await s.page.fill('.knob[data-key="decay"] .knob-value', "0.3");
    await s.page.press('.knob[data-key="decay"] .knob-value', "Enter");
    await s.page.selectOption("#source", "tone");
    assert.equal(await s.page.$eval("#source", (e) => e.selectedOptions[0].textContent), "短音 · 220 赫兹");
    await s.page.click("#play");
    await s.page.waitForFunction(() => document.getElementById("status").dataset.state === "播放中", null, { timeout: 15000 });
    await s.page.waitForFunction(() => document.querySelectorAll(".meter-readout")[1].textContent !== "−∞");
    const input = Number((await s.page.textContent(".meter-readout")).replace("−", "-"));
    assert.ok(input > -17 && input < -15, String(input)); // 0.16 of full scale
    assert.match(await s.page.textContent("#audio-state"), /^\d+\.\d 千赫兹 · 立体声$/);
    // Stop while a note sounds through the reverb: the tone's notes leave a silent gap, and a stop
    // that lands there (the steps above can take that long on a loaded machine) has no tail to
    // keep. The tail lasts a few hundred milliseconds, so the page records every state it shows.
    const states = await s.page.evaluate(
      () =>
        new Promise((resolve) => {
          const status = document.getElementById("status");
          const seen = [status.dataset.state];
          const keep = (state) => seen.at(-1) !== state && seen.push(state);
          const finish = () => {
            observer.disconnect();
            resolve(seen);
          };
          const observer = new MutationObserver((records) => {
            for (const r of records) keep(r.oldValue);
            keep(status.dataset.state);
            if (status.dataset.state === "静候声音") finish();
          });
          observer.observe(status, { attributes: true, attributeFilter: ["data-state"], attributeOldValue: true });
          setTimeout(finish, 15000);
          const audio = window.__tovelStudio.audio;
          const stopWhileSounding = () => {
            const m = audio.latest;
            if (m && m.dryRms > 0.01 && m.wetRms > 0.001) document.getElementById("play").click(); // stops the input, keeps the tail
            else setTimeout(stopWhileSounding, 2);
          };
          stopWhileSounding();
        })
    );
    assert.deepEqual(states, ["播放中", "尾音", "静候声音"]);
  } finally {
    await s.close();
  }
});

test("a file of exactly 100 MB passes the size check, one byte more is refused", { skip: !haveModule && "no DSP module was built (emcc missing)" }, async () => {
  const s = await open();
  try {
    const result = await s.page.evaluate(async () => {
      const engine = window.__tovelStudio.audio;
      const attempt = (size) => engine.loadFile({ size, arrayBuffer: async () => new ArrayBuffer(16) }).then(() => "loaded", (e) => e.message);
      return [await attempt(104857600), await attempt(104857601)];
    });
    assert.deepEqual(result, ["无法读取这段音频，请使用 WAV、MP3、AAC 或 FLAC 文件。", "请选择小于 100 MB 的音频文件。"]);
  } finally {
    await s.close();
  }
});

test("no DSP module: the page says the module could not be loaded", async () => {
  const s = await open({ serve: { missing: ["/audio/suite-dsp.wasm"] } });
  try {
    await s.page.click("#play");
    await s.page.waitForFunction(() => document.getElementById("notification").textContent === "混响模块未能载入");
    assert.equal(await s.page.isDisabled("#play"), false);
    assert.equal(await s.state(), "静候声音");
  } finally {
    await s.close();
  }
});

test("a worklet that never says ready times out after 8 s", { skip: !haveModule && "no DSP module was built (emcc missing)" }, async () => {
  const silent = 'registerProcessor("tovel-suite", class extends AudioWorkletProcessor { process() { return true; } });';
  const s = await open({ serve: { replace: { "/audio/suite-worklet.js": silent } }, clock: true });
  try {
    // Page time stands still from here: only the fast-forwards below move it.
    await s.page.clock.pauseAt((await s.page.evaluate(() => Date.now())) + 1000);
    await s.page.click("#play");
    await s.page.waitForFunction(() => window.__tovelStudio.audio.worklet !== null, null, { timeout: 10000, polling: 50 });
    await s.page.clock.fastForward(7900);
    assert.equal(await s.note(), "");
    await s.page.clock.fastForward(200);
    await s.page.waitForFunction(() => document.getElementById("notification").textContent === "混响模块启动超时，请重新播放。");
    assert.equal(await s.page.evaluate(() => window.__tovelStudio.audio.context), null);
  } finally {
    await s.close();
  }
});

test("the 101st demonstration preset is refused and the stored list stays at 100", async () => {
  const values = { decay: 2, predelay: 10, mix: 50, highHz: 6000, highDb: -12, bassHz: 300, bassMult: 1, size: 80, attack: 20, early: 90, late: 90, rate: 1, depth: 20, lowCut: 20, highCut: 9000 };
  const stored = Array.from({ length: 100 }, (_, i) => ({ id: "u" + i, name: "Mine " + i, mode: i % 8, values, user: true }));
  // An invalid record and markup as a name: dropped and shown as text.
  stored.splice(3, 0, { id: "bad", name: "", mode: 0, values, user: true });
  stored[5].name = "<b>bold</b>";
  const s = await open({ storage: { "tovel-studio-presets": JSON.stringify(stored) } });
  try {
    assert.equal(await s.page.evaluate(() => JSON.parse(localStorage.getItem("tovel-studio-presets")).length), 101);
    await s.page.click("#preset-save");
    await s.page.fill("#save-name", "One more");
    await s.page.click("#save-submit");
    assert.equal(await s.page.textContent("#save-error"), "我的预设已达到 100 个");
    assert.equal(await s.page.evaluate(() => document.getElementById("save-dialog").open), true);
    assert.equal(await s.page.evaluate(() => JSON.parse(localStorage.getItem("tovel-studio-presets")).length), 101);
    // Blank names send nothing and keep the dialog open.
    await s.page.fill("#save-name", "   ");
    await s.page.click("#save-submit");
    assert.equal(await s.page.evaluate(() => document.activeElement.id), "save-name");
    assert.equal(await s.page.evaluate(() => document.getElementById("save-dialog").open), true);
    await s.page.click("#save-dialog .dialog-close");
    await s.page.click("#preset-open");
    await s.page.click('[data-group="filter"] [data-value="user"]');
    const names = await s.page.$$eval(".preset-row .name", (e) => e.map((x) => x.textContent));
    assert.equal(names.length, 100);
    assert.ok(names.includes("<b>bold</b>"));
    assert.equal(await s.page.$$eval("#preset-list b", (e) => e.length), 0);
  } finally {
    await s.close();
  }
});

test("a throwing storage is ignored", async () => {
  const server = await serveFolder(folder);
  const browser = await launchStudioBrowser();
  try {
    await browser.context.addInitScript(() => {
      Object.defineProperty(window, "localStorage", { get() { throw new Error("denied"); } });
    });
    const page = await browser.newPage();
    await page.goto(server.url);
    await waitForStudio(page, false);
    await page.evaluate(() => window.__tovelStudio.setTheme("dark"));
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    assert.deepEqual(page.errors.map((e) => e.message), []);
  } finally {
    await browser.close();
    await server.close();
  }
});
