// The delay page outside the plug-in: served as plain files on 127.0.0.1, it runs its
// preview, whose data must match what the real editor answers.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openEditorPage } from "../../../shell/tests/browser/page-harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, "../web");
const layerDir = process.env.TOVEL_PAGE_LAYER_DIR;
// app.js as the build bundles it from web/src.
const pageScript = process.env.TOVEL_DELAY_PAGE_SCRIPT;
const hostProgram = process.env.TOVEL_PRODUCT_PAGE_HOST;
const types = { html: "text/html", js: "text/javascript", css: "text/css", json: "application/json" };

let server, root, browser, page;
const errors = [];

// The page's files as the archive holds them: the web folder (with the built script) plus the
// compatibility layer.
async function serve(request, response) {
  const name = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname).slice(1) || "index.html";
  if (name.includes("..")) return response.writeHead(404).end();
  for (const dir of [webDir, layerDir]) {
    try {
      const body = await readFile(name === "app.js" ? pageScript : path.join(dir, name));
      response.writeHead(200, { "content-type": types[name.split(".").pop()] || "application/octet-stream" });
      return response.end(body);
    } catch {}
  }
  response.writeHead(404).end();
}

const call = (command, data) =>
  page.evaluate(
    ([c, d]) => window.tovelDelayPage.call(c, d).then((result) => ({ ok: true, result }), (e) => ({ ok: false, error: e.message })),
    [command, data],
  );

before(async () => {
  assert.ok(layerDir, "set TOVEL_PAGE_LAYER_DIR to the built page layer");
  assert.ok(pageScript, "set TOVEL_DELAY_PAGE_SCRIPT to the built page script");
  server = createServer((q, r) => void serve(q, r));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  root = `http://127.0.0.1:${server.address().port}/`;
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on("pageerror", (e) => errors.push(e));
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.setViewportSize({ width: 1100, height: 750 });
  await page.goto(root);
  await page.waitForFunction(() => window.tovelDelayPage && window.tovelDelayPage.ready, null, { timeout: 15000 });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

test("the preview's schema is the real editor's", { skip: !hostProgram && "no product page host" }, async () => {
  const real = await openEditorPage({ host: hostProgram, product: "delay" });
  try {
    await real.page.waitForFunction(() => window.tovelDelayPage && window.tovelDelayPage.ready, null, { timeout: 15000 });
    const answer = await real.page.evaluate(() => window.tovelDelayPage.call("initialize", {}));
    const preview = (await call("initialize", {})).result;
    assert.deepEqual(Object.keys(preview.schema), Object.keys(answer.schema));
    assert.equal(Object.keys(preview.schema).length, 28);
    assert.deepEqual(preview.schema, answer.schema);
    assert.deepEqual(Object.keys(preview.values), Object.keys(answer.values));
    // The preview's presets are the first eight of the factory list.
    assert.deepEqual(
      preview.presets.slice(0, 8).map((p) => [p.id, p.name, p.category]),
      answer.presets.slice(0, 8).map((p) => [p.id, p.name, p.category]),
    );
  } finally {
    await real.close();
  }
});

test("eight presets plus three of the preview's own, in their groups", async () => {
  const { result } = await call("initialize", {});
  assert.equal(result.presets.length, 11);
  assert.deepEqual(
    result.presets.slice(8).map((p) => [p.id, p.name, p.category]),
    [
      ["factory:8", "Tape Slapback", "Tape"],
      ["factory:9", "BBD Chorus Echo", "BBD"],
      ["factory:10", "Diffused Plate Wash", "Diffused"],
    ],
  );
  await page.click("#preset-open");
  await page.fill("#preset-search", "echo");
  const groups = await page.$$eval("#preset-list .preset-group", (n) => n.map((e) => e.textContent));
  assert.deepEqual(groups, ["Tape", "BBD"]);
  await page.click('#preset-list .preset-item[data-id="factory:9"]');
  await page.waitForFunction(() => document.getElementById("preset-name").textContent === "BBD Chorus Echo");
  assert.equal(await page.getAttribute("html", "data-engine"), "2");
});

test("the imitation refuses out-of-range values and undoes whole gestures", async () => {
  assert.deepEqual(await call("set", { id: "mix", value: 150 }), { ok: false, error: "参数值超出范围" });
  assert.deepEqual(await call("set", { id: "nope", value: 1 }), { ok: false, error: "参数值超出范围" });

  const before = (await call("state")).result.values.mix;
  await page.evaluate(async () => {
    const p = window.tovelDelayPage;
    p.begin();
    p.set("mix", 50);
    p.set("mix", 64);
    await p.end();
  });
  assert.equal((await call("state")).result.values.mix, 64);
  await page.click("#undo");
  await page.waitForFunction((v) => document.querySelector('#canvas .knob[data-id="mix"] input').value === v.toFixed(1), before);
  assert.equal((await call("state")).result.values.mix, before);
  assert.deepEqual(errors, []);

  if (process.env.TOVEL_SCREENSHOT_DIR) await page.screenshot({ path: path.join(process.env.TOVEL_SCREENSHOT_DIR, "delay-preview-chromium.png") });
});

test("a refused knob entry stays marked only until the knob shows a value again", async () => {
  const knob = '#canvas .knob[data-id="feedback"]';
  const field = `${knob} input`;
  await page.fill(field, "abc");
  await page.press(field, "Enter");
  assert.equal(await page.locator(knob).evaluate((el) => el.classList.contains("invalid")), true);
  await page.evaluate(() => document.activeElement.blur());
  await page.evaluate(async () => {
    const p = window.tovelDelayPage;
    p.begin();
    p.set("feedback", 50);
    await p.end();
  });
  await page.waitForFunction((f) => document.querySelector(f).value === "50.0", field);
  assert.equal(await page.locator(knob).evaluate((el) => el.classList.contains("invalid")), false);
  await page.click("#undo");
  assert.deepEqual(errors, []);
});

test("the settings rows keep each text on one line inside the dialog, in English and Chinese", async () => {
  await page.click("#open-settings");
  try {
    for (const language of ["English", "中文"]) {
      await page.click(`#settings-dialog button:text-is("${language}")`);
      const broken = await page.evaluate(() => {
        const dialog = document.getElementById("settings-dialog").getBoundingClientRect();
        const texts = [...document.querySelectorAll("#settings-dialog .setting span, #settings-dialog .setting button")];
        return texts
          .filter((e) => e.childElementCount === 0 && e.textContent.trim())
          .filter((e) => {
            const range = document.createRange();
            range.selectNodeContents(e);
            const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
            const box = e.getBoundingClientRect();
            return lines.size > 1 || box.right > dialog.right || box.left < dialog.left;
          })
          .map((e) => e.textContent.trim());
      });
      assert.deepEqual(broken, [], language);
    }
  } finally {
    await page.click(`#settings-dialog button:text-is("English")`);
    await page.keyboard.press("Escape");
  }
});

test("the ducking head's switch and source buttons sit above the knob labels, inside the panel", async () => {
  const boxes = await page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    const labels = [...document.querySelectorAll("#knobs-ducking .knob-label")].map(box);
    return {
      head: [document.getElementById("duck-enable"), document.getElementById("duck-source")].map((e) => box(e).bottom),
      labels: labels.map((l) => l.top),
      last: Math.max(...[...document.querySelectorAll(".group-ducking *")].map((e) => box(e).bottom)),
      panel: box(document.querySelector(".group-ducking")).bottom,
    };
  });
  assert.equal(boxes.labels.length, 3);
  for (const top of boxes.labels) for (const bottom of boxes.head) assert.ok(bottom <= top, JSON.stringify(boxes));
  assert.ok(boxes.last <= boxes.panel, JSON.stringify(boxes));
});

test("at every scale the settings offer, the rows fill the window down to the panel's margin", async () => {
  const scales = await page.evaluate(() => [...document.querySelectorAll("#set-scale button[data-value]")].map((b) => Number(b.dataset.value)));
  assert.deepEqual(scales, [0.85, 1, 1.15, 1.25, 1.5]);
  try {
    for (const s of scales) {
      const width = Math.round(1100 * s), height = Math.round(750 * s);
      await page.setViewportSize({ width, height });
      // The layout follows the window's resize event.
      await page.waitForFunction((h) => Math.abs(document.getElementById("canvas").getBoundingClientRect().bottom - h) < 1, height);
      const box = await page.evaluate(() => {
        const rows = [...document.querySelector(".delay-panel").children].map((e) => e.getBoundingClientRect());
        return { last: Math.max(...rows.map((r) => r.bottom)), window: window.innerHeight };
      });
      // Below the last row only the panel's 8-pixel margin, scaled.
      assert.ok(box.window - box.last <= 8 * s + 1, `${s}: ${JSON.stringify(box)}`);
    }
  } finally {
    await page.setViewportSize({ width: 1100, height: 750 });
  }
});
