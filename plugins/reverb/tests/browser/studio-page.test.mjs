// The studio page in headless Chromium against the real reverb editor and processor (the
// page host): start-up, the command queue, undo and A/B, typed values, meters, languages.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, mkdir, readFile, writeFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startPageHost } from "../../../../shell/tests/browser/page-harness.mjs";
import { launchStudioBrowser, waitForStudio } from "./studio-harness.mjs";

const hostProgram = process.env.TOVEL_PRODUCT_PAGE_HOST;
let home;

before(async () => {
  home = await mkdtemp(path.join(tmpdir(), "tovel-studio-home-"));
  process.env.XDG_CONFIG_HOME = home;
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "prefs");
  // A user preset whose name is markup: it must show as text and run nothing.
  const presets = path.join(home, "Tovel Audio", "Tovel Reverb", "Presets");
  await mkdir(presets, { recursive: true });
  const params = ["category:2", "mode:0", "decay:2", "predelay:10", "mix:50", "high_freq:6000", "high_shelf:-12", "bass_freq:300", "bass_mult:1", "size:80", "attack:20", "early_diff:90", "late_diff:90", "mod_rate:1", "mod_depth:20", "low_cut:20", "high_cut:9000", "bypass:0"];
  const xml = '<?xml version="1.0" encoding="UTF-8"?>\n<Parameters plateStyleVersion="1">' + params.map((p) => `<PARAM id="${p.split(":")[0]}" value="${p.split(":")[1]}"/>`).join("") + "</Parameters>\n";
  await writeFile(path.join(presets, '<img src=x onerror="window.__owned=1">.tovelreverb'), xml);
});
after(async () => {
  await rm(home, { recursive: true, force: true });
});

async function open(options = {}) {
  const host = await startPageHost({ host: hostProgram, product: "reverb" });
  const browser = await launchStudioBrowser(options);
  const page = await browser.newPage();
  if (options.clock) await page.clock.install();
  await page.goto(host.root);
  await waitForStudio(page);
  return {
    host,
    page,
    calls: () => page.evaluate(() => window.__calls),
    values: async () => (await host.request({ type: "parameters" })).values,
    async close() {
      assert.deepEqual(page.errors.map((e) => e.message), []);
      await browser.close();
      await host.stop();
    },
  };
}

const settle = (page) => page.waitForFunction(() => window.__calls.every((c) => window.__answers.some((a) => a.id === c.id) || c.command === "ui"), null, { timeout: 10000 });

test("initialize comes first and brings the plug-in's presets and state", async () => {
  const s = await open();
  try {
    const calls = await s.calls();
    assert.equal(calls[0].command, "initialize");
    const info = await s.page.evaluate(() => ({ factory: window.__tovelStudio.presets.length, ids: window.__tovelStudio.presets.map((p) => p.id), cls: document.documentElement.className, state: document.getElementById("audio-state").textContent }));
    assert.equal(info.factory, 28);
    assert.equal(info.ids[0], "native-factory-0");
    assert.ok(info.cls.includes("native-plugin") && !info.cls.includes("native-loading"));
    assert.match(info.state, /^48 kHz · Stereo · /);
    // The first "ui" reached the host's state and the preferences file.
    await s.page.waitForFunction(() => window.__calls.some((c) => c.command === "ui"));
    const ui = (await s.calls()).find((c) => c.command === "ui").data;
    for (const key of ["snapshot", "slots", "slot", "history", "future", "theme", "language", "tooltipLanguage", "uiScale", "visualsEnabled", "view"]) assert.ok(key in ui, key);
    await settle(s.page);
    const prefs = JSON.parse(await readFile(path.join(home, "prefs", "Tovel Reverb.json"), "utf8"));
    assert.equal(prefs.theme, ui.theme);
    assert.equal(prefs.uiScale, ui.uiScale);
    assert.equal(prefs.height, 700);
  } finally {
    await s.close();
  }
});

test("two moves of one knob while a call is in flight reach the plug-in as one patch with the later value", async () => {
  const s = await open();
  try {
    await settle(s.page);
    const before = (await s.calls()).length;
    const value = await s.page.evaluate(() => {
      const dial = document.querySelector('.knob[data-key="size"] .dial');
      const at = (type, y) => dial.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientY: y, pointerId: 7 }));
      at("pointerdown", 300); // "begin" goes out at once and is in flight
      at("pointermove", 276);
      at("pointermove", 252);
      at("pointerup", 252);
      return window.__tovelStudio.parameters.size;
    });
    await settle(s.page);
    const calls = (await s.calls()).slice(before).filter((c) => c.command !== "ui");
    assert.deepEqual(calls.map((c) => c.command), ["begin", "patch", "end"]);
    assert.deepEqual(calls[1].data, { values: { size: value } });
    assert.equal((await s.values()).size, value);
  } finally {
    await s.close();
  }
});

test("undo, redo and the A/B slots reach the processor as apply", async () => {
  const s = await open();
  try {
    await settle(s.page);
    const mix0 = (await s.values()).mix;
    const typed = async (key, text) => {
      await s.page.fill(`.knob[data-key="${key}"] .knob-value`, text);
      await s.page.press(`.knob[data-key="${key}"] .knob-value`, "Enter");
      await settle(s.page);
    };
    await typed("mix", "40");
    assert.equal((await s.values()).mix, 40);
    await s.page.click("#undo");
    await settle(s.page);
    assert.equal((await s.values()).mix, mix0);
    await s.page.click("#redo");
    await settle(s.page);
    assert.equal((await s.values()).mix, 40);

    await s.page.click('[data-slot="B"]');
    await settle(s.page);
    await typed("mix", "70");
    await s.page.click('[data-slot="A"]');
    await settle(s.page);
    assert.equal((await s.values()).mix, 40);
    assert.equal(await s.page.textContent("#copy-slot"), "Copy to B");
    const applies = (await s.calls()).filter((c) => c.command === "apply");
    assert.equal(applies.length, 4);
    assert.equal(applies[3].data.values.mix, 40);
    // Switching slots empties undo and redo.
    assert.equal(await s.page.isDisabled("#undo"), true);
    assert.equal(await s.page.isDisabled("#redo"), true);
  } finally {
    await s.close();
  }
});

test("a call left unanswered for 5 s is given up with its text", async () => {
  const s = await open({ clock: true });
  try {
    await settle(s.page);
    await s.page.evaluate(() => {
      window.__drop = "begin";
      document.getElementById("bypass").click();
    });
    await s.page.clock.fastForward(5100);
    await s.page.waitForFunction(() => document.getElementById("notification").textContent === "插件连接超时，请重新打开窗口。");
    // The late answer finds no call and changes nothing.
    await s.page.evaluate(() => window.__held.forEach((send) => send()));
    await settle(s.page);
    assert.equal((await s.values()).bypass, 1);
  } finally {
    await s.close();
  }
});

test("savePreset goes out only once the queue has drained", async () => {
  const s = await open();
  try {
    await settle(s.page);
    await s.page.evaluate(() => {
      for (let i = 0; i < 5; i++) document.querySelector('.knob[data-key="decay"] .dial').dispatchEvent(new WheelEvent("wheel", { deltaY: -1, bubbles: true, cancelable: true }));
      document.getElementById("preset-save").click();
      document.getElementById("save-name").value = "  Wet Hall  ";
      document.getElementById("save-form").requestSubmit();
    });
    await s.page.waitForFunction(() => document.getElementById("notification").textContent === "预设已保存");
    const { calls, answers } = await s.page.evaluate(() => ({ calls: window.__calls, answers: window.__answers }));
    const save = calls.find((c) => c.command === "savePreset");
    assert.deepEqual(save.data, { name: "Wet Hall" });
    for (const c of calls.filter((c) => c.at < save.at && c.command !== "ui")) {
      const answer = answers.find((a) => a.id === c.id);
      assert.ok(answer && answer.at <= save.at, c.command + " was still queued when the preset was saved");
    }
    const name = await s.page.textContent("#preset-name");
    assert.equal(name, "Wet Hall");
    assert.equal(await s.page.isHidden(".modified"), true);
  } finally {
    await s.close();
  }
});

test("typed values: units, clamping and refusals", async () => {
  const s = await open();
  try {
    await s.page.evaluate(() => window.__tovelStudio.setLanguage("zh"));
    const rows = [
      ["highHz", "2 kHz", 2000],
      ["highHz", "2千赫", 2000],
      ["predelay", "1.5 s", 250],
      ["predelay", "12毫秒", 12],
      ["decay", "300ms", 0.3],
      ["size", "50%", 50],
      ["decay", ".5", 0.5],
      ["decay", "5.", 5],
      ["bassMult", "2X", 2],
      ["highDb", "-6 dB", -6],
      ["decay", "12 Hz", null],
      ["decay", "1e3", null],
      ["highHz", "2k", null],
      ["size", "", null],
      ["size", "5 s", null],
    ];
    for (const [key, text, expected] of rows) {
      const before = await s.page.evaluate((k) => window.__tovelStudio.parameters[k], key);
      await s.page.evaluate(() => (document.getElementById("notification").textContent = ""));
      await s.page.fill(`.knob[data-key="${key}"] .knob-value`, text);
      await s.page.press(`.knob[data-key="${key}"] .knob-value`, "Enter");
      const after = await s.page.evaluate((k) => window.__tovelStudio.parameters[k], key);
      const note = await s.page.textContent("#notification");
      if (expected === null) {
        assert.equal(after, before, `${key} "${text}" changed the value`);
        const label = await s.page.textContent(`.knob[data-key="${key}"] .knob-label`);
        assert.equal(note, label + "需要有效数值", `${key} "${text}"`);
      } else {
        assert.equal(after, expected, `${key} "${text}"`);
        assert.equal(note, "");
      }
    }
    await settle(s.page);
    const values = await s.values();
    assert.equal(values.high_freq, 2000);
    assert.equal(values.predelay, 12);
    assert.equal(values.bass_mult, 2);
    // In English the refusal names the English label.
    await s.page.evaluate(() => window.__tovelStudio.setLanguage("en"));
    await s.page.fill('.knob[data-key="bassMult"] .knob-value', "x");
    await s.page.press('.knob[data-key="bassMult"] .knob-value', "Enter");
    assert.equal(await s.page.textContent("#notification"), "Enter a valid value for Bass Mult");
    assert.equal(await s.page.getAttribute('.knob[data-key="decay"] .knob-value', "aria-label"), "Decay value");
  } finally {
    await s.close();
  }
});

test("meters read −∞ before sound and mark a clipped peak", async () => {
  const s = await open();
  try {
    assert.deepEqual(await s.page.$$eval(".meter-readout", (e) => e.map((x) => x.textContent)), ["−∞", "−∞"]);
    await s.host.request({ type: "audio", signal: "sine", frequency: 220, levelDb: -12 });
    await s.page.waitForFunction(() => document.querySelector(".meter-readout").textContent !== "−∞");
    const quiet = Number((await s.page.textContent(".meter-readout")).replace("−", "-"));
    assert.ok(quiet > -12.5 && quiet <= -12, String(quiet));
    await s.page.waitForFunction(() => document.getElementById("status").dataset.state === "播放中");
    await s.host.request({ type: "audio", signal: "sine", frequency: 220, levelDb: 1 });
    await s.page.waitForFunction(() => document.querySelector(".meter-readout").classList.contains("clipped"));
    // A click resets the readout.
    await s.host.request({ type: "audio", signal: "silence" });
    await s.page.waitForTimeout(200);
    await s.page.click(".meter-readout");
    assert.equal(await s.page.textContent(".meter-readout"), "−∞");
    await s.page.waitForFunction(() => document.getElementById("status").dataset.state !== "播放中", null, { timeout: 10000 });
  } finally {
    await s.close();
  }
});

test("the knob rows end flush with the meter panel, in both languages, visuals on and off", async () => {
  const s = await open();
  try {
    await s.page.setViewportSize({ width: 1100, height: 700 });
    const edges = () => s.page.evaluate(() => {
      const right = (sel) => document.querySelector(sel).getBoundingClientRect().right;
      const groups = [...document.querySelectorAll(".details > .knob-group")];
      return { details: groups[groups.length - 1].getBoundingClientRect().right, main: right(".knob-row.main"), meters: right(".meters"),
        metersLeft: document.querySelector(".meters").getBoundingClientRect().left };
    });
    for (const language of ["zh", "en"]) {
      await s.page.evaluate((l) => window.__tovelStudio.setLanguage(l), language);
      let e = await edges();
      assert.ok(Math.abs(e.details - e.meters) <= 1, `${language}: the detail row ends at ${e.details}, the meters at ${e.meters}`);
      // Visuals off: the controls stop one gap short of the meter column beside them.
      await s.page.click("#visuals-toggle");
      await s.page.waitForFunction(() => document.querySelector(".instrument").classList.contains("visuals-off"));
      e = await edges();
      assert.ok(Math.abs(e.details - (e.metersLeft - 8)) <= 1, `${language} visuals off: ${JSON.stringify(e)}`);
      await s.page.click("#visuals-toggle");
      await s.page.waitForFunction(() => !document.querySelector(".instrument").classList.contains("visuals-off"));
    }
  } finally {
    await s.close();
  }
});

// Without visuals the editor's window is 1100 x 422 at each scale; the page fills it at that
// zoom. The meter column and every knob group must lie whole inside it, beside one another,
// and a group's box must not be mostly empty space above its knobs.
test("with visuals off, the meters and every knob group fit the window at each scale, without empty boxes", async () => {
  const s = await open();
  try {
    await s.page.click("#visuals-toggle");
    await s.page.waitForFunction(() => document.querySelector(".instrument").classList.contains("visuals-off"));
    const boxes = () => s.page.evaluate(() => {
      const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
      const groups = [document.querySelector(".knob-row.main"), ...document.querySelectorAll(".details > .knob-group")];
      return {
        window: { width: innerWidth, height: innerHeight },
        meters: box(document.getElementById("meters")),
        groups: groups.map((g) => {
          const parts = [...g.querySelectorAll(".group-title, .knob-label, .dial, .knob-readout")].map(box);
          return { name: g.querySelector(".group-title")?.textContent || "main", box: box(g), parts,
            used: Math.max(...parts.map((p) => p.bottom)) - Math.min(...parts.map((p) => p.top)) };
        }),
      };
    });
    const inside = (r, w) => r.left >= -0.5 && r.top >= -0.5 && r.right <= w.width + 0.5 && r.bottom <= w.height + 0.5;
    for (const language of ["zh", "en"]) {
      await s.page.evaluate((l) => window.__tovelStudio.setLanguage(l), language);
      for (const scale of [0.85, 1, 1.15, 1.25, 1.5]) {
        const size = { width: Math.round(1100 * scale), height: Math.round(422 * scale) };
        await s.page.setViewportSize(size);
        await s.page.waitForFunction((w) => innerWidth === w && Math.abs(Number(document.getElementById("app").style.zoom) - Math.min(innerWidth / 1100, innerHeight / 422)) < 1e-6, size.width);
        const b = await boxes();
        const at = `${language} ${scale}`;
        assert.ok(inside(b.meters, b.window), `${at}: the meters at ${JSON.stringify(b.meters)} in ${JSON.stringify(b.window)}`);
        for (const g of b.groups) {
          assert.ok(inside(g.box, b.window), `${at}: ${g.name} at ${JSON.stringify(g.box)} in ${JSON.stringify(b.window)}`);
          assert.ok(g.box.right <= b.meters.left, `${at}: ${g.name} ends at ${g.box.right}, under the meters from ${b.meters.left}`);
          for (const p of g.parts) assert.ok(p.left >= g.box.left && p.right <= g.box.right && p.top >= g.box.top && p.bottom <= g.box.bottom, `${at}: a knob of ${g.name} outside its box`);
          const height = g.box.bottom - g.box.top;
          assert.ok(g.used >= 0.6 * height, `${at}: ${g.name}'s knobs take ${g.used.toFixed(0)} of its ${height.toFixed(0)} pixels`);
        }
      }
    }
  } finally {
    // The switch is stored; the tests after this one start with the visuals on.
    await s.page.setViewportSize({ width: 1100, height: 700 });
    await s.page.click("#visuals-toggle");
    await s.page.waitForFunction(() => !document.querySelector(".instrument").classList.contains("visuals-off"));
    await s.close();
  }
});

test("English names the factory presets, keeps user names as text, and the search finds organ", async () => {
  const s = await open();
  try {
    await s.page.evaluate(() => window.__tovelStudio.setLanguage("en"));
    await s.page.click("#preset-open");
    await s.page.fill("#preset-search", "organ");
    const rows = await s.page.$$eval(".preset-row .name", (e) => e.map((x) => x.textContent));
    assert.deepEqual(rows, ["Cathedral · Organ Sanctuary"]);
    await s.page.fill("#preset-search", "");
    await s.page.click('[data-group="filter"] [data-value="user"]');
    const markup = '<img src=x onerror="window.__owned=1">';
    const user = await s.page.$$eval(".preset-row .name", (e) => e.map((x) => x.textContent));
    assert.ok(user.includes(markup), JSON.stringify(user));
    assert.equal(await s.page.$$eval("#preset-list img", (e) => e.length), 0);
    await s.page.click(".preset-row >> nth=" + user.indexOf(markup));
    assert.equal(await s.page.textContent("#preset-name"), '<img src=x onerror="window.__owned=1">');
    assert.equal(await s.page.evaluate(() => window.__owned), undefined);
    await settle(s.page);
    assert.equal((await s.values()).mix, 50);
  } finally {
    await s.close();
  }
});

test("a scale of 1.2 is ignored; a listed one is sent as resize", async () => {
  const s = await open();
  try {
    await settle(s.page);
    const before = (await s.calls()).length;
    await s.page.evaluate(() => window.__tovelStudio.setUiScale(1.2));
    await s.page.waitForTimeout(100);
    assert.deepEqual((await s.calls()).slice(before).map((c) => c.command), []);
    await s.page.evaluate(() => window.__tovelStudio.setUiScale(1.25));
    await s.page.waitForFunction(() => window.__calls.some((c) => c.command === "resize"));
    const resize = (await s.calls()).filter((c) => c.command === "resize").pop();
    assert.deepEqual(resize.data, { scale: 1.25, visualsEnabled: true });
  } finally {
    await s.close();
  }
});
