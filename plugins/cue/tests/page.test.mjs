// Tovel Cue's page in headless Chromium against its real editor and processor (the Cue page
// host): scaling, read-outs, pads, sliders, fields, notices, the plan editor and the filters;
// and the same files without the plug-in's bridge.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openEditorPage } from "../../../shell/tests/browser/page-harness.mjs";

const hostProgram = process.env.TOVEL_PRODUCT_PAGE_HOST;
const layerDir = process.env.TOVEL_PAGE_LAYER_DIR;
const screenshots = process.env.TOVEL_SCREENSHOT_DIR;
const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../web");
// app.js as the build bundles it from web/src.
const pageScript = process.env.TOVEL_CUE_PAGE_SCRIPT;
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

let editor;
let home;

// Records what the page sends and what reaches it, from before its script runs.
const recorder = () => {
  window.__sent = [];
  window.__events = [];
  let juce;
  Object.defineProperty(window, "__JUCE__", {
    configurable: true,
    get: () => juce,
    set: (v) => {
      juce = v;
      const emit = v.backend.emitEvent.bind(v.backend);
      v.backend.emitEvent = (id, payload) => {
        if (id === "__juce__invoke") window.__sent.push(payload.params);
        emit(id, payload);
      };
      for (const id of ["cuePlan", "cuePlanError", "cueImport"])
        v.backend.addEventListener(id, (p) => window.__events.push([id, p]));
    },
  });
};

const values = async () => (await editor.host.request({ type: "parameters" })).values;
const automate = (id, value) => editor.host.request({ type: "parameter", id, value });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForValue(id, expected, tolerance = 1e-3) {
  for (let i = 0; i < 100; i++) {
    const v = (await values())[id];
    if (Math.abs(v - expected) <= tolerance) return v;
    await sleep(50);
  }
  assert.fail(`${id} never reached ${expected}: ${(await values())[id]}`);
}

async function waitForNotice(page, text) {
  await page.waitForFunction((t) => {
    const n = document.getElementById("notice");
    return !n.hidden && n.textContent === t;
  }, text, { timeout: 5000 });
}

async function clearNotice(page) {
  await page.evaluate(() => {
    const n = document.getElementById("notice");
    n.hidden = true;
    n.textContent = "";
  });
}

// A frame as the editor would send it, with the editor's own frames held back (hidden view).
async function frame(page, fields) {
  await page.evaluate((f) => {
    const m = window.tovelCuePage.model;
    const params = Object.assign({}, m.params, f.params || {});
    window.__JUCE__.backend.emitByBackend("tovelFrame", JSON.stringify(Object.assign({}, m, f, { params })));
  }, fields);
}

// A call as the page makes it; the events recorded so far are dropped first.
async function invoke(page, params) {
  await page.evaluate(() => (window.__events = []));
  await page.evaluate((p) => window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "cue", params: p, resultId: 9000 }), params);
}

async function lastPlanEvent(page, expected) {
  await page.waitForFunction(
    (e) => window.__events.some(([id, p]) => id === "cuePlan" && JSON.stringify(p) === e),
    JSON.stringify(expected),
    { timeout: 5000 },
  );
}

async function shot(page, name) {
  if (screenshots) await page.screenshot({ path: path.join(screenshots, name) });
}

// The page's files as a plain web server would give them: no bridge script.
async function servePlainFiles(page, replace = {}) {
  await page.route("http://cue.invalid/**", async (route) => {
    const name = new URL(route.request().url()).pathname.slice(1) || "index.html";
    if (replace[name] !== undefined) return route.fulfill({ body: replace[name], contentType: "text/javascript" });
    const dir = name.startsWith("tovel-") ? layerDir : webDir;
    // The font comes from npm into the archive, as the build packs it.
    const file = name === "dmsans.woff2" ? path.join(repoRoot, "node_modules/@fontsource-variable/dm-sans/files/dm-sans-latin-wght-normal.woff2") : name === "app.js" ? pageScript : path.join(dir, name);
    try {
      await route.fulfill({ path: file });
    } catch {
      await route.fulfill({ status: 404, body: "" });
    }
  });
}

before(async () => {
  assert.ok(hostProgram, "set TOVEL_PRODUCT_PAGE_HOST to the Cue page host program");
  home = await mkdtemp(path.join(tmpdir(), "tovel-cue-page-"));
  process.env.XDG_CONFIG_HOME = home;
  process.env.TOVEL_TEST_PREFERENCES_DIR = path.join(home, "prefs");
  editor = await openEditorPage({ host: hostProgram, product: "cue" });
  await editor.page.close();
  editor.page = await editor.browser.newPage();
  editor.page.on("pageerror", (e) => editor.errors.push(e));
  await editor.page.addInitScript(recorder);
  await editor.page.setViewportSize({ width: 780, height: 540 });
  await editor.page.goto(editor.host.root);
  await editor.page.waitForFunction(() => window.tovelCuePage && window.tovelCuePage.connected, null, { timeout: 15000 });
});

after(async () => {
  if (editor) await editor.close();
  if (home) await rm(home, { recursive: true, force: true });
});

test("the page loads the layer, connects and scales to the window", async () => {
  const { page } = editor;
  assert.deepEqual(await page.evaluate(() => window.__tovelCompatibility), { target: "safari11", installed: true });
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("native-loading")), false);
  assert.deepEqual(await page.evaluate(() => window.__sent[0]), ["ready"]);
  assert.equal(await page.textContent("#version"), "v1.3.0");
  await shot(page, "cue-main.png");

  const scaled = async (w, h) => {
    await page.setViewportSize({ width: w, height: h });
    await page.waitForFunction((s) => document.getElementById("app").style.transform.includes(`scale(${s})`), Math.min(w / 780, h / 540));
    return page.evaluate(() => Array.from(document.querySelectorAll("#sizes button.selected")).map((b) => b.textContent));
  };
  assert.deepEqual(await scaled(975, 675), ["125%"]);
  assert.deepEqual(await scaled(1000, 540), ["100%"]);
  await page.setViewportSize({ width: 780, height: 540 });
  assert.deepEqual(editor.errors, []);
});

test("bar, beat and pads follow the frame", async () => {
  const { page } = editor;
  await editor.host.request({ type: "visible", value: false });
  await sleep(100);
  const bar = async (n) => {
    await frame(page, { bar: n });
    return page.evaluate(() => {
      const el = document.getElementById("bar");
      return [el.textContent, el.style.fontSize];
    });
  };
  // The leaning slash never covers the beat caption, at the beat digit's full and reduced sizes.
  const captionClear = () =>
    page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector(".beat-readout .caption"));
      const text = range.getBoundingClientRect();
      const slash = document.querySelector(".slash").getBoundingClientRect();
      return text.left >= slash.right || text.bottom <= slash.top;
    });
  assert.equal(await captionClear(), true);
  assert.deepEqual(await bar(-2), ["\u22122", "148px"]);
  assert.deepEqual(await bar(7), ["007", "148px"]);
  assert.deepEqual(await bar(1234), ["1234", "112px"]);
  assert.deepEqual(await bar(12345), ["12345", "88.8px"]);

  const accents = async (beats, unit) => {
    await frame(page, { valid: true, beats, unit, bar: 1, beat: 1 });
    return page.evaluate(() =>
      Array.from(document.querySelectorAll("#pads .pad"))
        .filter((p) => !p.hidden)
        .map((p, i) => (p.dataset.mark === "accent" ? i + 1 : 0))
        .filter((n) => n > 0),
    );
  };
  assert.deepEqual(await accents(6, 8), [1, 4]);
  assert.deepEqual(await accents(9, 8), [1, 4, 7]);
  assert.deepEqual(await accents(5, 8), [1]);
  assert.deepEqual(await accents(6, 4), [1]);

  await frame(page, { valid: true, beats: 24, unit: 4, beat: 11 });
  const grid = await page.evaluate(() => {
    const pads = document.getElementById("pads");
    return {
      columns: getComputedStyle(pads).gridTemplateColumns.split(" ").length,
      dense: pads.classList.contains("dense"),
      shown: Array.from(pads.children).filter((p) => !p.hidden).length,
      current: document.querySelector("#pads .pad.current").dataset.beat,
      beatSize: document.getElementById("beat").style.fontSize,
    };
  });
  assert.deepEqual(grid, { columns: 12, dense: true, shown: 24, current: "11", beatSize: "82px" });
  assert.equal(await captionClear(), true);
  await shot(page, "cue-24-beats.png");

  // Under MIDI clock the metre is the MIDI signature setting, even with a valid clock.
  await frame(page, { valid: true, beats: 7, unit: 8, params: { sync: 1, signature: 3 } });
  assert.equal(await page.textContent("#metreButton"), "6/8");
  assert.equal(await page.textContent("#status"), "等待开始信号");

  // A link label is text, never markup.
  await frame(page, { valid: false, bpmLinkConnected: true, bpmLinkLabel: "<b>Song</b>", params: { sync: 2 } });
  assert.equal(await page.textContent("#status"), "已连接 Tovel BPM · <b>Song</b>");
  assert.equal(await page.evaluate(() => document.querySelector("#status b")), null);

  // The pendulum swings one beat per new beat while playing, and rests at −43° otherwise
  // or when the user asks for reduced motion.
  const baton = () => page.getAttribute("#baton", "transform");
  await frame(page, { playing: true, valid: true, bpm: 60, beats: 4, unit: 4, bar: 3, beat: 1, params: { sync: 0 } });
  await sleep(150);
  await frame(page, { beat: 2 });
  await page.waitForFunction(() => !/^rotate\(-43 /.test(document.getElementById("baton").getAttribute("transform")));
  const a = await baton();
  await sleep(200);
  assert.notEqual(await baton(), a, "the baton moves within the beat");
  await frame(page, { playing: false });
  assert.equal(await baton(), "rotate(-43 118 100)");
  await page.emulateMedia({ reducedMotion: "reduce" });
  await frame(page, { playing: true, beat: 3 });
  await sleep(100);
  assert.equal(await baton(), "rotate(-43 118 100)");
  await page.emulateMedia({ reducedMotion: null });
  await frame(page, { playing: false });

  await editor.host.request({ type: "visible", value: true });
  await page.waitForFunction(() => window.tovelCuePage.model.params.sync === 0);
});

test("level sliders: a frame during a drag leaves the slider, Shift-drag is fine", async () => {
  const { page } = editor;
  await automate("clickDb", -40);
  await page.waitForFunction(() => Math.abs(window.tovelCuePage.model.params.clickDb + 40) < 0.05);
  const box = await page.locator("#clickDbSlider").boundingBox();

  // A plain press at the middle of the track: about -30.
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const during = await page.getAttribute("#clickDbSlider", "aria-valuenow");
  await automate("clickDb", -50);
  await sleep(300);
  assert.equal(await page.getAttribute("#clickDbSlider", "aria-valuenow"), during);
  assert.equal(await page.inputValue("#clickDbField"), Number(during).toFixed(1));
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => window.__sent.filter((c) => c[0] === "begin" || c[0] === "end").slice(-2)), [
    ["begin", "clickDb"],
    ["end", "clickDb"],
  ]);

  await automate("clickDb", -40);
  await page.waitForFunction(() => Math.abs(window.tovelCuePage.model.params.clickDb + 40) < 0.05);
  await page.keyboard.down("Shift");
  await page.mouse.move(box.x + 10, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 10 + box.width / 2, box.y + box.height / 2, { steps: 4 });
  await page.mouse.move(box.x + 10 + box.width, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  await page.keyboard.up("Shift");
  await waitForValue("clickDb", -28, 0.051);
});

test("dB fields read −∞, refuse text with a notice, and Escape keeps the value quietly", async () => {
  const { page } = editor;
  await page.fill("#voiceDbField", "-∞");
  await page.press("#voiceDbField", "Enter");
  await waitForValue("voiceDb", -60);
  await page.waitForFunction(() => document.getElementById("voiceDbField").value === "\u2212∞");

  await page.fill("#voiceDbField", "\u221212.34");
  await page.press("#voiceDbField", "Enter");
  await waitForValue("voiceDb", -12.3, 0.01);

  await page.fill("#voiceDbField", "abc");
  await page.press("#voiceDbField", "Enter");
  await waitForNotice(page, "请输入 -60 至 0 的数值");
  assert.equal(Math.round((await values()).voiceDb * 10) / 10, -12.3);

  await clearNotice(page);
  await page.fill("#voiceDbField", "abc");
  await page.press("#voiceDbField", "Escape");
  await sleep(200);
  assert.equal(await page.isHidden("#notice"), true);
  assert.equal(await page.inputValue("#voiceDbField"), "-12.3");
});

test("switches, choices and pads reach the processor", async () => {
  const { page } = editor;
  await page.click("#clickRow .switch");
  await waitForValue("click", 0);
  await page.click("#clickRow .switch");
  await waitForValue("click", 1);

  // The menu opens under its pad (centre − 126 px on the canvas, kept within 34 … 494).
  const menuLeft = async (n) => {
    await page.click(`#pads .pad[data-beat="${n}"]`);
    return page.evaluate((beat) => {
      const app = document.getElementById("app").getBoundingClientRect();
      const pad = document.querySelector(`#pads .pad[data-beat="${beat}"]`).getBoundingClientRect();
      const menu = document.getElementById("beatMenu").getBoundingClientRect();
      return [Math.round(menu.left - app.left), Math.round(pad.left + pad.width / 2 - app.left - 126)];
    }, n);
  };
  assert.deepEqual(await menuLeft(1), [34, -4]);
  await page.click('#pads .pad[data-beat="1"]');
  assert.equal(await page.isHidden("#beatMenu"), true, "the same pad again closes the menu");
  const [left4] = await menuLeft(4);
  assert.equal(left4, 494);
  await page.keyboard.press("Escape");
  assert.equal(await page.isHidden("#beatMenu"), true);
  const [left2, wanted2] = await menuLeft(2);
  assert.equal(left2, wanted2);
  await page.click('#beatMenu button[data-value="3"]');
  await waitForValue("beat2", 3);
  await page.waitForFunction(() => document.querySelector('#pads .pad[data-beat="2"]').classList.contains("rest"));
  await page.click("#restore");
  await waitForValue("beat2", 0);

  await page.click("#settingsButton");
  assert.equal(await page.getAttribute("#settingsButton", "title"), "关闭设置");
  await page.selectOption("#lead", "1");
  await waitForNotice(page, "请从起始小节前播放，或开启宿主预卷");
  await waitForValue("lead", 1);
  await page.selectOption("#lead", "0");
  await shot(page, "cue-settings.png");
  await page.click("#options [data-done]");
  assert.equal(await page.evaluate(() => window.tovelCuePage.panel), "mainPanel");

  await clearNotice(page);
  await page.click("#countButton");
  await waitForNotice(page, "请在播放时点击，下一小节逐拍数拍");
});

test("a failed scale save shows its notice", async () => {
  const { page } = editor;
  const blocker = path.join(home, "prefs", "Tovel Cue.json");
  await mkdir(blocker, { recursive: true });
  await page.click("#settingsButton");
  await page.click('#sizes button[data-size="125"]');
  await waitForNotice(page, "界面大小未能保存");
  await rm(blocker, { recursive: true, force: true });
  await page.click('#sizes button[data-size="100"]');
  for (let i = 0; i < 50; i++) {
    const text = await readFile(path.join(home, "prefs", "Tovel Cue.json"), "utf8").catch(() => "");
    if (text) {
      assert.match(text, /^\{\r\n  "scale": 1(\.0)?\r\n\}$/);
      break;
    }
    await sleep(50);
  }
  await page.click("#options [data-done]");
});

test("quick arrangement splits ranges and refuses overlaps with counting rows", async () => {
  const { page } = editor;
  await invoke(page, ["plan", [[1, 40, 3, 0, 0]]]);
  await lastPlanEvent(page, [[1, 40, 3, 0, 0]]);
  await page.fill("#quickFirst", "10");
  await page.fill("#quickLast", "20");
  await page.selectOption("#quickGrid", "2");
  await page.evaluate(() => (window.__events = []));
  await page.click("#quickAdd");
  const expected = [
    [1, 9, 3, 0, 0],
    [10, 20, 2, 0, 0],
    [21, 40, 3, 0, 0],
  ];
  await lastPlanEvent(page, expected);
  assert.deepEqual(await page.evaluate(() => window.tovelCuePage.active()), expected);
  assert.equal(await page.inputValue("#quickFirst"), "");

  await invoke(page, ["plan", [[4, 8, 0, 0, 1]]]);
  await lastPlanEvent(page, [[4, 8, 0, 0, 1]]);
  await clearNotice(page);
  await page.fill("#quickFirst", "5");
  await page.fill("#quickLast", "8");
  await page.click("#quickAdd");
  await waitForNotice(page, "与第 4–8 小节逐拍数拍重叠，请在编排页修改");
  assert.deepEqual(await page.evaluate(() => window.tovelCuePage.active()), [[4, 8, 0, 0, 1]]);

  // A plan the editor refuses.
  await invoke(page, ["plan", [[3, 2, 1, 0, 0]]]);
  await waitForNotice(page, "编排未保存，请检查区间与重复预告");
});

test("plan editor: checks, unchanged apply, import merge and an applied plan", async () => {
  const { page } = editor;
  await invoke(page, ["plan", []]);
  await lastPlanEvent(page, []);
  await page.click("#scoreTab");
  assert.equal(await page.isVisible("#emptyState"), true);
  await page.click("#fillExample");
  await page.click("#addRow");
  const second = "#rows .score-row:nth-child(2)";
  assert.equal(await page.inputValue(`${second} input[aria-label='起始小节']`), "31");
  await page.fill(`${second} input[aria-label='起始小节']`, "30");
  assert.equal(await page.inputValue(`${second} input[aria-label='结束小节']`), "30");
  await page.selectOption(`${second} select[aria-label='变化预告']`, "2");
  await page.click("#scoreApply");
  await waitForNotice(page, "第 2 行：同一小节只能安排一条变化预告");
  assert.equal(await page.evaluate(() => document.querySelector("#rows .score-row:nth-child(2) select[aria-label='变化预告']").classList.contains("invalid")), true);

  // Leaving with edits is refused; the second row goes.
  await clearNotice(page);
  await page.click("#cutTab");
  await waitForNotice(page, "编排有改动，请先应用或取消");
  await page.click("#rows .score-row:nth-child(2) .remove");

  // An import: the change at bar 30 (which has an announcement) is skipped.
  await page.evaluate(() =>
    window.__JUCE__.backend.emitByBackend("cueImport", JSON.stringify([[30, 30, 0, 3, 0], [41, 41, 0, 2, 0]])),
  );
  await waitForNotice(page, "已提取 1 处变化，请核对小节号和变化类型后应用");
  const many = Array.from({ length: 127 }, (_, i) => [100 + i, 100 + i, 0, 1, 0]);
  await page.evaluate((rows) => window.__JUCE__.backend.emitByBackend("cueImport", JSON.stringify(rows)), many);
  await waitForNotice(page, "合并后超过 128 条，请分段导入");
  await page.evaluate(() => window.__JUCE__.backend.emitByBackend("cueImport", JSON.stringify("无法打开该文件")));
  await waitForNotice(page, "无法打开该文件");
  await shot(page, "cue-plan-editor.png");

  const applied = [
    [30, 30, 0, 1, 0],
    [41, 41, 0, 2, 0],
  ];
  await page.evaluate(() => (window.__events = []));
  await page.click("#scoreApply");
  await lastPlanEvent(page, applied);
  await waitForNotice(page, "小节编排已应用");
  assert.equal(await page.evaluate(() => window.tovelCuePage.panel), "mainPanel");
  assert.match(await page.textContent("#planStatus"), /已编排 2 条/);

  // Reopened and applied unchanged: nothing is sent.
  await page.click("#planStatus");
  const before = await page.evaluate(() => window.__sent.length);
  await page.click("#scoreApply");
  assert.equal(await page.evaluate(() => window.tovelCuePage.panel), "mainPanel");
  await sleep(200);
  assert.equal(await page.evaluate(() => window.__sent.length), before);
});

test("filters map positions to frequencies and mark the tab", async () => {
  const { page } = editor;
  assert.equal(await page.evaluate(() => document.getElementById("cutTab").classList.contains("used")), false);
  await page.click("#cutTab");
  for (const id of ["clickLow", "clickHigh"])
    await page.evaluate((i) => {
      const el = document.querySelector(`input[data-cut="${i}"]`);
      el.value = "500";
      el.dispatchEvent(new Event("input", { bubbles: true }));
    }, id);
  await waitForValue("clickLow", 141);
  await waitForValue("clickHigh", 4899);
  // A frame sent before the processor took a value may still bring the old one once.
  await page.waitForFunction(
    () =>
      document.querySelector('[data-label="clickHigh"]').textContent === "4.90 kHz" &&
      document.querySelector('[data-label="clickLow"]').textContent === "141 Hz" &&
      document.getElementById("cutTab").classList.contains("used"),
  );
  assert.equal(await page.textContent('[data-label="voiceLow"]'), "关闭");
  await shot(page, "cue-filters.png");
  await page.click("#cutsOff");
  await waitForValue("clickLow", 20);
  await waitForValue("clickHigh", 20000);
  await page.click("#cutPanel [data-done]");
});

test("with the bridge silent the page shows its time-out notice", async () => {
  const { browser } = editor;
  const page = await browser.newPage();
  await page.addInitScript(() => {
    let juce;
    Object.defineProperty(window, "__JUCE__", {
      configurable: true,
      get: () => juce,
      set: (v) => {
        const add = v.backend.addEventListener.bind(v.backend);
        v.backend.addEventListener = (id, fn) => (id === "__juce__complete" ? [id, -1] : add(id, fn));
        juce = v;
      },
    });
  });
  // Paused, so a slow load cannot use up the page's 4000 ms before the test looks.
  await page.clock.install();
  await page.clock.pauseAt(new Date(Date.now() + 1000));
  await page.goto(editor.host.root);
  await page.waitForFunction(() => window.tovelCuePage && window.__JUCE__);
  await page.clock.runFor(3900);
  assert.equal(await page.isHidden("#notice"), true);
  await page.clock.runFor(200);
  assert.equal(await page.textContent("#notice"), "插件连接超时，请重新打开界面");
  await page.close();
});

test("without the bridge the page sends nothing, shows no time-out and edits plans locally", async () => {
  assert.ok(layerDir, "set TOVEL_PAGE_LAYER_DIR to the built page layer");
  assert.ok(pageScript, "set TOVEL_CUE_PAGE_SCRIPT to the bundled page script");
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e));
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await servePlainFiles(page);
    await page.clock.install();
    await page.setViewportSize({ width: 780, height: 540 });
    await page.goto("http://cue.invalid/");
    await page.waitForFunction(() => window.tovelCuePage);
    assert.equal(await page.evaluate(() => window.tovelCuePage.hasBridge), false);
    await page.clock.runFor(5000);
    assert.equal(await page.isHidden("#notice"), true);
    assert.equal(await page.textContent("#bar"), "001");

    await page.fill("#quickFirst", "5");
    await page.fill("#quickLast", "8");
    await page.click("#quickAdd");
    assert.deepEqual(await page.evaluate(() => window.tovelCuePage.active()), [[5, 8, 2, 0, 0]]);
    await page.click("#scoreTab");
    await page.click("#importButton");
    assert.equal(await page.textContent("#notice"), "请在插件中导入 MIDI 文件");
    await shot(page, "cue-no-bridge.png");
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

test("a script error while the page loads removes native-loading and shows the banner", async () => {
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const app = await readFile(pageScript, "utf8");
    await servePlainFiles(page, { "app.js": 'throw new Error("boom");\n' + app });
    await page.goto("http://cue.invalid/");
    await page.waitForSelector("#tovel-startup-error");
    assert.match(await page.textContent("#tovel-startup-error"), /^界面加载异常，请记录此信息并重新打开插件：.*boom/);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("native-loading")), false);
    assert.equal(await page.evaluate(() => window.tovelCuePage), undefined);
  } finally {
    await browser.close();
  }
});
