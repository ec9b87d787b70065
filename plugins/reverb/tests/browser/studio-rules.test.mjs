// The page's own rules in a browser without the plug-in: stepping through presets, the
// modified mark, the mix badge, the history limit, A/B after a restore, scales by window width.
import { test } from "node:test";
import assert from "node:assert/strict";
import { launchStudioBrowser, routePageSources, serveFolder, waitForStudio } from "./studio-harness.mjs";

const folder = process.env.TOVEL_REVERB_DEMO_DIR;

async function open(viewport) {
  const server = await serveFolder(folder);
  const browser = await launchStudioBrowser();
  await browser.context.addInitScript(() => localStorage.setItem("tovel-studio-language", "zh"));
  const page = await browser.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(server.url);
  await waitForStudio(page, false);
  return {
    page,
    async close() {
      assert.deepEqual(page.errors.map((e) => e.message), []);
      await browser.close();
      await server.close();
    },
  };
}

const typed = async (page, key, text) => {
  await page.fill(`.knob[data-key="${key}"] .knob-value`, text);
  await page.press(`.knob[data-key="${key}"] .knob-value`, "Enter");
};

test("previous and next step through factory then user presets and wrap around", async () => {
  const s = await open();
  try {
    const names = await s.page.evaluate(() => window.__tovelStudio.presets.map((p) => p.name));
    // No current preset (a style change clears it): previous loads the last, next the second.
    await s.page.click('[data-family="2"]');
    assert.equal(await s.page.textContent("#preset-name"), "录音室");
    assert.equal(await s.page.isVisible(".modified"), true);
    await s.page.click("#preset-prev");
    assert.equal(await s.page.textContent("#preset-name"), names[27]);
    await s.page.click("#preset-next");
    assert.equal(await s.page.textContent("#preset-name"), names[0]);
    await s.page.click('[data-family="1"]');
    await s.page.click("#preset-next");
    assert.equal(await s.page.textContent("#preset-name"), names[1]);
    assert.equal(await s.page.isVisible(".modified"), false);
  } finally {
    await s.close();
  }
});

test("the mix badge and the modified mark follow the values", async () => {
  const s = await open();
  try {
    const badge = () => s.page.textContent("#mix-badge");
    assert.equal(await badge(), "插入"); // the first preset's 24.8
    await typed(s.page, "mix", "100");
    assert.equal(await badge(), "纯湿");
    assert.equal(await s.page.isVisible(".modified"), true);
    await typed(s.page, "mix", "0");
    assert.equal(await badge(), "干声");
    await typed(s.page, "mix", "24.8");
    assert.equal(await s.page.isVisible(".modified"), false);
    // A preset row with mix 24.8 shows it as stored.
    await s.page.click("#preset-open");
    const detail = await s.page.textContent(".preset-row .detail");
    assert.equal(detail, "3.99 秒 · 插入 24.8%");
  } finally {
    await s.close();
  }
});

test("the 101st gesture drops the oldest history entry; switching A/B empties undo and redo", async () => {
  const s = await open();
  try {
    await s.page.evaluate(() => {
      const dial = document.querySelector('.knob[data-key="size"] .dial');
      for (let i = 0; i < 101; i++) dial.dispatchEvent(new KeyboardEvent("keydown", { key: i % 2 ? "ArrowUp" : "ArrowDown", bubbles: true }));
    });
    const undos = await s.page.evaluate(() => {
      const undo = document.getElementById("undo");
      let n = 0;
      while (!undo.disabled && n < 200) {
        undo.click();
        n++;
      }
      return n;
    });
    assert.equal(undos, 100);
    await s.page.click("#redo");
    await s.page.click('[data-slot="B"]');
    assert.equal(await s.page.isDisabled("#undo"), true);
    assert.equal(await s.page.isDisabled("#redo"), true);
    assert.equal(await s.page.textContent("#copy-slot"), "复制到 A");
    await s.page.click("#copy-slot");
    assert.equal(await s.page.textContent("#notification"), "已复制到 A");
  } finally {
    await s.close();
  }
});

test("in a 350-pixel window the scales above 1.09 are disabled and 1.25 applies 1", async () => {
  const s = await open({ width: 350, height: 700 });
  try {
    await s.page.evaluate(() => window.__tovelStudio.setUiScale(1.25));
    const state = await s.page.evaluate(() => ({
      zoom: document.getElementById("app").style.zoom,
      disabled: [...document.querySelectorAll('[data-group="scale"] [data-value]')].filter((b) => b.disabled).map((b) => b.dataset.value),
      note: !document.getElementById("scale-note").hidden,
    }));
    assert.equal(state.zoom, "1");
    assert.deepEqual(state.disabled, ["1.15", "1.25", "1.5"]);
    assert.ok(state.note);
  } finally {
    await s.close();
  }
});

test("turning visuals off leaves the focus view and moves the meters beside the controls", async () => {
  const s = await open();
  try {
    await s.page.click("#focus");
    assert.equal(await s.page.evaluate(() => document.getElementById("instrument").classList.contains("focused")), true);
    await s.page.click("#visuals-toggle");
    const r = await s.page.evaluate(() => ({
      focused: document.getElementById("instrument").classList.contains("focused"),
      off: document.documentElement.classList.contains("visuals-off"),
      sound: getComputedStyle(document.querySelector(".sound")).display,
      meters: document.getElementById("meters").getBoundingClientRect().width,
      stored: localStorage.getItem("tovel-studio-visuals"),
      canvasHidden: window.__tovelStudio.scene ? window.__tovelStudio.scene.canvas.hidden : true,
    }));
    assert.deepEqual(r, { focused: false, off: true, sound: "none", meters: 108, stored: "off", canvasHidden: true });
  } finally {
    await s.close();
  }
});

test("the visuals switch keeps its thumb inside, on and off", async () => {
  const s = await open();
  try {
    await s.page.click("#settings-open");
    await s.page.addStyleTag({ content: "*, *::after { transition: none !important; }" });
    const thumb = () =>
      s.page.evaluate(() => {
        const sw = document.getElementById("visuals-switch");
        const after = getComputedStyle(sw, "::after");
        const left = parseFloat(after.left) + new DOMMatrix(after.transform === "none" ? "" : after.transform).m41;
        return { left, right: left + parseFloat(after.width), inside: sw.clientWidth, on: sw.getAttribute("aria-checked") };
      });
    const on = await thumb();
    await s.page.click("#visuals-switch");
    const off = await thumb();
    assert.equal(on.on, "true");
    assert.equal(off.on, "false");
    for (const t of [on, off]) assert.ok(t.left >= 0 && t.right <= t.inside, JSON.stringify(t));
    assert.ok(on.left > off.left, JSON.stringify([on, off]));
  } finally {
    await s.close();
  }
});

test("the help manual lists every topic as a term and its text, in Chinese and English", async () => {
  const s = await open();
  try {
    await routePageSources(s.page);
    const { helpTopics } = await s.page.evaluate(() => import("./src/text-tables.js").then((m) => ({ helpTopics: m.helpTopics })));
    await s.page.click("#settings-open");
    await s.page.click("#open-help");
    const read = () =>
      s.page.evaluate(() => ({
        terms: [...document.querySelectorAll("#help-dialog dl.help > dt")].map((e) => e.textContent),
        texts: [...document.querySelectorAll("#help-dialog dl.help > dd")].map((e) => e.textContent),
        body: document.querySelector("#help-dialog dl.help").textContent,
      }));
    const zh = await read();
    assert.deepEqual(zh.terms, helpTopics.map(([title]) => title));
    assert.deepEqual(zh.texts, helpTopics.map(([, text]) => text));
    await s.page.keyboard.press("Escape");
    await s.page.click("#settings-open");
    await s.page.click('#settings-dialog button:text-is("English")');
    await s.page.click("#open-help");
    const en = await read();
    assert.equal(en.terms.length, helpTopics.length);
    assert.doesNotMatch(en.body, /\[object /);
    assert.notDeepEqual(en.terms, zh.terms);
  } finally {
    await s.close();
  }
});

test("the detail knobs' read-outs stay apart and show their whole values, in Chinese and English", async () => {
  const s = await open();
  try {
    for (const language of ["zh", "en"]) {
      if (language === "en") {
        await s.page.click("#settings-open");
        await s.page.click('#settings-dialog button:text-is("English")');
        await s.page.keyboard.press("Escape");
      }
      // The widest values the detail knobs show.
      for (const [key, text] of Object.entries({ bassHz: "10000", bassMult: "4", highHz: "20000", highDb: "-24", early: "100", late: "100", rate: "10", depth: "100", lowCut: "1500", highCut: "20000" }))
        await typed(s.page, key, text);
      const faults = await s.page.evaluate(() => {
        const out = [];
        for (const group of document.querySelectorAll(".details .knob-group")) {
          const readouts = [...group.querySelectorAll(".knob-readout")].map((r) => r.getBoundingClientRect());
          for (let i = 1; i < readouts.length; i++) if (readouts[i].left < readouts[i - 1].right) out.push("overlap " + i + " in " + group.textContent.slice(0, 12));
          for (const input of group.querySelectorAll(".knob-value")) if (input.scrollWidth > input.clientWidth) out.push("cut " + input.value);
        }
        return out;
      });
      assert.deepEqual(faults, [], language);
    }
  } finally {
    await s.close();
  }
});

test("tooltips follow their own language, show nothing when off or on a disabled button", async () => {
  const s = await open();
  try {
    const tip = async (selector) => {
      await s.page.mouse.move(1, 1);
      await s.page.hover(selector);
      // A page timer set after the hover, longer than the tip's 450 ms: the tip's own timer
      // (due earlier) has run when it fires, however late a busy machine runs both.
      await s.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 700)));
      return s.page.evaluate(() => (document.getElementById("tooltip").hidden ? null : document.getElementById("tooltip").textContent));
    };
    assert.equal(await tip('.knob[data-key="decay"] .dial'), "衰减：混响尾音持续时间");
    await s.page.evaluate(() => {
      document.getElementById("settings-open").click();
      document.querySelector('[data-group="tips"] [data-value="en"]').click();
      document.getElementById("settings-dialog").close();
    });
    assert.equal(await tip('.knob[data-key="decay"] .dial'), "Decay: length of the reverb tail.");
    assert.equal(await s.page.textContent('.knob[data-key="decay"] .knob-label'), "衰减");
    assert.equal(await tip("#undo"), null);
    await s.page.evaluate(() => {
      document.getElementById("settings-open").click();
      document.querySelector('[data-group="tips"] [data-value="off"]').click();
      document.getElementById("settings-dialog").close();
    });
    assert.equal(await tip('.knob[data-key="decay"] .dial'), null);
    assert.equal(await s.page.evaluate(() => localStorage.getItem("tovel-studio-tooltip-language")), "off");
  } finally {
    await s.close();
  }
});
